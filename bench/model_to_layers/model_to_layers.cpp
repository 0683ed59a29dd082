// Runs the model wrapper on a model and a texture: load, atlas (unwrapped or the model's own
// texture coordinates), texture grid, then the layer files on the model surface. Prints one line
// of figures: points, bytes, seconds, MB/s, grid build and copy seconds, grid size, lookups per
// second (one thread).
//
//   model_to_layers [--unwrap RESOLUTION | --original-uv] [--layers N] [--invert] [--no-sweep]
//                   [--output-mode 0|1] [--angle-start A] [--angle-add A] [--fill-mode 0|1]
//                   [--dots-per-mm D] MODEL TEXTURE OUTDIR
//
// The texture is read as the main window reads a texture file: RGBA8888, mirrored vertically.
// The unwrapped model is exported under OUTDIR/UVModels.
#include "../common/layer_driver.h"
#include "engine/layers/rgb_pixels.h"
#include "engine/objz_model_wrapper.h"
#include "engine/support/engine_error.h"
#include "engine/uv/model_uv_atlas.h"
#include "engine/uv/uv_atlas.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: model_to_layers [--unwrap RESOLUTION | --original-uv] [--layers N] [--invert] [--no-sweep]\n"
    "                       [--output-mode 0|1] [--angle-start A] [--angle-add A] [--fill-mode 0|1]\n"
    "                       [--dots-per-mm D] MODEL TEXTURE OUTDIR\n";

int fail(const QString &what) {
    std::fprintf(stderr, "model_to_layers: %s\n", what.toLocal8Bit().constData());
    return 1;
}

// Calls start, then runs the event loop until the wrapper's signal reports (unless start already
// made it report, as a request that fails at once does); returns its (success, text).
template <class Signal, class Start>
std::pair<bool, QString> waitFor(easy3d::ObjzModelWrapper &w, Signal signal, Start &&start) {
    std::pair<bool, QString> result{false, QString()};
    bool reported = false;
    QEventLoop loop;
    QObject::connect(&w, signal, &loop, [&](bool ok, const QString &text) {
        result = {ok, text};
        reported = true;
        loop.quit();
    });
    start();
    if (!reported) loop.exec();
    return result;
}

int run(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    bench::LayerOptions options;
    int unwrapResolution = -1; // below 0: the model's own texture coordinates
    std::vector<const char *> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bench::OptionRead read = bench::readLayerOption(argc, argv, i, options, false);
        if (read == bench::OptionRead::NotAnOption && arg == "--original-uv") {
            unwrapResolution = -1;
            read = bench::OptionRead::Read;
        } else if (read == bench::OptionRead::NotAnOption && arg == "--unwrap") {
            const bool ok = i + 1 < argc && bench::parseNumber(argv[++i], unwrapResolution) &&
                            unwrapResolution >= 0 && unwrapResolution <= 8192;
            read = ok ? bench::OptionRead::Read : bench::OptionRead::Bad;
        }
        if (read == bench::OptionRead::Bad ||
            (read == bench::OptionRead::NotAnOption && arg.size() > 1 && arg[0] == '-')) {
            std::fprintf(stderr, "model_to_layers: bad argument %s\n%s", argv[i], kUsage);
            return 2;
        }
        if (read == bench::OptionRead::NotAnOption) positional.push_back(argv[i]);
    }
    if (positional.size() != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString modelPath = QString::fromLocal8Bit(positional[0]);
    const QString texturePath = QString::fromLocal8Bit(positional[1]);
    const QString outDir = QString::fromLocal8Bit(positional[2]);

    QImageReader reader(texturePath);
    const QImage file = reader.read();
    if (file.isNull())
        return fail(QStringLiteral("cannot read texture %1: %2").arg(texturePath, reader.errorString()));

    easy3d::ObjzModelWrapper w;
    w.uvModelsDir = outDir + QStringLiteral("/UVModels");
    const auto loadStart = bench::Clock::now();
    auto [loadedOk, loadText] =
        waitFor(w, &easy3d::ObjzModelWrapper::loadFinished, [&] { w.loadAsync(modelPath); });
    if (!loadedOk) return fail(loadText);
    const double loadSeconds = bench::secondsSince(loadStart);

    // Strip by strip: Qt's own conversion of a large picture waits for a thread of its pool.
    w.texture = velmora::engine::convertedPicture(file, QImage::Format_RGBA8888).mirrored(false, true);
    if (w.texture.isNull())
        return fail(
            QStringLiteral("out of memory for the %1 x %2 texture").arg(file.width()).arg(file.height()));
    w.texturePath = texturePath;

    const auto atlasStart = bench::Clock::now();
    if (unwrapResolution >= 0) {
        auto [ok, text] = waitFor(w, &easy3d::ObjzModelWrapper::atlasFinished,
                                  [&] { w.generateAtlasAsync(unwrapResolution); });
        if (!ok) return fail(text);
    } else {
        velmora::engine::setExternalTexture(&w.texture);
        w.useOriginalUV();
        if (!velmora::engine::isAtlasReady())
            return fail(QString::fromStdString(velmora::engine::engineErrorText()));
        if (const QString failure = w.gridFailure(); !failure.isEmpty()) return fail(failure);
    }
    const double atlasSeconds = bench::secondsSince(atlasStart);

    // The grid again, timed: the build the wrapper does and the copy the generator takes.
    const auto buildStart = bench::Clock::now();
    if (!w.buildTextureGrid()) return fail(w.gridFailure());
    const double buildSeconds = bench::secondsSince(buildStart);
    const auto copyStart = bench::Clock::now();
    const velmora::engine::TextureGrid copy = w.grid();
    const double copySeconds = bench::secondsSince(copyStart);

    // Lookups on one thread over a 1000 x 1000 lattice of the texture's pixel rule.
    const int aw = static_cast<int>(velmora::engine::atlasWidth());
    const int ah = static_cast<int>(velmora::engine::atlasHeight());
    const float tolerance = velmora::engine::lookupTolerance(aw, ah);
    constexpr int kLattice = 1000;
    long long validLookups = 0;
    const auto lookupStart = bench::Clock::now();
    for (int y = 0; y < kLattice; ++y)
        for (int x = 0; x < kLattice; ++x) {
            double u = 0, v = 0;
            velmora::engine::pixelToAtlas(w.gridPixelRule(), x, y, kLattice, kLattice, u, v);
            validLookups += copy.lookup(u, v, tolerance).valid;
        }
    const double lookupSeconds = bench::secondsSince(lookupStart);

    velmora::engine::ModelGCodeParams params;
    bench::applyLayerOptions(options, params);

    const auto runStart = bench::Clock::now();
    auto [ok, text] =
        waitFor(w, &easy3d::ObjzModelWrapper::gCodeFinished, [&] { w.generateGCodeAsync(params, outDir); });
    const double seconds = bench::secondsSince(runStart);
    if (!ok) return fail(text);

    const bench::OutputFigures out =
        bench::measureOutput(outDir, params.layers, velmora::engine::kModelLayerFiles);
    const double lookups = double(kLattice) * kLattice;
    std::printf("points %lld  bytes %lld  seconds %.3f  MB/s %.1f  grid-build s %.3f  grid-copy s %.4f  "
                "grid MiB %.1f  triangles %zu  lookups/s %.3g (valid %.0f%%)  atlas %dx%d  load s %.2f  "
                "atlas s %.2f\n",
                out.points, out.bytes, seconds, out.bytes / 1e6 / seconds, buildSeconds, copySeconds,
                copy.memoryBytes() / 1048576.0, velmora::engine::atlasIndices().size() / 3,
                lookups / lookupSeconds, 100.0 * validLookups / lookups, aw, ah, loadSeconds, atlasSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Whatever fails on this thread ends the run with its reason, never by a signal.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("out of memory"));
    } catch (const std::exception &error) {
        return fail(QString::fromLocal8Bit(error.what()));
    }
}
