// Tests of the model path generator.
#include "engine/generators/gcode_generator_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "surface_fixtures.h"
#include "engine_test_util.h"
#include "engine/layers/thread_team.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace velmora::engine;
using easy3d::GCodeGeneratorThread;

namespace {

// The atlas square as two triangles; corner (u, v) sits at the given position.
struct Quad {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices{0, 1, 2, 3, 2, 1};
};
Quad quad(const float p00[3], const float p10[3], const float p01[3], const float p11[3]) {
    Quad q;
    q.vertices = {atlasVertex(p00[0], p00[1], p00[2], 0, 0), atlasVertex(p10[0], p10[1], p10[2], 1, 0),
                  atlasVertex(p01[0], p01[1], p01[2], 0, 1), atlasVertex(p11[0], p11[1], p11[2], 1, 1)};
    return q;
}

QImage picture(const std::vector<const char *> &rows) {
    // '#' black, '.' white
    QImage img(static_cast<int>(std::strlen(rows[0])), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

struct RunResult {
    bool success = false;
    QString text;
    QList<int> progress;
};

const uint32_t kAtlasImage[1] = {0x80000000u};

RunResult runGenerator(const TextureGrid &grid, const QImage &texture, const ModelGCodeParams &params,
                       const QString &dir, PixelRule rule = PixelRule::ModelUV, int atlasSide = 64,
                       bool cancelFirst = false) {
    GCodeGeneratorThread gen;
    gen.setData(atlasSide, atlasSide, kAtlasImage, grid, grid.size(), texture, params, dir);
    gen.setPixelRule(rule);
    // The signals come from the generator's thread: they are queued to a receiver of this thread
    // and delivered once the run has ended.
    RunResult r;
    int finishedCount = 0;
    QObject receiver;
    QObject::connect(&gen, &GCodeGeneratorThread::finished, &receiver, [&](bool ok, const QString &text) {
        r.success = ok;
        r.text = text;
        ++finishedCount;
    });
    QObject::connect(&gen, &GCodeGeneratorThread::progress, &receiver,
                     [&](int percent) { r.progress << percent; });
    if (cancelFirst) gen.cancel();
    gen.start();
    gen.wait();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(finishedCount, 1);
    return r;
}

QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromLatin1(f.readAll());
}

TextureGrid gridOf(const Quad &q, int g = 16) {
    TextureGrid grid;
    grid.build(q.vertices, q.indices, g);
    return grid;
}

} // namespace

TEST(GCodeGeneratorThread, FlatQuadWritesKnownLayerFiles) {
    // Atlas (u, v) lies at X = 10 u, Y = 20 v; texture pixel (x, y) is looked up at
    // u = 1 - y / 2, v = 1 - x / 2.
    const float p00[] = {0, 0, 0}, p10[] = {10, 0, 0}, p01[] = {0, 20, 0}, p11[] = {10, 20, 0};
    const TextureGrid grid = gridOf(quad(p00, p10, p01, p11));
    const QImage tex = picture({"#.#", "###", "..."});
    QTemporaryDir dir;
    const RunResult r = runGenerator(grid, tex, rowParams(2, 1), dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    // One group of three lines: a report per line, then the group's and the run's end.
    EXPECT_EQ(r.progress, (QList<int>{33, 66, 100, 100}));

    const QString header = "; G-Code\nG90\n";
    const QString all = header + "G00 X10.000000 Y20.000000 Z0.000000\nG01 X10.000000 Y0.000000 Z0.000000\n"
                                 "G00 X5.000000 Y20.000000 Z0.000000\nG01 X5.000000 Y0.000000 Z0.000000\n"
                                 "G00 X0.000000 Y20.000000 Z0.000000\nG01 X0.000000 Y0.000000 Z0.000000\n";
    EXPECT_EQ(readFile(dir.filePath("layer_00.cnc")), all);
    EXPECT_EQ(readFile(dir.filePath("layer_sweep.cnc")), all);
    EXPECT_EQ(readFile(dir.filePath("layer_01.cnc")),
              header + "G00 X10.000000 Y20.000000 Z0.000000\nG01 X10.000000 Y20.000000 Z0.000000\n"
                       "G00 X10.000000 Y0.000000 Z0.000000\nG01 X10.000000 Y0.000000 Z0.000000\n"
                       "G00 X5.000000 Y20.000000 Z0.000000\nG01 X5.000000 Y0.000000 Z0.000000\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

TEST(GCodeGeneratorThread, TiltedQuadWritesTheSurfaceZ) {
    const float p00[] = {0, 0, 0}, p10[] = {10, 0, 4}, p01[] = {0, 10, 2}, p11[] = {10, 10, 6};
    const TextureGrid grid = gridOf(quad(p00, p10, p01, p11));
    QTemporaryDir dir;
    ModelGCodeParams params = rowParams(1, 0);
    params.sweep = false;
    const RunResult r = runGenerator(grid, picture({"###", "###"}), params, dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    // Row 0 lies at u = 1, row 1 at u = 0; columns run from v = 1 to v = 0.
    EXPECT_EQ(readFile(dir.filePath("layer_00.cnc")),
              "; G-Code\nG90\n"
              "G00 X10.000000 Y10.000000 Z6.000000\nG00 X10.000000 Y5.000000 Z5.000000\n"
              "G00 X10.000000 Y0.000000 Z4.000000\n"
              "G00 X0.000000 Y10.000000 Z2.000000\nG00 X0.000000 Y5.000000 Z1.000000\n"
              "G00 X0.000000 Y0.000000 Z0.000000\n");
}

namespace {

// Chart picture of a 64 x 64 atlas with two axis-aligned rectangular charts, as the export paints
// it (row 0 first): chart A black at Z 0, chart B white at Z 10, the rest of the atlas black.
struct TwoCharts {
    static constexpr int kSide = 64;
    QRect a{4, 4, 24, 56};
    QRect b{36, 4, 24, 24};
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    QImage chartPicture{kSide, kSide, QImage::Format_RGB32};

    TwoCharts() {
        addChart(a, 0.0f);
        addChart(b, 10.0f);
        chartPicture.fill(qRgb(0, 0, 0));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (b.contains(x, y)) chartPicture.setPixel(x, y, qRgb(255, 255, 255));
    }
    void addChart(const QRect &r, float z) {
        const auto base = static_cast<uint32_t>(vertices.size());
        const float u0 = float(r.left()) / kSide, u1 = float(r.left() + r.width()) / kSide;
        const float v0 = float(r.top()) / kSide, v1 = float(r.top() + r.height()) / kSide;
        vertices.push_back(atlasVertex(u0 * 100, v0 * 100, z, u0, v0));
        vertices.push_back(atlasVertex(u1 * 100, v0 * 100, z, u1, v0));
        vertices.push_back(atlasVertex(u0 * 100, v1 * 100, z, u0, v1));
        vertices.push_back(atlasVertex(u1 * 100, v1 * 100, z, u1, v1));
        for (uint32_t k : {0u, 1u, 2u, 3u, 2u, 1u})
            indices.push_back(base + k);
    }
};

} // namespace

TEST(GCodeGeneratorThread, TexturePaintedOverChartPictureLandsOnItsCharts) {
    // The chart picture read back from its file is mirrored vertically, as every texture file is.
    TwoCharts charts;
    TextureGrid grid;
    grid.build(charts.vertices, charts.indices, 64);
    const QImage texture = charts.chartPicture.mirrored(false, true);
    QTemporaryDir dir;
    const RunResult r =
        runGenerator(grid, texture, rowParams(2, 0), dir.path(), PixelRule::ChartImage, TwoCharts::kSide);
    ASSERT_TRUE(r.success) << r.text.toStdString();

    const std::vector<Move> all = layerMoves(dir.filePath("layer_00.cnc"));
    const std::vector<Move> dark = layerMoves(dir.filePath("layer_01.cnc"));
    // Every texel of a chart gives one point, and no texel outside them does.
    const int aTexels = charts.a.width() * charts.a.height(), bTexels = charts.b.width() * charts.b.height();
    EXPECT_EQ(static_cast<int>(all.size()), aTexels + bTexels);
    EXPECT_EQ(static_cast<int>(dark.size()), aTexels);
    for (const Move &m : dark)
        ASSERT_LT(m.z, 5.0) << "black pixel on chart B at " << m.x << "," << m.y;
    int onB = 0;
    for (const Move &m : all) {
        onB += m.z > 5.0;
        // The point lies in the chart picture's texel of the same place.
        const int tx = static_cast<int>(m.x / 100 * TwoCharts::kSide),
                  ty = static_cast<int>(m.y / 100 * TwoCharts::kSide);
        const QRgb c = charts.chartPicture.pixel(tx, ty);
        ASSERT_EQ(m.z > 5.0, c == qRgb(255, 255, 255)) << tx << "," << ty;
    }
    EXPECT_EQ(onB, bTexels);
}

TEST(GCodeGeneratorThread, CancelBeforeTheFirstGroupRemovesEveryFile) {
    const float p00[] = {0, 0, 0}, p10[] = {1, 0, 0}, p01[] = {0, 1, 0}, p11[] = {1, 1, 0};
    QTemporaryDir dir;
    const RunResult r = runGenerator(gridOf(quad(p00, p10, p01, p11)), picture({"#.", ".#"}), rowParams(3, 1),
                                     dir.path(), PixelRule::ModelUV, 64, true);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.text, QString::fromUtf8("路径生成已取消"));
    EXPECT_TRUE(r.progress.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(GCodeGeneratorThread, FailuresAreReportedWithAClearText) {
    const float p00[] = {0, 0, 0}, p10[] = {1, 0, 0}, p01[] = {0, 1, 0}, p11[] = {1, 1, 0};
    const TextureGrid grid = gridOf(quad(p00, p10, p01, p11));
    const QImage tex = picture({"#.", ".#"});
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // A triangle in one corner of the atlas only: every pixel of the texture falls beside it.
    TextureGrid corner;
    corner.build(std::vector<MeshVertex>{atlasVertex(0, 0, 0, 0.4f, 0.4f), atlasVertex(1, 0, 0, 0.6f, 0.4f),
                                         atlasVertex(0, 1, 0, 0.4f, 0.6f)},
                 std::vector<uint32_t>{0, 1, 2}, 16);

    ModelGCodeParams tiny = rowParams(2, 1);
    tiny.dotsPerMM = 1; // 2 pixels at 100 dots per mm: 0.02 pixels
    ModelGCodeParams huge = rowParams(2, 1);
    huge.dotsPerMM = 1e7;

    struct Case {
        const char *name;
        TextureGrid grid;
        QImage texture;
        ModelGCodeParams params;
        QString dir;
        QString expected; // start of the text
    };
    const Case cases[] = {
        {"output folder under a file", grid, tex, rowParams(2, 1), dir.filePath("plain/out"),
         "Failed to create output directory"},
        {"null texture", grid, QImage(), rowParams(2, 1), dir.filePath("null"), "No texture"},
        {"resample rounds to nothing", grid, tex, tiny, dir.filePath("tiny"), "The resampled texture"},
        {"resample too large", grid, tex, huge, dir.filePath("huge"),
         "The resampled texture would be too large ("},
        {"no pixel on the surface", corner, tex, rowParams(2, 1), dir.filePath("none"), "No point"},
    };
    for (const Case &c : cases) {
        const RunResult r = runGenerator(c.grid, c.texture, c.params, c.dir);
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_TRUE(r.text.startsWith(c.expected)) << c.name << ": " << r.text.toStdString();
    }

    const RunResult noAtlas = runGenerator(grid, tex, rowParams(1, 1), dir.path(), PixelRule::ModelUV, 0);
    EXPECT_FALSE(noAtlas.success);
    EXPECT_EQ(noAtlas.text, QString("Invalid atlas data"));
}

TEST(GCodeGeneratorThread, UnwritableLayerFileIsAFailure) {
    const float p00[] = {0, 0, 0}, p10[] = {1, 0, 0}, p01[] = {0, 1, 0}, p11[] = {1, 1, 0};
    QTemporaryDir dir;
    // A folder where layer 1 would go: the file cannot be created.
    ASSERT_TRUE(QDir(dir.path()).mkdir("layer_01.cnc"));
    const RunResult r =
        runGenerator(gridOf(quad(p00, p10, p01, p11)), picture({"#.", ".#"}), rowParams(2, 1), dir.path());
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.text.contains("layer_01.cnc")) << r.text.toStdString();
}

TEST(GCodeGeneratorThread, NonFinitePositionsAreNeverWritten) {
    const float inf = std::numeric_limits<float>::infinity();
    const float p00[] = {0, 0, 0}, p10[] = {10, 0, 0}, p01[] = {0, 10, 0}, p11[] = {inf, 10, 0};
    QTemporaryDir dir;
    ModelGCodeParams params = rowParams(1, 0);
    const RunResult r =
        runGenerator(gridOf(quad(p00, p10, p01, p11)), picture({"###", "###", "###"}), params, dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    const std::vector<Move> all = layerMoves(dir.filePath("layer_00.cnc"));
    EXPECT_FALSE(all.empty());
    for (const Move &m : all)
        EXPECT_TRUE(std::fabs(m.x) <= 10 && std::fabs(m.y) <= 10) << m.x << "," << m.y;
}

// The atlas square lying flat as a 10 mm square.
TextureGrid flatSquareGrid() {
    const float p00[] = {0, 0, 0}, p10[] = {10, 0, 0}, p01[] = {0, 10, 0}, p11[] = {10, 10, 0};
    return gridOf(quad(p00, p10, p01, p11));
}

// A run reports its progress at least every 1 % of its work, not only once per angle group, and
// the layer files do not depend on it.
TEST(GCodeGeneratorThread, ProgressMovesByAtMostOnePercent) {
    const TextureGrid grid = flatSquareGrid();
    QImage tex(120, 90, QImage::Format_RGB32);
    for (int y = 0; y < tex.height(); ++y)
        for (int x = 0; x < tex.width(); ++x)
            tex.setPixel(x, y, qRgb((x * 2 + y) % 256, (x + y * 3) % 256, (x * y) % 256));
    ModelGCodeParams params = rowParams(8, 1);
    params.angleAdd = 45; // eight angle groups
    QTemporaryDir dir;
    const RunResult r = runGenerator(grid, tex, params, dir.path());
    ASSERT_TRUE(r.success) << r.text.toStdString();
    ASSERT_FALSE(r.progress.isEmpty());
    for (int i = 1; i < r.progress.size(); ++i) {
        EXPECT_GE(r.progress[i], r.progress[i - 1]);
        EXPECT_LE(r.progress[i] - r.progress[i - 1], 1) << "after " << r.progress[i - 1];
    }
    EXPECT_EQ(r.progress.first(), 1);
    EXPECT_EQ(QSet<int>(r.progress.begin(), r.progress.end()).size(), 100);
}

// A texture whose file recorded no density counts as 96 DPI (3779 dots per metre), whatever the
// screen: the same files as with that density set.
TEST(GCodeGeneratorThread, TextureWithoutDensityCountsAs96Dpi) {
    const TextureGrid grid = flatSquareGrid();
    QImage none(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            none.setPixel(x, y, qRgb(x * 6, y * 8, 90));
    QImage standard = none;
    none.setDotsPerMeterX(-1); // how a picture without a record is marked
    none.setDotsPerMeterY(-1);
    standard.setDotsPerMeterX(velmora::engine::kUnrecordedDotsPerMetre);
    standard.setDotsPerMeterY(velmora::engine::kUnrecordedDotsPerMetre);
    ModelGCodeParams params = rowParams(3, 1);
    params.dotsPerMM = 10;
    QTemporaryDir a, b;
    ASSERT_TRUE(runGenerator(grid, none, params, a.path()).success);
    ASSERT_TRUE(runGenerator(grid, standard, params, b.path()).success);
    for (const QString &name : QDir(b.path()).entryList(QDir::Files))
        EXPECT_EQ(readFile(a.filePath(name)), readFile(b.filePath(name))) << name.toStdString();
    EXPECT_EQ(QDir(a.path()).entryList(QDir::Files), QDir(b.path()).entryList(QDir::Files));
}

// An allocation that fails during the run, on any of its threads, ends it with the memory
// failure; the files it had begun are gone, none under its final name.
TEST(GCodeGeneratorThread, RunBeyondTheAddressSpaceFailsWithoutCutFiles) {
    if (test::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit would leave";
    QTemporaryDir dir;
    const TextureGrid grid = flatSquareGrid();
    // Every pixel a point of the surface, the grays spread over all layers: hundreds of MB of text.
    const QImage texture = diagonalGrays(2048);
    ModelGCodeParams params;
    params.outputMode = 0;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        test::runWithLittleRoom(rlim_t{32} << 20, ThreadTeam::threadCount() + 1, dir.path().toStdString(),
                                [&](std::string &text) {
                                    const RunResult r = runGenerator(grid, texture, params, dir.path());
                                    text = r.text.toStdString();
                                    return r.success;
                                }),
        ::testing::ExitedWithCode(1), "Memory allocation failed");
}
