// Tests of the gray-level layer scan.
#include "engine/layers/gray_layer_scan.h"
#include "engine_test_util.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>

#include <system_error>
#include <thread>

#include <string>
#include <utility>
#include <vector>

using namespace velmora::engine;

namespace {

// Sets each listed bin to a count of 1 and leaves every other bin at 0.
Histogram histogramWith(std::initializer_list<int> bins) {
    Histogram h{};
    for (int b : bins)
        h[static_cast<std::size_t>(b)] = 1;
    return h;
}

} // namespace

// With every bin filled, 30 layers fall from 255 in steps of 8 or 9 down to 8; each table shown
// starts at 255.
TEST(LayerThresholds, WorkedTables) {
    Histogram all{};
    all.fill(1);
    EXPECT_EQ(layerThresholds(all, 30),
              (std::vector<int>{255, 247, 238, 230, 221, 213, 204, 196, 187, 179, 170, 162, 153, 145, 136,
                                128, 119, 110, 102, 93,  85,  76,  68,  59,  51,  42,  34,  25,  17,  8}));

    std::vector<int> fiveBins(30, 192);
    fiveBins[0] = 255;
    // With only five filled bins, every layer after the first lands on 192, the same bin value
    // repeated.
    EXPECT_EQ(layerThresholds(histogramWith({0, 64, 128, 192, 255}), 30), fiveBins);

    // With four layers over bins 10, 20, 200 and 250, the later thresholds are 250, 200 and 200,
    // so a filled bin can repeat.
    EXPECT_EQ(layerThresholds(histogramWith({10, 20, 200, 250}), 4), (std::vector<int>{255, 250, 200, 200}));

    EXPECT_EQ(layerThresholds(all, 1), std::vector<int>{255});
}

// Multiplies by 255 and cuts toward zero, so 254.9/255 gives 254; values above 1 clamp to 255 and
// negative ones to 0.
TEST(HistogramBin, CutsTowardZeroAndHoldsTheRange) {
    EXPECT_EQ(histogramBin(0.0), 0);
    EXPECT_EQ(histogramBin(254.9 / 255.0), 254);
    EXPECT_EQ(histogramBin(1.0), 255);
    EXPECT_EQ(histogramBin(1.5), 255);
    EXPECT_EQ(histogramBin(-0.2), 0);
}

TEST(AngleGroups, KeysAscendAndKeepTheirSign) {
    // 30 layers stepping 45° from 0 fall into 360/45 = 8 angle keys, layer j taking angle j·45
    // modulo 360, so layers 1, 9, 17 and 25 share 45.
    const AngleGroups g = angleGroups(30, 0, 45);
    ASSERT_EQ(g.size(), 8u);
    EXPECT_EQ(g.begin()->first, 0.0);
    EXPECT_EQ(g.at(45.0), (std::vector<int>{1, 9, 17, 25}));
    // Four layers at 180° steps share two keys, 0 and 180; at 360° steps all four share one.
    EXPECT_EQ(angleGroups(4, 0, 180).size(), 2u);
    EXPECT_EQ(angleGroups(4, 0, 360).size(), 1u);
    // A negative start stays as the key -45 rather than becoming 315, and is classed like 315.
    const AngleGroups neg = angleGroups(2, -45, 90);
    EXPECT_EQ(neg.begin()->first, -45.0);
    EXPECT_EQ(lineClassForAngle(-45), LineClass::AntiDiagonal);
}

TEST(LineClasses, AnglesWithATenthOfADegree) {
    // Angles within a tenth of a degree of a multiple of 45 are classed: 0.05 and 359.95 are rows,
    // 225.05 diagonal, while 45.2 and 30 get no class.
    const std::pair<double, LineClass> cases[] = {
        {0, LineClass::Rows},           {0.05, LineClass::Rows},       {359.95, LineClass::Rows},
        {180.05, LineClass::Rows},      {90, LineClass::Columns},      {270, LineClass::Columns},
        {45, LineClass::Diagonal},      {225.05, LineClass::Diagonal}, {135, LineClass::AntiDiagonal},
        {315, LineClass::AntiDiagonal}, {30, LineClass::None},         {45.2, LineClass::None},
    };
    for (const auto &[angle, cls] : cases)
        EXPECT_EQ(lineClassForAngle(angle), cls) << angle;
    // On a 4×3 image rows give 3 lines, columns 4, and diagonals w + h - 1 = 6.
    EXPECT_EQ(classLineCount(LineClass::Rows, 4, 3), 3);
    EXPECT_EQ(classLineCount(LineClass::Columns, 4, 3), 4);
    EXPECT_EQ(classLineCount(LineClass::Diagonal, 4, 3), 6);
    EXPECT_EQ(classLineCount(LineClass::None, 4, 3), 0);
}

TEST(LineClasses, DiagonalsRunFromCornerToCorner) {
    const int w = 4, h = 3;
    // Walks length pixels from (x0, y0) by (dx, dy), listing the pixels of line m.
    auto pixels = [&](LineClass c, int m) {
        const LineGeometry g = lineGeometry(c, w, h, m);
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < g.length; ++k)
            out.emplace_back(g.x0 + k * g.dx, g.y0 + k * g.dy);
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    // Diagonal lines run from the top-right corner at m = 0 down to the bottom-left at m = w + h -
    // 2 = 5, with m = 3 the one through (0, 0).
    EXPECT_EQ(pixels(LineClass::Diagonal, 0), (P{{3, 0}})); // top-right
    EXPECT_EQ(pixels(LineClass::Diagonal, 3), (P{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(pixels(LineClass::Diagonal, 5), (P{{0, 2}}));     // bottom-left
    // Anti-diagonal lines run the other way, from the top-left corner at m = 0 to the bottom-right
    // at m = 5.
    EXPECT_EQ(pixels(LineClass::AntiDiagonal, 0), (P{{0, 0}})); // top-left
    EXPECT_EQ(pixels(LineClass::AntiDiagonal, 2), (P{{0, 2}, {1, 1}, {2, 0}}));
    EXPECT_EQ(pixels(LineClass::AntiDiagonal, 5), (P{{3, 2}})); // bottom-right
    EXPECT_EQ(pixels(LineClass::Columns, 1), (P{{1, 0}, {1, 1}, {1, 2}}));
}

TEST(Batches, BidirectionalAlternatesEvery256Lines) {
    // 600 rows: rows 0-255 forward, 256-511 reversed, 512-599 forward.
    EXPECT_TRUE(batchForward(0, true));
    EXPECT_FALSE(batchForward(1, true));
    EXPECT_TRUE(batchForward(2, true));
    EXPECT_TRUE(batchForward(1, false));
}

namespace {

using Pt = ImageScanPoint;

// A point with only gray, validity and position set; every other field keeps its default.
Pt at(double x, double y, double gray = 0, bool valid = true) {
    Pt p;
    p.gray255 = gray;
    p.valid = valid;
    p.pos.X = x;
    p.pos.Y = y;
    return p;
}

std::string runs(const std::vector<Pt> &pts, bool dotMode, std::int64_t *lines = nullptr) {
    std::string out;
    // A point counts as on when it is valid and its gray is at most 100.
    const std::int64_t n = formatRuns(
        pts.data(), pts.size(), [&](std::size_t k) { return pts[k].valid && pts[k].gray255 <= 100; }, dotMode,
        5e-7, out);
    if (lines) *lines = n;
    return out;
}

} // namespace

TEST(Runs, DotModeWritesEveryPointOfARun) {
    // Points 1 and 5 have gray 200, above 100, so the run is the three points in between, each
    // written as its own G00.
    const std::vector<Pt> pts{at(1, 0, 200), at(2, 0), at(3, 0), at(4, 0), at(5, 0, 200)};
    std::int64_t n = 0;
    EXPECT_EQ(runs(pts, true, &n), "G00 X2.000000 Y0.000000 Z0.000000\nG00 X3.000000 Y0.000000 Z0.000000\n"
                                   "G00 X4.000000 Y0.000000 Z0.000000\n");
    EXPECT_EQ(n, 3);
}

TEST(Runs, LineModeKeepsOnlyBends) {
    // Three collinear points: the middle one goes.
    EXPECT_EQ(runs({at(0, 0), at(1, 1), at(2, 2)}, false),
              "G00 X0.000000 Y0.000000 Z0.000000\nG01 X2.000000 Y2.000000 Z0.000000\n");
    // A bend stays.
    EXPECT_EQ(runs({at(0, 0), at(1, 1), at(2, 0)}, false),
              "G00 X0.000000 Y0.000000 Z0.000000\nG01 X1.000000 Y1.000000 Z0.000000\n"
              "G01 X2.000000 Y0.000000 Z0.000000\n");
    // First and third point coincide: the middle one goes whatever its offset.
    EXPECT_EQ(runs({at(0, 0), at(5, 5), at(0, 0)}, false),
              "G00 X0.000000 Y0.000000 Z0.000000\nG01 X0.000000 Y0.000000 Z0.000000\n");
    // A one-point run: a rapid and a linear move to the same place; invalid points split runs.
    std::int64_t n = 0;
    // The invalid second point splits the runs and gray 100.3 is above 100, so only the first
    // point is on; its one-point run gives 2 lines.
    EXPECT_EQ(runs({at(1, 0), at(2, 0, 0, false), at(3, 0, 100.3)}, false, &n),
              "G00 X1.000000 Y0.000000 Z0.000000\nG01 X1.000000 Y0.000000 Z0.000000\n");
    EXPECT_EQ(n, 2);
}

namespace {

// Plane points over a gray ramp, as the image generator places them.
struct RampSource {
    using Point = ImageScanPoint;
    // Width and height are public fields, so the source can be built as RampSource{200, 150}.
    int w, h;
    int width() const { return w; }
    int height() const { return h; }
    Point sample(int x, int y) const {
        Point p;
        p.x = x;
        p.y = y;
        // Mixes x, y and (x·y) mod 17 so the gray level changes along every row, column and
        // diagonal.
        p.gray255 = (x * 7 + y * 13 + (x * y) % 17) % 256;
        // Every point whose x + y is a multiple of 29 is invalid, putting gaps in the runs.
        p.valid = (x + y) % 29 != 0;
        // Positions are 0.1 apart and centred on the origin, with Y growing upward as the row
        // index falls.
        p.pos.X = x * 0.1 - w * 0.05;
        p.pos.Y = h * 0.05 - y * 0.1;
        return p;
    }
};

std::vector<std::string> scanFiles(int threads, const QString &dir, bool dotMode, std::uint64_t *points) {
    setThreadCount(threads);
    Histogram all{};
    all.fill(1);
    const int layers = 9;
    const std::vector<int> thresholds = layerThresholds(all, layers);
    const RampSource source{200, 150};
    LayerScanSettings settings;
    settings.dotMode = dotMode;
    settings.sweep = true;
    std::atomic<bool> cancel{false};
    std::vector<int> progress;
    {
        LayerFileSet files(dir, layers, true, kImageLayerFiles);
        GrayLayerScan<RampSource> scan(source, settings, cancel);
        scan.run(angleGroups(layers, 0, 45), thresholds, files, [&](int p) { progress.push_back(p); });
        *points = scan.points();
        files.complete(false);
    }
    // 9 layers at 45° steps give 8 angle groups, and the progress values 100·k/8 are cut toward
    // zero: 12.5 becomes 12, 37.5 becomes 37.
    EXPECT_EQ(progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
    std::vector<std::string> contents;
    for (int j = 0; j < layers; ++j) {
        QFile f(layerFilePath(dir, j, kImageLayerFiles));
        contents.push_back(f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>"));
    }
    QFile sweep(sweepFilePath(dir));
    contents.push_back(sweep.open(QIODevice::ReadOnly) ? sweep.readAll().toStdString()
                                                       : std::string("<none>"));
    return contents;
}

} // namespace

TEST(GrayLayerScan, SameBytesWithOneAndEightThreads) {
    for (bool dotMode : {false, true}) {
        QTemporaryDir one, eight;
        std::uint64_t p1 = 0, p8 = 0;
        const auto a = scanFiles(1, one.path(), dotMode, &p1);
        const auto b = scanFiles(8, eight.path(), dotMode, &p8);
        EXPECT_EQ(p1, p8);
        EXPECT_GT(p1, 0u);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k], b[k]) << "file " << k;
            // Every file must also exist, so no layer ended up without motion lines.
            EXPECT_NE(a[k], "<none>") << "file " << k;
        }
    }
    // Resets the count so later tests do not run with the 8 set in the second scan.
    setThreadCount(0);
}

// A thread that cannot be started is done without, never the end of the process: in a child whose
// every thread start fails (the default stack is larger than its address space may still grow)
// the scan and the histogram give the bytes and counts of one thread.
TEST(GrayLayerScan, ThreadsThatCannotStartChangeNothing) {
    // The address-space limit below cannot be met under sanitizers.
    if (test::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit would leave";
    QTemporaryDir one, alone;
    std::uint64_t expectedPoints = 0;
    // The one-thread files and the histogram counts are computed before the death test as the
    // reference.
    const auto expected = scanFiles(1, one.path(), false, &expectedPoints);
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    const RgbPixels pixels(picture);
    const auto gray = [](QRgb p) { return qGray(p) / 255.0; };
    const Histogram expectedCounts = buildHistogram(pixels, gray);
    setThreadCount(0);
    // The threadsafe style runs the child as a fresh process of the test binary rather than a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets a 1 GiB default stack and a 256 MiB address-space cap; exit 3 means a thread
    // still started, 2 a difference from the reference, and 0 agreement.
    EXPECT_EXIT(
        {
            pthread_attr_t attr;
            ::pthread_attr_init(&attr);
            ::pthread_attr_setstacksize(&attr, std::size_t(1) << 30);
            ::pthread_setattr_default_np(&attr);
            // The scan's text ring takes at most 128 MB.
            test::limitAddressSpace(rlim_t{256} << 20);
            try {
                // std::thread throws std::system_error when the thread cannot start; catching it
                // confirms the case.
                std::thread([] {}).join();
                std::_Exit(3); // a thread could start: the case is not made
            } catch (const std::system_error &) {
            }
            std::uint64_t points = 0;
            const auto actual = scanFiles(8, alone.path(), false, &points);
            setThreadCount(8);
            const bool same = actual == expected && points == expectedPoints &&
                              buildHistogram(pixels, gray) == expectedCounts;
            std::_Exit(same ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Converted strip by strip, a picture has the bytes of Qt's own conversion.
TEST(RgbPixels, ConvertedPictureHasTheBytesOfQtsConversion) {
    // 700 pixels wide and 300 rows, with an alpha value on each pixel that varies across the
    // picture.
    QImage rgb(700, 300, QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            rgb.setPixel(x, y, qRgba(x % 256, y % 256, (x * y) % 256, (x + 3 * y) % 256));
    // A 256-entry colour table with varying alpha, so the indexed source also tests translucent
    // colours.
    QImage indexed(700, 300, QImage::Format_Indexed8);
    indexed.setColorCount(256);
    for (int k = 0; k < 256; ++k)
        indexed.setColor(k, qRgba(255 - k, k / 2, k, 255 - k / 3));
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            indexed.setPixel(x, y, static_cast<uint>((x + y) % 256));
    // Five source formats, each converted to two targets, compare convertedPicture with
    // QImage::convertToFormat pixel for pixel.
    for (const QImage &picture :
         {rgb.convertToFormat(QImage::Format_Grayscale8), rgb.convertToFormat(QImage::Format_RGB888),
          rgb.convertToFormat(QImage::Format_RGBA8888),
          rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied), indexed}) {
        for (const QImage::Format to : {QImage::Format_ARGB32, QImage::Format_RGBA8888}) {
            // Names the source and target formats by number in any failure message.
            SCOPED_TRACE(std::to_string(picture.format()) + " to " + std::to_string(to));
            EXPECT_EQ(convertedPicture(picture, to), picture.convertToFormat(to));
        }
    }
}
