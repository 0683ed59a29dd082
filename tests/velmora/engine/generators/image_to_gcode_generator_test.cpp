// Tests of the image path generator and its picture scaling.
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/generators/picture_scaling.h"
#include "engine/generators/smooth_scaling.h"

#include "engine/layers/gray_layer_scan.h"
#include "engine_test_util.h"
#include "surface_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using velmora::engine::ImageGCodeParams;

namespace {

struct RunResult {
    bool success = false;
    QString text;
    std::vector<int> progress;
    int finishedCount = 0;
};

// Runs a generator to its end; the handlers run on its thread and are read after the join.
// stackSize: of the generator's own thread, when not the default.
RunResult generate(const QImage &image, const ImageGCodeParams &params, const QString &dir,
                   bool cancelFirst = false, int cancelAtProgress = -1, uint stackSize = 0) {
    RunResult r;
    ImageToGCodeGenerator gen;
    gen.setParameters(image, params, dir);
    if (stackSize > 0) gen.setStackSize(stackSize);
    QObject::connect(
        &gen, &ImageToGCodeGenerator::progress, &gen,
        [&](int p) {
            r.progress.push_back(p);
            if (p == cancelAtProgress) gen.cancel();
        },
        Qt::DirectConnection);
    QObject::connect(
        &gen, &ImageToGCodeGenerator::finished, &gen,
        [&](bool ok, const QString &text) {
            r.success = ok;
            r.text = text;
            ++r.finishedCount;
        },
        Qt::DirectConnection);
    if (cancelFirst) gen.cancel();
    gen.start();
    gen.wait();
    return r;
}

std::string readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// 4 x 1 pixels: black, white, black, black.
QImage fourByOne() {
    QImage img(4, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(0, 0, 0));
    img.setPixel(1, 0, qRgb(255, 255, 255));
    img.setPixel(2, 0, qRgb(0, 0, 0));
    img.setPixel(3, 0, qRgb(0, 0, 0));
    return img;
}

ImageGCodeParams workedParams() {
    ImageGCodeParams p;
    p.layers = 2;
    p.angleStart = 0;
    p.angleAdd = 0;
    p.outputMode = 1;
    p.fillMode = 0;
    p.sweep = true;
    p.invert = false;
    p.dotsPerMM = 0;
    p.widthMM = 4;
    p.heightMM = 1;
    return p;
}

QImage gradient(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 3 + y) % 256, (x + y * 2) % 256, (x * y) % 256));
    return img;
}

const char *kHeader = "; G-Code\nG90\n";

} // namespace

TEST(ImageToGCodeGenerator, WorkedFourByOneRun) {
    QTemporaryDir dir;
    const RunResult r = generate(fourByOne(), workedParams(), dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    EXPECT_EQ(r.finishedCount, 1);
    bool isNumber = false;
    r.text.toDouble(&isNumber);
    EXPECT_TRUE(isNumber) << r.text.toStdString();
    EXPECT_EQ(r.progress, std::vector<int>{100});

    const std::string layer0 = std::string(kHeader) + "G00 X-2.000000 Y0.500000 Z0.000000\n"
                                                      "G01 X1.000000 Y0.500000 Z0.000000\n";
    EXPECT_EQ(readAll(dir.filePath("layer_000.cnc")), layer0);
    EXPECT_EQ(readAll(dir.filePath("layer_001.cnc")), std::string(kHeader) +
                                                          "G00 X-2.000000 Y0.500000 Z0.000000\n"
                                                          "G01 X-2.000000 Y0.500000 Z0.000000\n"
                                                          "G00 X0.000000 Y0.500000 Z0.000000\n"
                                                          "G01 X1.000000 Y0.500000 Z0.000000\n");
    EXPECT_EQ(readAll(dir.filePath("layer_sweep.cnc")), layer0);
}

TEST(ImageGray, WhiteSitsInBin254ButIsAFullPoint) {
    const QRgb white = qRgb(255, 255, 255);
    EXPECT_EQ(velmora::engine::histogramBin(velmora::engine::ImageGray::histogram(white, false)), 254);
    EXPECT_EQ(velmora::engine::ImageGray::point255(white, false), 255.0);
    EXPECT_EQ(velmora::engine::ImageGray::point255(white, true), 0.0);
    EXPECT_EQ(velmora::engine::ImageGray::point255(qRgb(100, 100, 100), false), 100.0);
    EXPECT_EQ(
        velmora::engine::histogramBin(velmora::engine::ImageGray::histogram(qRgb(100, 100, 100), false)), 99);
}

TEST(ImageToGCodeGenerator, EvenGrayFillsOnlyTheFirstLayer) {
    // Gray 100 lands in bin 99 while each point is 100.0: only layer 0 keeps points.
    QImage img(6, 5, QImage::Format_RGB32);
    img.fill(qRgb(100, 100, 100));
    ImageGCodeParams p = workedParams();
    p.layers = 4;
    p.sweep = false;
    QTemporaryDir dir;
    const RunResult r = generate(img, p, dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"layer_000.cnc"});
}

TEST(ImageToGCodeGenerator, CancelledRunStillReachesFullProgress) {
    QTemporaryDir before, during;
    ImageGCodeParams p = workedParams();
    p.layers = 8;
    p.angleAdd = 45;
    p.dotsPerMM = 0;

    const RunResult a = generate(gradient(40, 30), p, before.path(), true);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.text, "Cancelled");
    EXPECT_EQ(a.progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
    EXPECT_TRUE(QDir(before.path()).entryList(QDir::Files).isEmpty());

    // Cancelled after the first group: its layer and the sweep stay, the rest is removed.
    const RunResult b = generate(gradient(40, 30), p, during.path(), false, 12);
    EXPECT_FALSE(b.success);
    EXPECT_EQ(b.text, "Cancelled");
    EXPECT_EQ(b.progress.back(), 100);
    EXPECT_EQ(QDir(during.path()).entryList(QDir::Files), (QStringList{"layer_000.cnc", "layer_sweep.cnc"}));
}

TEST(ImageToGCodeGenerator, EmptyFilesGoAlsoUnderANonAsciiFolder) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QString::fromUtf8("图层 Ébène"));
    ImageGCodeParams p = workedParams();
    p.layers = 3;
    p.angleAdd = 30; // layers 1 and 2 scan at 30 and 60 degrees: no lines, their files go
    const RunResult r = generate(fourByOne(), p, out);
    ASSERT_TRUE(r.success) << r.text.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"layer_000.cnc", "layer_sweep.cnc"}));
}

TEST(ImageToGCodeGenerator, FolderThatCannotBeMadeIsAFailureNamingIt) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString out = dir.filePath("file/out");
    const RunResult r = generate(fourByOne(), workedParams(), out);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.text.contains(out)) << r.text.toStdString();
    EXPECT_EQ(r.finishedCount, 1);
}

TEST(ImageToGCodeGenerator, FileThatCannotBeCreatedIsAFailureAndWrittenFilesStay) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("layer_001.cnc")); // a folder where a layer file belongs
    const RunResult r = generate(fourByOne(), workedParams(), dir.path());
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.text.contains(dir.filePath("layer_001.cnc"))) << r.text.toStdString();
}

TEST(ImageToGCodeGenerator, ScalingBeyondWhatAnImageHoldsFailsCleanly) {
    QImage img = gradient(64, 64);
    img.setDotsPerMeterX(0);
    img.setDotsPerMeterY(0);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::black);
    dot.setDotsPerMeterX(0);
    dot.setDotsPerMeterY(0);
    const struct {
        const QImage &image;
        double dotsPerMM;
        QString text;
    } cases[] = {
        // Laid over the page: more than 65535 pixels a side.
        {img, 1e6, "The resampled picture would be too large (16256033 x 16256033 pixels)"},
        {img, 5e4, "The resampled picture would be too large (812802 x 812802 pixels)"},
        {img, 1e-6, "The resampled picture would have no pixels (1e-06 dots per mm)"},
        {dot, 2, "The resampled picture would have no pixels (2 dots per mm)"},
    };
    for (const auto &c : cases) {
        ImageGCodeParams p = workedParams();
        p.dotsPerMM = c.dotsPerMM;
        QTemporaryDir dir;
        const RunResult r = generate(c.image, p, dir.path());
        EXPECT_FALSE(r.success) << c.dotsPerMM;
        EXPECT_EQ(r.text.toStdString(), c.text.toStdString()) << c.dotsPerMM;
        EXPECT_TRUE(r.progress.empty());
    }
    // 30000 x 30000 x 4 bytes is more than a QImage holds; 15000 x 15000 fits.
    QImage big(300, 300, QImage::Format_RGB32);
    EXPECT_TRUE(velmora::engine::imageScaleTarget(big, 10000).isEmpty());
    QImage photo(1500, 1500, QImage::Format_RGB32);
    photo.setDotsPerMeterX(10000);
    photo.setDotsPerMeterY(10000);
    EXPECT_EQ(velmora::engine::imageScaleTarget(photo, 100), QSize(15000, 15000));
    // 200 x 100 at 3.78 dots per mm, asked for 10.
    QImage small(200, 100, QImage::Format_RGB32);
    small.setDotsPerMeterX(3780);
    small.setDotsPerMeterY(3780);
    EXPECT_EQ(velmora::engine::imageScaleTarget(small, 10), QSize(529, 264));
}

TEST(ImageToGCodeGenerator, ResamplesToTheAskedDensity) {
    QImage img = gradient(20, 10);
    img.setDotsPerMeterX(10000); // 10 dots per mm
    img.setDotsPerMeterY(10000);
    ImageGCodeParams p = workedParams();
    p.dotsPerMM = 20;
    p.layers = 1;
    p.widthMM = 2;
    p.heightMM = 1;
    QTemporaryDir dir;
    const RunResult r = generate(img, p, dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    // 40 x 20 pixels of 0.05 mm: the first column sits at -1 mm, the top row at 0.5 mm.
    EXPECT_EQ(readAll(dir.filePath("layer_000.cnc")).substr(13, 35), "G00 X-1.000000 Y0.500000 Z0.000000\n");
}

// Without a whole DPI (no record, or one under 1 DPI) the picture is laid over the size it is given,
// its pixels spread over it: the points lie one sampling step apart.
TEST(ImageToGCodeGenerator, PictureWithoutAWholeDpiIsSpreadOverItsSize) {
    for (const int dotsPerMetre : {-1, 20}) {
        SCOPED_TRACE(dotsPerMetre);
        QImage img(20, 20, QImage::Format_RGB32);
        img.fill(qRgb(0, 0, 0));
        img.setDotsPerMeterX(dotsPerMetre);
        img.setDotsPerMeterY(dotsPerMetre);
        ImageGCodeParams p = workedParams();
        p.dotsPerMM = 10;
        p.layers = 1;
        p.outputMode = 0;
        p.sweep = false;
        p.widthMM = 10;
        p.heightMM = 10;
        QTemporaryDir dir;
        const RunResult r = generate(img, p, dir.path());
        ASSERT_TRUE(r.success) << r.text.toStdString();
        EXPECT_EQ(readAll(dir.filePath("layer_000.cnc")).substr(13, 70),
                  "G00 X-5.000000 Y5.000000 Z0.000000\nG00 X-4.900000 Y5.000000 Z0.000000\n");
    }
}

TEST(ImageToGCodeGenerator, RunWithoutAnyPointIsNotASuccess) {
    ImageGCodeParams p = workedParams();
    p.angleStart = 30; // no scan-line class: nothing is written
    QTemporaryDir dir;
    const RunResult r = generate(fourByOne(), p, dir.path());
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.text.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    const RunResult null = generate(QImage(), workedParams(), dir.path());
    EXPECT_FALSE(null.success);
    EXPECT_EQ(null.text, "Invalid image");
}

namespace {

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST(ImageToGCodeGenerator, OutputDoesNotDependOnTheLocale) {
    QTemporaryDir plain, local;
    const RunResult a = generate(fourByOne(), workedParams(), plain.path());

    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string oldC = std::setlocale(LC_NUMERIC, nullptr);
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const RunResult b = generate(fourByOne(), workedParams(), local.path());
    std::setlocale(LC_NUMERIC, oldC.c_str());
    std::locale::global(previous);

    ASSERT_TRUE(a.success && b.success);
    EXPECT_FALSE(b.text.contains(',')) << "german C locale: " << german;
    for (const char *name : {"layer_000.cnc", "layer_001.cnc", "layer_sweep.cnc"})
        EXPECT_EQ(readAll(plain.filePath(name)), readAll(local.filePath(name))) << name;
}

// An allocation that fails during the run, on any of its threads, ends it with the memory
// failure; the files it had begun are gone, none under its final name. So does a picture whose
// 32-bit copy cannot be made: 64 MB for a 4096 x 4096 gray picture, with 32 MB and the stack of
// the generator's thread to spare.
TEST(ImageToGCodeGenerator, RunBeyondTheAddressSpaceFailsWithoutCutFiles) {
    if (velmora::engine::test::kSanitized)
        GTEST_SKIP() << "sanitizers reserve more address space than any limit would leave";
    // Made gray from the start: a freed 32-bit copy would leave its room to the run.
    QImage gray(4096, 4096, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x)
            gray.scanLine(y)[x] = static_cast<uchar>((x + y) % 256);
    const struct {
        const char *name;
        QImage picture;
        int threads; // whose stacks the room leaves out
    } cases[] = {
        // The grays spread over all layers: hundreds of MB of text.
        {"layer text", diagonalGrays(2048), velmora::engine::ThreadTeam::threadCount() + 1},
        {"converted picture", gray, 1},
    };
    ImageGCodeParams params;
    params.outputMode = 0;
    params.dotsPerMM = 0; // the picture's own pixels
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        EXPECT_EXIT(velmora::engine::test::runWithLittleRoom(
                        rlim_t{32} << 20, c.threads, dir.path().toStdString(),
                        [&](std::string &text) {
                            const RunResult r = generate(c.picture, params, dir.path());
                            text = r.text.toStdString();
                            return r.success;
                        }),
                    ::testing::ExitedWithCode(1), "Memory allocation failed");
    }
}

// A picture of 16 bits a channel is scaled and converted without any thread that cannot start: in
// a child where only the generator's own thread starts (every other takes the default stack,
// larger than the address space may still grow), the run ends with the layer files of a run with
// all its threads. Qt's own scaling of it would wait for ever for a thread of its pool.
TEST(ImageToGCodeGenerator, SixteenBitPictureEndsWhenNoOtherThreadCanStart) {
    if (velmora::engine::test::kSanitized)
        GTEST_SKIP() << "sanitizers reserve more address space than any limit would leave";
    ImageGCodeParams params;
    params.layers = 4;
    params.dotsPerMM = 1;
    params.widthMM = 150;
    params.heightMM = 100;
    const char *names[] = {"layer_000.cnc", "layer_001.cnc", "layer_002.cnc", "layer_003.cnc",
                           "layer_sweep.cnc"};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const QImage::Format format : {QImage::Format_RGBX64, QImage::Format_RGBA64}) {
        SCOPED_TRACE(std::to_string(format));
        // As a PNG of 16 bits a channel reads: 4 dots per mm, scaled down to 150 x 100.
        QImage picture(600, 400, format);
        const bool opaque = format == QImage::Format_RGBX64;
        for (int y = 0; y < picture.height(); ++y) {
            auto *row = reinterpret_cast<QRgba64 *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgba64(static_cast<quint16>(x * 109), static_cast<quint16>(y * 163),
                                 static_cast<quint16>(x * y * 7),
                                 opaque ? 65535 : static_cast<quint16>(65535 - x * y));
        }
        picture.setDotsPerMeterX(4000);
        picture.setDotsPerMeterY(4000);
        QTemporaryDir all, alone;
        ASSERT_TRUE(generate(picture, params, all.path()).success);
        EXPECT_EXIT(
            {
                // No thread that Qt's pool kept from an earlier run may do the work.
                QThreadPool::globalInstance()->waitForDone();
                pthread_attr_t attr;
                ::pthread_attr_init(&attr);
                ::pthread_attr_setstacksize(&attr, std::size_t(1) << 30);
                ::pthread_setattr_default_np(&attr);
                velmora::engine::test::limitAddressSpace(rlim_t{256} << 20);
                try {
                    std::thread([] {}).join();
                    std::_Exit(3); // a thread could start: the case is not made
                } catch (const std::system_error &) {
                }
                const RunResult r = generate(picture, params, alone.path(), false, -1, 8u << 20);
                if (!r.success) {
                    std::fprintf(stderr, "%s\n", r.text.toLocal8Bit().constData());
                    std::_Exit(1);
                }
                for (const char *name : names)
                    if (readAll(all.filePath(name)) != readAll(alone.filePath(name))) std::_Exit(2);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Scaled on the calling thread, a picture has the pixels of Qt's smooth scaling: each side
// shrinking or growing, pictures with and without alpha, of 8 and 16 bits a channel, and sizes
// that take more than one source pixel per target pixel and less.
TEST(SmoothScaled, HasThePixelsOfQtsSmoothScaling) {
    QImage rgb(301, 203, QImage::Format_ARGB32);
    // Every bit of a 16-bit channel varies, not only the upper eight.
    QImage deep(301, 203, QImage::Format_RGBA64);
    for (int y = 0; y < rgb.height(); ++y) {
        auto *row = reinterpret_cast<QRgba64 *>(deep.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            rgb.setPixel(x, y, qRgba((x * 7) % 256, (y * 5) % 256, (x * y) % 256, (x + 3 * y) % 256));
            row[x] = qRgba64(static_cast<quint16>(x * 217 + y * 3), static_cast<quint16>(y * 331 + x),
                             static_cast<quint16>(x * y * 13), static_cast<quint16>((x + 3 * y) * 97));
        }
    }
    const QSize sizes[] = {{301, 203}, {100, 70},  {37, 203},  {301, 11}, {640, 480}, {1000, 90},
                           {90, 1000}, {302, 204}, {150, 202}, {1, 1},    {2, 3}};
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
          QImage::Format_RGBX8888, QImage::Format_RGBA8888, QImage::Format_RGBA8888_Premultiplied,
          QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_RGB16, QImage::Format_Indexed8,
          QImage::Format_Mono, QImage::Format_RGBX64, QImage::Format_RGBA64,
          QImage::Format_RGBA64_Premultiplied}) {
        const bool sixteenBits = format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64 ||
                                 format == QImage::Format_RGBA64_Premultiplied;
        const QImage picture = (sixteenBits ? deep : rgb).convertToFormat(format);
        for (const QSize &size : sizes) {
            SCOPED_TRACE(std::to_string(format) + " to " + std::to_string(size.width()) + " x " +
                         std::to_string(size.height()));
            EXPECT_EQ(velmora::engine::smoothScaled(picture, size),
                      picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
}
