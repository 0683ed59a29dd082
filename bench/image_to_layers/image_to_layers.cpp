// Runs the image generator on a picture and sets its end-to-end write speed against a plain
// buffered write of the same number of bytes into the same folder. Layer files an earlier run
// left in OUTDIR are removed first, since the plain write makes a new file too.
//
//   image_to_layers [--layers N] [--invert] [--no-sweep] [--output-mode 0|1] [--angle-start A]
//                   [--angle-add A] [--fill-mode 0|1] [--dots-per-mm D] [--width-mm W]
//                   [--height-mm H] PICTURE OUTDIR
#include "../common/layer_driver.h"
#include "engine/generators/image_to_gcode_generator.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: image_to_layers [--layers N] [--invert] [--no-sweep] [--output-mode 0|1]\n"
    "                       [--angle-start A] [--angle-add A] [--fill-mode 0|1] [--dots-per-mm D]\n"
    "                       [--width-mm W] [--height-mm H] PICTURE OUTDIR\n";

using bench::Clock;
using bench::secondsSince;

// Plain buffered write of bytes into dir; returns seconds, or a negative value when it failed.
double plainWrite(const QString &dir, long long bytes) {
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/plain_write.tmp"));
    std::vector<char> block(1 << 20, 'G');
    const auto start = Clock::now();
    std::FILE *f = std::fopen(path.constData(), "wb");
    if (!f) return -1;
    bool ok = true;
    for (long long left = bytes; left > 0 && ok;) {
        const auto n =
            static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
        ok = std::fwrite(block.data(), 1, n, f) == n;
        left -= static_cast<long long>(n);
    }
    ok = std::fclose(f) == 0 && ok;
    const double seconds = secondsSince(start);
    std::remove(path.constData());
    return ok ? seconds : -1;
}

long peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    bench::LayerOptions options;
    std::vector<const char *> positional;
    for (int i = 1; i < argc; ++i) {
        const int argIndex = i;
        const bench::OptionRead read = bench::readLayerOption(argc, argv, i, options, true);
        const bool bad = read == bench::OptionRead::Bad ||
                         (read == bench::OptionRead::NotAnOption && argv[i][0] == '-' && argv[i][1] != '\0');
        if (bad) {
            std::fprintf(stderr, "image_to_layers: bad argument: %s%s%s\n%s", argv[argIndex],
                         i > argIndex ? " " : "", i > argIndex ? argv[i] : "", kUsage);
            return 2;
        }
        if (read == bench::OptionRead::NotAnOption) positional.push_back(argv[i]);
    }
    const velmora::engine::ImageGCodeParams &params = options;
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString picturePath = QString::fromLocal8Bit(positional[0]);
    const QString outDir = QString::fromLocal8Bit(positional[1]);

    QImage picture(picturePath);
    if (picture.isNull()) {
        std::fprintf(stderr, "image_to_layers: cannot read picture %s\n", positional[0]);
        return 1;
    }

    bench::removeOutput(outDir, params.layers, velmora::engine::kImageLayerFiles);
    bool success = false;
    QString text;
    Clock::time_point end;
    ImageToGCodeGenerator generator;
    generator.setParameters(picture, params, outDir);
    // The run's time ends where the generator reports, its files closed: taken on its own thread,
    // so that neither this thread's wake-up nor the end of the generator's thread counts.
    QObject::connect(
        &generator, &ImageToGCodeGenerator::finished, &generator,
        [&](bool ok, const QString &message) {
            end = Clock::now();
            success = ok;
            text = message;
        },
        Qt::DirectConnection);
    // QThread's own finished() comes after the run has returned.
    QObject::connect(&generator, &QThread::finished, &app, &QCoreApplication::quit);
    const auto start = Clock::now();
    if (generator.startRun()) app.exec();
    generator.wait(); // also makes the handler's writes visible here
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (!success) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return 1;
    }

    const bench::OutputFigures out =
        bench::measureOutput(outDir, params.layers, velmora::engine::kImageLayerFiles);
    const double mbps = out.bytes / 1e6 / seconds;
    const double plainSeconds = plainWrite(outDir, out.bytes);
    const double plainMbps = plainSeconds > 0 ? out.bytes / 1e6 / plainSeconds : 0;
    std::printf("points %lld  bytes %lld  seconds %.3f  MB/s %.1f  plain-write MB/s %.1f  ratio %.2f  "
                "peak-memory %ld MiB\n",
                out.points, out.bytes, seconds, mbps, plainMbps, plainMbps > 0 ? mbps / plainMbps : 0.0,
                peakMiB());
    return 0;
}
