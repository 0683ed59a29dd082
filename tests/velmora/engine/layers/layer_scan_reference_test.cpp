// The layer scan against the scan it replaced, byte for byte: every layer of a group walking
// every line of the group on its own, kept here as the reference. Small random pictures, every
// parameter that changes the bytes: layer count, invert, output mode, fill mode, angles.
#include "engine/generators/gcode_generator_thread.h"
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/layers/gray_layer_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velmora::engine;

namespace {

// ---- the reference: the scan as it was, one pass over the line per layer ----

template <class Point, class InRun>
std::int64_t referenceRuns(const Point *points, std::size_t count, InRun inRun, bool dotMode,
                           double tolerance, std::string &out) {
    // Holds one formatted move at a time; formatMove returns how many of its bytes are used, and
    // only those are appended to out.
    char line[kMaxMoveLine];
    // Digit 0 opens a run and digit 1 continues it; the z coordinate is passed as is, while X and
    // Y are widened to double first.
    auto put = [&](int digit, const Point &p) {
        const int n =
            formatMove(line, digit, static_cast<double>(p.pos.X), static_cast<double>(p.pos.Y), p.pos.z());
        out.append(line, static_cast<std::size_t>(n));
    };
    std::int64_t written = 0;
    std::size_t i = 0;
    // Splits the line into maximal runs of points for which inRun holds, then writes each run on
    // its own, so a point outside every run is never written.
    while (i < count) {
        while (i < count && !inRun(i))
            ++i;
        if (i == count) break;
        const std::size_t first = i;
        while (i < count && inRun(i))
            ++i;
        const std::size_t last = i - 1;
        // In dot mode every point of the run is written with digit 0 and no point is dropped, so a
        // run of n points adds n to the count.
        if (dotMode) {
            for (std::size_t k = first; k <= last; ++k)
                put(0, points[k]);
            written += static_cast<std::int64_t>(last - first + 1);
            continue;
        }
        // A run's first point is always written with digit 0. Its last point is always written
        // with digit 1, so a one-point run writes that point twice and counts 2.
        put(0, points[first]);
        ++written;
        // a is the last point written; each middle point b is measured against the chord from a to
        // the point after b, and it is kept only if it lies farther than tolerance from that
        // chord.
        const Point *a = &points[first];
        for (std::size_t k = first + 1; k + 1 <= last; ++k) {
            const Point &b = points[k];
            const Point &c = points[k + 1];
            const double ax = a->pos.X, ay = a->pos.Y;
            const double bx = b.pos.X, by = b.pos.Y;
            const double cx = c.pos.X, cy = c.pos.Y;
            // The cross product gives twice the area of the triangle a, b, c, so cross divided by
            // the chord length is b's distance from the chord.
            const double cross = std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
            const double len2 = (cx - ax) * (cx - ax) + (cy - ay) * (cy - ay);
            // Drops b without a square root when its distance is clearly inside the tolerance; the
            // 1e-6 margin leaves the borderline cases to the exact test below. Example: tolerance
            // 5e-7, a=(0,0), b=(1,1e-6), c=(2,0) gives cross 2e-6 and len2 4, so 4e-12 is not
            // below 1e-12 and the test goes on.
            if (cross * cross < tolerance * tolerance * len2 * (1 - 1e-6)) continue;
            const double len = std::sqrt(len2);
            // Continuing that example, len is 2 and 2e-6/2 = 1e-6 > 5e-7, so b is written and
            // becomes the new anchor. When c lands on a, len is 0 and b is dropped.
            if (len >= 1e-10 && cross / len > tolerance) {
                put(1, b);
                ++written;
                a = &b;
            }
        }
        put(1, points[last]);
        ++written;
    }
    // The count is of written moves, not of input points.
    return written;
}

/// Writes every group's lines, layer by layer, the way the old scan did; returns the point count.
template <class Source>
std::uint64_t referenceScan(const Source &source, const LayerScanSettings &settings,
                            const AngleGroups &groups, const std::vector<int> &thresholds,
                            LayerFileSet &files) {
    using Point = typename Source::Point;
    // Counts only the layers' moves; the sweep's moves are appended but not counted.
    std::uint64_t points = 0;
    const int w = source.width();
    const int h = source.height();
    bool firstGroup = true;
    for (const auto &[key, layers] : groups) {
        // The sweep is drawn once, during the first group, and only when both the settings and the
        // file set have one.
        const bool sweepNow = firstGroup && settings.sweep && files.sweep();
        firstGroup = false;
        const LineClass lineClass = lineClassForAngle(key);
        int n = classLineCount(lineClass, w, h);
        // With walkNoneClassLines set, an angle of class None walks w + h lines instead of
        // classLineCount's number.
        if (lineClass == LineClass::None && settings.walkNoneClassLines) n = w + h;
        // The group's thresholds in the order of its layers, so threshold[t] belongs to layers[t].
        std::vector<double> threshold;
        for (int j : layers)
            threshold.push_back(thresholds[static_cast<std::size_t>(j)]);
        // Lines go in batches of kBatchLines, and batchForward decides per batch whether that
        // batch's lines are read from their start or their end.
        for (int b = 0; b * kBatchLines < n; ++b) {
            const bool forward = batchForward(b, settings.bidirectional);
            for (int m = b * kBatchLines; m < std::min(n, (b + 1) * kBatchLines); ++m) {
                const LineGeometry g = lineGeometry(lineClass, w, h, m);
                std::vector<Point> slot;
                // When not forward, step counts down from length - 1, so slot holds the line's
                // points in the order they are written.
                for (int k = 0; k < g.length; ++k) {
                    const int step = forward ? k : g.length - 1 - k;
                    slot.push_back(source.sample(g.x0 + step * g.dx, g.y0 + step * g.dy));
                }
                // level[k] is how many of the group's thresholds, taken in order, the point's gray
                // is at or below, stopping at the first one it exceeds; invalid points get 0.
                // Example: thresholds {200, 100} and gray 150 give level 1.
                std::vector<std::size_t> level(slot.size());
                for (std::size_t k = 0; k < slot.size(); ++k) {
                    std::size_t lv = 0;
                    if (slot[k].valid) {
                        while (lv < threshold.size() && slot[k].gray255 <= threshold[lv])
                            ++lv;
                    }
                    level[k] = lv;
                }
                for (std::size_t t = 0; t < layers.size(); ++t) {
                    std::string text;
                    // A point belongs to layer t when its level exceeds t, so every point of layer
                    // t+1 is also in layer t; the gray-150 point above is in layer 0 only.
                    auto inLayer = [&](std::size_t k) { return level[k] > t; };
                    const std::int64_t lines = referenceRuns(slot.data(), slot.size(), inLayer,
                                                             settings.dotMode, settings.tolerance, text);
                    files.layer(layers[t]).appendLines(text, lines);
                    points += static_cast<std::uint64_t>(lines);
                }
                // The sweep covers every valid point whatever its gray, and it is always written
                // in line mode, even when the layers use dot mode.
                if (sweepNow) {
                    std::string text;
                    const std::int64_t lines = referenceRuns(
                        slot.data(), slot.size(), [&](std::size_t k) { return slot[k].valid; }, false,
                        settings.tolerance, text);
                    files.sweep()->appendLines(text, lines);
                }
            }
        }
    }
    return points;
}

// ---- random inputs ----

struct Case {
    int layers;
    bool invert;
    // 0 selects dot mode in the settings each test builds, 1 the line mode.
    int outputMode;
    // 0 makes the batches bidirectional.
    int fillMode;
    double angleStart;
    double angleAdd;
};

// allCases indexes these six angles modulo 6.
const double kAngles[] = {0, 45, 90, 135, 180, 22.5};

/// Every layer count with invert, output mode and fill mode, each combination with three of the
/// start angles (every angle equally often; one for 255 layers, whose hundreds of files make a
/// case slow), and an increment drawn from the same angles.
std::vector<Case> allCases(std::mt19937 &rng) {
    std::vector<Case> cases;
    int combination = 0;
    // 4 layer counts × invert × output × fill make 32 combinations; 24 of them get three cases and
    // the 8 with 255 layers get one, so 80 cases.
    for (int layers : {1, 2, 30, 255})
        for (bool invert : {false, true})
            for (int outputMode : {0, 1})
                for (int fillMode : {0, 1}) {
                    // Start angles are kAngles at combination, combination + 2 and combination + 4
                    // (mod 6). Example: combination 1 takes 45, 135 and 22.5.
                    for (int k = 0; k < (layers == 255 ? 1 : 6); k += 2)
                        cases.push_back({layers, invert, outputMode, fillMode, kAngles[(combination + k) % 6],
                                         kAngles[std::uniform_int_distribution<int>(0, 5)(rng)]});
                    // Moving the index on with each combination makes the start angles rotate, so
                    // over all combinations every angle comes up equally often.
                    ++combination;
                }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer builds look for memory faults, not for bytes: every fourth case is enough,
    // and a case costs them tens of times more.
    std::vector<Case> some;
    // Keeps cases 0, 4, 8, …, so 20 of the 80.
    for (std::size_t k = 0; k < cases.size(); k += 4)
        some.push_back(cases[k]);
    cases.swap(some);
#endif
    return cases;
}

/// Mostly small pictures; now and then one long enough for a second batch of lines.
QSize randomSize(std::mt19937 &rng) {
    // Both sides run from 1 to 24 pixels, so one-pixel rows and columns come up.
    std::uniform_int_distribution<int> small(1, 24);
    QSize s(small(rng), small(rng));
    // One time in eight, either the width or the height is set to 257 to 300 pixels.
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        (rng() % 2 ? s.rwidth() : s.rheight()) = std::uniform_int_distribution<int>(257, 300)(rng);
    return s;
}

/// Noise, a few flat grays (equal thresholds, long runs) or a ramp, chosen at random.
QImage randomPicture(std::mt19937 &rng, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    // 0 gives noise, 1 gives pixels picked from the palette, and 2 gives a ramp.
    const int kind = static_cast<int>(rng() % 3);
    // The palette is drawn in every kind, so each picture consumes its twelve palette draws.
    std::vector<QRgb> palette;
    for (int k = 0; k < 4; ++k)
        palette.push_back(qRgb(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                               static_cast<int>(rng() % 256)));
    palette.push_back(qRgb(255, 255, 255));
    palette.push_back(qRgb(0, 0, 0));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            QRgb p;
            if (kind == 0)
                p = qRgb(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                         static_cast<int>(rng() % 256));
            else if (kind == 1)
                p = palette[rng() % palette.size()];
            else
                p = qRgb((x * 9 + y * 3) % 256, (x * 5 + y * 7) % 256, (x + y) % 256);
            img.setPixel(x, y, p);
        }
    return img;
}

/// The files a run left, by name.
std::map<QString, QByteArray> folderFiles(const QString &dir) {
    // Ordered by file name, so the comparison does not depend on the order the directory lists
    // them in.
    std::map<QString, QByteArray> out;
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        QFile f(dir + QLatin1Char('/') + name);
        // A file that cannot be opened is reported and then stored with whatever readAll returns.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        out[name] = f.readAll();
    }
    return out;
}

void expectSameFolders(const QString &expected, const QString &actual, const std::string &what) {
    const auto a = folderFiles(expected);
    const auto b = folderFiles(actual);
    // Fails and leaves this function early when the file counts differ, before any content is
    // compared.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto &[name, bytes] : a) {
        const auto it = b.find(name);
        ASSERT_NE(it, b.end()) << what << ": " << name.toStdString() << " missing";
        // Every expected file must exist in the actual folder with identical bytes.
        EXPECT_TRUE(it->second == bytes) << what << ": " << name.toStdString() << " differs";
    }
}

std::string describe(const Case &c, QSize size) {
    // The case's parameters as failure text, so a failing case can be told apart.
    return "layers " + std::to_string(c.layers) + " invert " + std::to_string(c.invert) + " output " +
           std::to_string(c.outputMode) + " fill " + std::to_string(c.fillMode) + " angles " +
           std::to_string(c.angleStart) + "+" + std::to_string(c.angleAdd) + " size " +
           std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Points placed by the image generator's rule.
struct ImageRuleSource {
    using Point = ImageScanPoint;
    QImage image;
    bool invert;
    double mmX, mmY;
    int width() const { return image.width(); }
    int height() const { return image.height(); }
    // Every point is valid; x=0 sits at minus half the width and rows go downward from plus half
    // the height. Example: a width of 4 pixels at 2.5 mm per pixel puts x=0 at -5 and x=3 at 2.5.
    Point sample(int x, int y) const {
        Point p;
        p.x = x;
        p.y = y;
        p.gray255 = ImageGray::point255(image.pixel(x, y), invert);
        p.valid = true;
        p.pos.X = x * mmX - (width() * mmX) * 0.5;
        p.pos.Y = (height() * mmY) * 0.5 - y * mmY;
        return p;
    }
};

// Surface-like points: float positions on a wavy sheet, some lines exactly straight, some with
// wiggles about the size of the tolerance, and holes where the lookup finds nothing.
struct SurfaceLikeSource {
    using Point = ModelScanPoint;
    QImage image;
    bool invert;
    // Taken from rng() % 3 in the test.
    int shape; // 0 flat and exactly spaced, 1 wavy, 2 wiggles near the tolerance
    std::uint32_t seed;
    int width() const { return image.width(); }
    int height() const { return image.height(); }
    // Mixes the seed and both coordinates with multiplies and xor shifts, then maps the low 16
    // bits to a value from 0 to 1. The same arguments always give the same value.
    static double hash(std::uint32_t a, int x, int y) {
        std::uint32_t h =
            a ^ (static_cast<std::uint32_t>(x) * 374761393u) ^ (static_cast<std::uint32_t>(y) * 668265263u);
        h = (h ^ (h >> 13)) * 1274126177u;
        h ^= h >> 16;
        return (h & 0xffff) / 65535.0;
    }
    Point sample(int x, int y) const {
        Point p;
        p.x = x;
        p.y = y;
        p.gray255 = ModelGray::point255(image.pixel(x, y), invert);
        // Points whose hash is at or below 0.08 are holes; seed + 1 keeps these holes independent
        // of the jitter drawn with seed and seed + 7.
        p.valid = hash(seed + 1, x, y) > 0.08;
        // The base grid steps 0.25 in x and -0.125 in y, so shape 0 lines are exactly straight in
        // double.
        double px = x * 0.25, py = y * -0.125, pz = 0;
        if (shape == 1) {
            pz = std::sin(x * 0.7) * std::cos(y * 0.3);
            px += 0.05 * std::sin(y * 1.3);
        } else if (shape == 2) {
            // Moves each coordinate by less than 1e-6, which is the tolerance the surface test
            // uses.
            px += 2e-6 * (hash(seed, x, y) - 0.5);
            py += 2e-6 * (hash(seed + 7, x, y) - 0.5);
        }
        // Positions are stored as float, so shape 0's spacing is rounded like a real surface
        // lookup.
        p.pos.X = static_cast<float>(px);
        p.pos.Y = static_cast<float>(py);
        p.pos.Z = static_cast<float>(pz);
        return p;
    }
};

// modelOrder chooses the model's gray rule over the image generator's, and the histogram is built
// from that rule.
Histogram histogramOf(const QImage &image, bool invert, bool modelOrder) {
    const RgbPixels pixels(image);
    return buildHistogram(pixels, [&](QRgb p) {
        return modelOrder ? ModelGray::histogram(p, invert) : ImageGray::histogram(p, invert);
    });
}

/// A scratch folder in memory where there is one: each case makes and removes hundreds of files.
std::unique_ptr<QTemporaryDir> scratchDir() {
    // Used only where /dev/shm is a writable directory; otherwise, or when the folder cannot be
    // made there, the default temporary directory is used.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable()) {
        auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/velmora-scan-XXXXXX"));
        if (dir->isValid()) return dir;
    }
    return std::make_unique<QTemporaryDir>();
}

} // namespace

TEST(LayerScanReference, ImageGeneratorWritesTheReferenceBytes) {
    // A fixed seed makes the same cases, sizes and pictures on every run.
    std::mt19937 rng(20261214);
    for (const Case &c : allCases(rng)) {
        const QSize size = randomSize(rng);
        const QImage picture = randomPicture(rng, size);
        ImageGCodeParams params;
        params.layers = c.layers;
        params.invert = c.invert;
        // The sweep is on in three cases of four.
        params.sweep = rng() % 4 != 0;
        params.outputMode = c.outputMode;
        params.angleStart = c.angleStart;
        params.angleAdd = c.angleAdd;
        params.fillMode = c.fillMode;
        params.dotsPerMM = 0;
        // Small extents make pixel spacing fall below the tolerance: 3e-6 mm over 24 pixels is
        // 1.25e-7 mm per pixel, under 5e-7.
        const double extents[] = {100, 7.3, 1e-3, 3e-6};
        params.widthMM = extents[rng() % 4];
        params.heightMM = extents[rng() % 4];
        const std::string what = describe(c, size);

        // Separate folders for the reference and the generator, so their file sets can be compared
        // whole.
        const auto expected = scratchDir(), actual = scratchDir();
        {
            LayerScanSettings settings;
            settings.dotMode = c.outputMode == 0;
            settings.bidirectional = c.fillMode == 0;
            settings.sweep = params.sweep;
            settings.tolerance = 5e-7;
            settings.walkNoneClassLines = true;
            // Millimetres per pixel on each axis, the spacing sample multiplies by.
            const ImageRuleSource source{picture, c.invert, params.widthMM / size.width(),
                                         params.heightMM / size.height()};
            LayerFileSet files(expected->path(), c.layers, params.sweep, kImageLayerFiles);
            referenceScan(source, settings, angleGroups(c.layers, c.angleStart, c.angleAdd),
                          layerThresholds(histogramOf(picture, c.invert, false), c.layers), files);
            files.complete(false);
        }
        ImageToGCodeGenerator generator;
        // The generator runs on its own thread; wait returns once it has finished writing.
        generator.setParameters(picture, params, actual->path());
        generator.start();
        generator.wait();
        expectSameFolders(expected->path(), actual->path(), what);
        // Stops at the first failing case, so a single case is reported.
        if (HasFailure()) return;
    }
}

TEST(LayerScanReference, SurfacePointsGiveTheReferenceBytes) {
    // Three threads: the writing thread and two workers share the lines.
    setThreadCount(3);
    std::mt19937 rng(7);
    for (const Case &c : allCases(rng)) {
        const QSize size = randomSize(rng);
        // The shape and seed are drawn per case, so every shape meets every kind of case.
        const SurfaceLikeSource source{randomPicture(rng, size), c.invert, static_cast<int>(rng() % 3),
                                       static_cast<std::uint32_t>(rng())};
        LayerScanSettings settings;
        settings.dotMode = c.outputMode == 0;
        settings.bidirectional = c.fillMode == 0;
        settings.sweep = rng() % 4 != 0;
        settings.tolerance = 1e-6;
        settings.walkNoneClassLines = false;
        // The cancel flag below stays false, so this choice does not cut the scan short here.
        settings.afterCancel = AfterCancel::StopGroups;
        const AngleGroups groups = angleGroups(c.layers, c.angleStart, c.angleAdd);
        const std::vector<int> thresholds =
            layerThresholds(histogramOf(source.image, c.invert, true), c.layers);
        const std::string what = describe(c, size) + " shape " + std::to_string(source.shape);

        const auto expected = scratchDir(), actual = scratchDir();
        // Besides the bytes, the count of written moves must match the reference's.
        std::uint64_t expectedPoints = 0, actualPoints = 0;
        {
            LayerFileSet files(expected->path(), c.layers, settings.sweep, kModelLayerFiles);
            expectedPoints = referenceScan(source, settings, groups, thresholds, files);
            files.complete(true);
        }
        {
            const std::atomic<bool> cancel{false};
            LayerFileSet files(actual->path(), c.layers, settings.sweep, kModelLayerFiles);
            GrayLayerScan<SurfaceLikeSource> scan(source, settings, cancel);
            // The progress callback ignores its value.
            scan.run(groups, thresholds, files, [](int) {});
            actualPoints = scan.points();
            files.complete(true);
        }
        EXPECT_EQ(expectedPoints, actualPoints) << what;
        expectSameFolders(expected->path(), actual->path(), what);
        // break rather than return, so the thread count below is still reset after a failure.
        if (HasFailure()) break;
    }
    setThreadCount(0);
}

TEST(StraightLine, OnlyLinesThatCannotBendAreStraight) {
    // Builds points with only X and Y set.
    auto line = [](std::vector<std::pair<double, double>> xy) {
        std::vector<ImageScanPoint> pts;
        for (auto [x, y] : xy) {
            ImageScanPoint p;
            p.pos.X = x;
            p.pos.Y = y;
            pts.push_back(p);
        }
        return pts;
    };
    // The plane's two-at-a-time test must agree, read forward and from the end of its tables.
    auto straight = [](const std::vector<ImageScanPoint> &p) {
        // 5e-7 is the tolerance the image test uses.
        const bool generic = straightLine(p.data(), p.size(), 5e-7);
        std::vector<double> xs, ys;
        for (const ImageScanPoint &q : p) {
            xs.push_back(q.pos.X);
            ys.push_back(q.pos.Y);
        }
        EXPECT_EQ(generic, detail::straightPlanePath(xs.data(), 1, ys.data(), 1, p.size(), 5e-7));
        // With a stride of -1 starting at the last element of a reversed copy, the points come out
        // in the same order, so all three calls see the same line.
        std::vector<double> xsBack(xs.rbegin(), xs.rend()), ysBack(ys.rbegin(), ys.rend());
        const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(p.size()) - 1;
        EXPECT_EQ(generic, detail::straightPlanePath(xsBack.data() + last, -1, ys.data(), 1, p.size(), 5e-7));
        EXPECT_EQ(generic, detail::straightPlanePath(xs.data(), 1, ysBack.data() + last, -1, p.size(), 5e-7));
        return generic;
    };
    // A picture's diagonal, even and odd lengths, with and without a bend near the tolerance.
    auto diagonal = [&line](int count, int bendAt, double bend) {
        std::vector<std::pair<double, double>> xy;
        for (int k = 0; k < count; ++k)
            xy.push_back({(k + 17) * 0.025 - 50.0, 50.0 - (k + 3) * 0.025 + (k == bendAt ? bend : 0.0)});
        return line(xy);
    };
    EXPECT_TRUE(straight(diagonal(1000, -1, 0)));
    EXPECT_TRUE(straight(diagonal(999, -1, 0)));
    EXPECT_FALSE(straight(diagonal(1000, 998, 1e-6)));
    EXPECT_FALSE(straight(diagonal(999, 997, 1e-6)));
    EXPECT_FALSE(straight(diagonal(1001, 1, 1e-6)));
    // A NaN anywhere makes the line not straight.
    EXPECT_FALSE(straight(diagonal(6, 5, NAN)));
    // Every lane of the four-at-a-time part and of the tail after it.
    for (int count = 3; count <= 12; ++count)
        EXPECT_TRUE(straight(diagonal(count, -1, 0))) << count;
    // Bends near the start, in the middle and at the end of a 1000-point line.
    for (int at : {1, 2, 3, 4, 500, 501, 502, 503, 997, 998}) {
        EXPECT_FALSE(straight(diagonal(1000, at, 1e-6))) << at;
        EXPECT_FALSE(straight(diagonal(1000, at, NAN))) << at;
        EXPECT_FALSE(straight(diagonal(1000, at, INFINITY))) << at;
        std::vector<ImageScanPoint> back = diagonal(1000, -1, 0);
        // A point equal to the one before it is not straight.
        back[static_cast<std::size_t>(at)] = back[static_cast<std::size_t>(at) - 1]; // stands still
        EXPECT_FALSE(straight(back)) << at;
    }
    // Points on one exact row are straight in any order, even when the line turns back.
    EXPECT_TRUE(straight(line({{0, 1}, {5, 1}, {-3, 1}})));          // one row, any order
    EXPECT_TRUE(straight(line({{0.1, 0}, {0.2, 0.1}, {0.3, 0.2}}))); // a diagonal with rounding only
    EXPECT_FALSE(straight(line({{0, 0}, {1, 1e-6}, {2, 0}})));       // a bend above the tolerance
    // Turning back with a 1e-12 offset is not straight.
    EXPECT_FALSE(straight(line({{0, 0}, {2, 2}, {1, 1 + 1e-12}})));  // goes back on itself
    EXPECT_FALSE(straight(line({{0, 0}, {0.5, 0.5}, {0, 0}})));      // ends where it began
    EXPECT_FALSE(straight(line({{0, 0}, {NAN, 1}, {2, 2}})));
    EXPECT_FALSE(straight(line({{0, 1}, {INFINITY, 1}, {2, 1}})));
    // Two points have no middle point to test, so they are straight.
    EXPECT_TRUE(straight(line({{0, 0}, {7, 7}}))); // no middle point
}

TEST(LayerScanReference, ImageGeneratorWritesTheReferenceBytesForExtremeSizes) {
    // Sizes no form offers, where positions overflow, vanish or are not numbers: the short cuts
    // for straight rows and columns must still give the reference bytes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Widths and heights that are infinite, not a number, negative, zero, near the largest double,
    // or tiny.
    const double extents[] = {inf, nan, -4, 0, 1e308, -1e308, 1e-300};
    std::mt19937 rng(99);
    int k = 0;
    for (double width : extents) {
        // The first height is read when this inner loop starts: k=0 gives width inf with heights 0
        // and 10, and k=2 gives width nan with -1e308 and 10.
        for (double height : {extents[(k + 3) % 7], 10.0}) {
            // Six layers; k walks through both output modes, both fill modes and the start angles
            // 0, 45, 90 and 135, with an increment of 45.
            const Case c{6, false, k % 2, (k / 2) % 2, kAngles[k % 4], 45};
            ++k;
            // Sides of 3 to 11 pixels.
            const QSize size(static_cast<int>(rng() % 9) + 3, static_cast<int>(rng() % 9) + 3);
            const QImage picture = randomPicture(rng, size);
            ImageGCodeParams params;
            params.layers = c.layers;
            params.outputMode = c.outputMode;
            params.fillMode = c.fillMode;
            params.angleStart = c.angleStart;
            params.angleAdd = c.angleAdd;
            params.dotsPerMM = 0;
            params.widthMM = width;
            params.heightMM = height;
            const std::string what =
                describe(c, size) + " mm " + std::to_string(width) + "x" + std::to_string(height);

            const auto expected = scratchDir(), actual = scratchDir();
            {
                LayerScanSettings settings;
                settings.dotMode = c.outputMode == 0;
                settings.bidirectional = c.fillMode == 0;
                // The reference always draws the sweep, and its file set below is built with one.
                settings.sweep = true;
                // Dividing these extents by the size gives pixel spacings that are infinite, NaN,
                // zero or negative.
                const ImageRuleSource source{picture, false, width / size.width(), height / size.height()};
                LayerFileSet files(expected->path(), c.layers, true, kImageLayerFiles);
                referenceScan(source, settings, angleGroups(c.layers, c.angleStart, c.angleAdd),
                              layerThresholds(histogramOf(picture, false, false), c.layers), files);
                files.complete(false);
            }
            ImageToGCodeGenerator generator;
            generator.setParameters(picture, params, actual->path());
            generator.start();
            generator.wait();
            expectSameFolders(expected->path(), actual->path(), what);
            // Ends the test at the first case whose bytes differ.
            if (HasFailure()) return;
        }
    }
}
