// Tests of the model wrapper: load, unwrap, grid and their failures.
#include "engine/objz_model_wrapper.h"

#include "atlas/atlas.h"
#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine/uv/model_uv_atlas.h"
#include "engine/uv/uv_atlas.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "engine_test_util.h"
#include "surface_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using easy3d::ObjzModelWrapper;
using velmora::engine::ModelGCodeParams;
using velmora::engine::PixelRule;

namespace {

constexpr int kWaitMs = 120000;

QString dataFile(const char *name) {
    return QStringLiteral(TEST_DATA_DIR "/") + name;
}

// The first emission of a spy's signal, waiting for it when it has not come yet.
QList<QVariant> first(QSignalSpy &spy) {
    if (spy.isEmpty()) spy.wait(kWaitMs);
    if (spy.isEmpty()) {
        ADD_FAILURE() << "signal did not come";
        return {false, QString()};
    }
    return spy.at(0);
}

// A wrapper with a loaded model.
std::unique_ptr<ObjzModelWrapper> loaded(const QString &path) {
    auto w = std::make_unique<ObjzModelWrapper>();
    QSignalSpy done(w.get(), &ObjzModelWrapper::loadFinished);
    w->loadAsync(path);
    const QList<QVariant> r = first(done);
    EXPECT_TRUE(r.at(0).toBool()) << r.at(1).toString().toStdString();
    return w;
}

// A wrapper with a copy of uv_cube.obj named `name` in `dir` loaded, exporting into dir/UVModels.
std::unique_ptr<ObjzModelWrapper> loadedCubeCopy(const QTemporaryDir &dir, const QString &name) {
    const QString model = dir.filePath(name);
    EXPECT_TRUE(QFile::copy(dataFile("uv_cube.obj"), model));
    auto w = loaded(model);
    w->uvModelsDir = dir.filePath("UVModels");
    return w;
}

QImage solid(int side, QRgb colour) {
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

} // namespace

TEST(ObjzModelWrapper, BaseNames) {
    EXPECT_EQ(ObjzModelWrapper::baseNameOf("C:/models/cup.final.obj"), QString("cup.final"));
    EXPECT_EQ(ObjzModelWrapper::baseNameOf("D:\\x\\chair.OBJ"), QString("chair"));
    EXPECT_EQ(ObjzModelWrapper::baseNameOf("/tmp/a.b/noext"), QString("noext"));
}

TEST(ObjzModelWrapper, LoadReportsSuccessFailureAndCancel) {
    {
        ObjzModelWrapper w;
        QSignalSpy done(&w, &ObjzModelWrapper::loadFinished);
        w.loadAsync(dataFile("no_such_model.obj"));
        const QList<QVariant> r = first(done);
        EXPECT_FALSE(r.at(0).toBool());
        EXPECT_TRUE(r.at(1).toString().startsWith("File not found")) << r.at(1).toString().toStdString();
        EXPECT_FALSE(w.isLoaded());
    }
    {
        ObjzModelWrapper w;
        QSignalSpy done(&w, &ObjzModelWrapper::loadFinished);
        w.loadAsync(dataFile("uv_quad.obj"));
        w.loadAsync(dataFile("uv_cube.obj")); // only logged: a load is under way
        EXPECT_EQ(w.modelPath, dataFile("uv_quad.obj"));
        w.cancel();
        const QList<QVariant> r = first(done);
        EXPECT_FALSE(r.at(0).toBool());
        EXPECT_EQ(r.at(1).toString(), QString::fromUtf8("已取消"));

        QSignalSpy atlas(&w, &ObjzModelWrapper::atlasFinished);
        w.generateAtlasAsync(64);
        ASSERT_EQ(atlas.size(), 1);
        EXPECT_EQ(atlas.at(0).at(1).toString(), QString("No model loaded"));
    }
    auto w = loaded(dataFile("uv_quad.obj"));
    EXPECT_TRUE(w->isLoaded());
    QSignalSpy gcode(w.get(), &ObjzModelWrapper::gCodeFinished);
    QTemporaryDir out; // a refused request writes nothing; one that did would write it here
    w->generateGCodeAsync(rowParams(2, 0, false), out.path());
    ASSERT_EQ(gcode.size(), 1);
    EXPECT_EQ(gcode.at(0).at(1).toString(), QString("Atlas not ready"));
}

TEST(ObjzModelWrapper, OriginalUvFollowsTheModelsOwnTextureCoordinates) {
    auto w = loaded(dataFile("uv_quad.obj"));
    // As painted: the top-left quarter black. The main window mirrors a texture file vertically.
    QImage painted = solid(20, qRgb(255, 255, 255));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            painted.setPixel(x, y, qRgb(0, 0, 0));
    w->texture = painted.mirrored(false, true);
    velmora::engine::setExternalTexture(&w->texture);
    // Twice at once: the grid of the first is built on another thread from the atlas the second
    // replaces, so the second waits for it.
    w->useOriginalUV();
    w->useOriginalUV();
    ASSERT_TRUE(velmora::engine::isAtlasReady());
    EXPECT_FALSE(w->grid().empty());
    EXPECT_EQ(velmora::engine::atlasWidth(), 20u);
    EXPECT_EQ(w->gridPixelRule(), PixelRule::ModelUV);

    QTemporaryDir out;
    QSignalSpy done(w.get(), &ObjzModelWrapper::gCodeFinished);
    w->generateGCodeAsync(rowParams(2, 0, false), out.path());
    const QList<QVariant> r = first(done);
    ASSERT_TRUE(r.at(0).toBool()) << r.at(1).toString().toStdString();

    // The quad lies at X = 10 u and Y = 10 v of the file's coordinates, v = 1 at the image top.
    EXPECT_EQ(layerMoves(out.filePath("layer_00.cnc")).size(), 400u);
    const std::vector<Move> dark = layerMoves(out.filePath("layer_01.cnc"));
    EXPECT_EQ(dark.size(), 100u);
    for (const Move &p : dark)
        ASSERT_TRUE(p.x < 5 && p.y > 5) << p.x << "," << p.y;
}

// The window shows why the model's own coordinates could not become the atlas.
TEST(ObjzModelWrapper, OriginalUvWithoutAModelLeavesItsReason) {
    velmora::engine::destroyModel();
    EXPECT_FALSE(velmora::engine::buildAtlasFromModelUV());
    EXPECT_EQ(velmora::engine::engineErrorText(), "No model data");
}

namespace {

// Twice the area of triangle abc in space.
double area2(const Move &a, const Move &b, const Move &c) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

bool onTriangle(const Move &p, const Move &a, const Move &b, const Move &c) {
    return area2(p, a, b) + area2(p, b, c) + area2(p, c, a) <= area2(a, b, c) + 1e-4;
}

Move positionOf(uint32_t index) {
    const auto &v = velmora::engine::atlasVertices()[index];
    return {v.position[0], v.position[1], v.position[2]};
}

} // namespace

TEST(ObjzModelWrapper, UnwrapExportsAndAChartPaintedOverItsPictureLandsOnItsTriangles) {
    QTemporaryDir tmp;
    auto w = loadedCubeCopy(tmp, "a.b.obj");

    QSignalSpy atlas(w.get(), &ObjzModelWrapper::atlasFinished);
    QSignalSpy progress(w.get(), &ObjzModelWrapper::atlasProgress);
    w->generateAtlasAsync(128);
    QList<QVariant> r = first(atlas);
    ASSERT_TRUE(r.at(0).toBool()) << r.at(1).toString().toStdString();
    // Progress only grows, and is complete when the end is reported.
    ASSERT_FALSE(progress.isEmpty());
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress.at(i - 1).at(0).toInt(), progress.at(i).at(0).toInt());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    const QString folder = tmp.filePath("UVModels/a.b");
    EXPECT_EQ(w->uvObjPath, folder + "/a.b_UV.obj");
    EXPECT_EQ(w->uvPngPath, folder + "/a.b_UV.png");
    EXPECT_TRUE(QFile::exists(folder + "/a.b_UV.mtl"));
    EXPECT_EQ(w->gridPixelRule(), PixelRule::ChartImage);
    EXPECT_FALSE(w->grid().empty());

    // The picture handed over in memory is the exported file as the main window reads it.
    QImage chartPicture(w->uvPngPath);
    ASSERT_FALSE(chartPicture.isNull());
    const QImage handedOver = w->takeChartPicture();
    EXPECT_EQ(handedOver, chartPicture.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true));
    EXPECT_TRUE(w->takeChartPicture().isNull());

    // Paint chart 0 black over the exported picture, everything else white; read it back as the
    // main window reads a texture file.
    const QRgb chart0 = qRgb(136, 124, 159);
    QImage painted = chartPicture.convertToFormat(QImage::Format_RGB32);
    int chart0Pixels = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x) {
            const bool mine = painted.pixel(x, y) == chart0;
            chart0Pixels += mine;
            painted.setPixel(x, y, mine ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    ASSERT_GT(chart0Pixels, 20);
    const QString paintedFile = tmp.filePath("painted.png");
    ASSERT_TRUE(painted.save(paintedFile));
    w->texture = QImage(paintedFile).convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);

    QTemporaryDir out;
    QSignalSpy done(w.get(), &ObjzModelWrapper::gCodeFinished);
    w->generateGCodeAsync(rowParams(2, 0, false), out.path());
    r = first(done);
    ASSERT_TRUE(r.at(0).toBool()) << r.at(1).toString().toStdString();

    // Triangles of chart 0 (mesh 0, chart 0 of the atlas).
    const velmora::atlas::Atlas *a = velmora::engine::currentAtlas();
    ASSERT_NE(a, nullptr);
    const auto &faces = a->output().meshes.at(0).chartArray.at(0).faceArray;
    const auto &idx = velmora::engine::atlasIndices();
    const std::vector<Move> dark = layerMoves(out.filePath("layer_01.cnc"));
    EXPECT_GE(static_cast<int>(dark.size()), chart0Pixels / 2);
    for (const Move &p : dark) {
        bool found = false;
        for (uint32_t f : faces)
            found = found || onTriangle(p, positionOf(idx[3 * f]), positionOf(idx[3 * f + 1]),
                                        positionOf(idx[3 * f + 2]));
        ASSERT_TRUE(found) << "black pixel off chart 0 at " << p.x << "," << p.y << "," << p.z;
    }

    // An export folder that cannot be made fails the unwrapping and keeps the earlier paths.
    QFile blocker(tmp.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w->uvModelsDir = tmp.filePath("blocker/UVModels");
    QSignalSpy again(w.get(), &ObjzModelWrapper::atlasFinished);
    w->generateAtlasAsync(64);
    r = first(again);
    EXPECT_FALSE(r.at(0).toBool());
    EXPECT_TRUE(r.at(1).toString().startsWith("Cannot create the export folder"))
        << r.at(1).toString().toStdString();
    EXPECT_EQ(w->uvObjPath, folder + "/a.b_UV.obj");
    EXPECT_EQ(w->uvPngPath, folder + "/a.b_UV.png");

    // A file that cannot be written fails it as well.
    w->uvModelsDir = tmp.filePath("UVModels2");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("UVModels2/a.b/a.b_UV.png")));
    QSignalSpy third(w.get(), &ObjzModelWrapper::atlasFinished);
    w->generateAtlasAsync(64);
    r = first(third);
    EXPECT_FALSE(r.at(0).toBool());
    EXPECT_TRUE(r.at(1).toString().contains("a.b_UV.png")) << r.at(1).toString().toStdString();
    EXPECT_EQ(w->uvPngPath, folder + "/a.b_UV.png");
}

TEST(ObjzModelWrapper, UnwrapCancelledByCancelOrByOriginalUv) {
    auto w = loaded(dataFile("uv_cube.obj"));
    QSignalSpy atlas(w.get(), &ObjzModelWrapper::atlasFinished);
    w->generateAtlasAsync(64);
    w->cancel();
    QList<QVariant> r = first(atlas);
    EXPECT_FALSE(r.at(0).toBool());
    EXPECT_EQ(r.at(1).toString(), QString("Cancelled"));

    // Taking the model's own coordinates while an unwrapping is polled ends that unwrapping.
    QSignalSpy second(w.get(), &ObjzModelWrapper::atlasFinished);
    w->generateAtlasAsync(64);
    w->useOriginalUV();
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.at(0).at(1).toString(), QString("Cancelled"));
    EXPECT_FALSE(w->isGeneratingAtlas());
    EXPECT_TRUE(velmora::engine::isAtlasReady());
    EXPECT_EQ(w->gridPixelRule(), PixelRule::ModelUV);
}

// The grid build and exports after an unwrapping stop on Cancel, and on the wrapper's end, without
// leaving a half-written file or an atlas without its grid.
TEST(ObjzModelWrapper, UnwrapStoppedDuringItsExports) {
    QTemporaryDir tmp;
    auto w = loadedCubeCopy(tmp, "cube.obj");
    QSignalSpy atlas(w.get(), &ObjzModelWrapper::atlasFinished);
    // Cancelled as soon as the exports start: the atlas is ready, its grid and files are not.
    auto exporting = [](int percent) { return percent >= 50 && velmora::engine::isAtlasReady(); };
    QObject::connect(w.get(), &ObjzModelWrapper::atlasProgress, w.get(), [&](int percent) {
        if (exporting(percent)) w->cancel();
    });
    w->generateAtlasAsync(2048);
    const QList<QVariant> r = first(atlas);
    EXPECT_FALSE(r.at(0).toBool());
    EXPECT_EQ(r.at(1).toString(), QString("Cancelled"));
    EXPECT_FALSE(velmora::engine::isAtlasReady());
    EXPECT_TRUE(w->grid().empty());
    EXPECT_TRUE(w->uvObjPath.isEmpty());
    EXPECT_TRUE(w->takeChartPicture().isNull());
    // Whatever was written is whole: a picture that is there reads.
    const QString png = tmp.filePath("UVModels/cube/cube_UV.png");
    EXPECT_TRUE(!QFile::exists(png) || !QImage(png).isNull());

    // Destroyed while it exports: it waits for the work and the next wrapper unwraps as usual.
    QObject::disconnect(w.get(), &ObjzModelWrapper::atlasProgress, nullptr, nullptr);
    QObject::connect(w.get(), &ObjzModelWrapper::atlasProgress, w.get(), [&](int percent) {
        if (exporting(percent) && w) w.release()->deleteLater();
    });
    QPointer<ObjzModelWrapper> gone(w.get());
    w->generateAtlasAsync(2048);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, kWaitMs));
    auto next = loaded(tmp.filePath("cube.obj"));
    next->uvModelsDir = tmp.filePath("UVModels");
    QSignalSpy again(next.get(), &ObjzModelWrapper::atlasFinished);
    next->generateAtlasAsync(64);
    EXPECT_TRUE(first(again).at(0).toBool());
}

TEST(ObjzModelWrapper, GeneratorIsReplacedCancelledAndWaitedFor) {
    auto w = loaded(dataFile("uv_quad.obj"));
    velmora::engine::setExternalTexture(nullptr);
    w->useOriginalUV();
    w->texture = solid(768, qRgb(40, 40, 40));
    ModelGCodeParams params = rowParams(8, 0, false);
    params.angleAdd = 45;

    // A second request cancels and deletes the first; only the second reports.
    QTemporaryDir one, two;
    QSignalSpy done(w.get(), &ObjzModelWrapper::gCodeFinished);
    w->generateGCodeAsync(params, one.path());
    QPointer<easy3d::GCodeGeneratorThread> firstGenerator = w->generator();
    w->generateGCodeAsync(params, two.path());
    EXPECT_TRUE(firstGenerator.isNull());
    QList<QVariant> r = first(done);
    EXPECT_TRUE(r.at(0).toBool()) << r.at(1).toString().toStdString();
    EXPECT_TRUE(QFile::exists(two.filePath("layer_00.cnc")));

    // cancelGCode
    QTemporaryDir three;
    QSignalSpy cancelled(w.get(), &ObjzModelWrapper::gCodeFinished);
    w->generateGCodeAsync(params, three.path());
    w->cancelGCode();
    r = first(cancelled);
    EXPECT_FALSE(r.at(0).toBool());
    EXPECT_EQ(r.at(1).toString(), QString::fromUtf8("路径生成已取消"));

    // Deleting the wrapper waits for a running generator.
    QTemporaryDir four;
    w->generateGCodeAsync(params, four.path());
    QPointer<easy3d::GCodeGeneratorThread> running = w->generator();
    ASSERT_FALSE(running.isNull());
    w.reset();
    EXPECT_TRUE(running.isNull());
}

// A grid of 16384 cells a side takes over 3 GiB (a count and an offset per cell); 32 MiB beside it
// hold the small model's atlas and everything else. A failed build on the grid thread, and the
// one Generate does on the calling thread, report the memory failure; nothing ends the program.
TEST(ObjzModelWrapper, GridBeyondTheAddressSpaceFailsWithItsReason) {
    if (velmora::engine::test::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space";
    QTemporaryDir out;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(velmora::engine::test::runWithLittleRoom(
                    rlim_t{32} << 20, 1, out.path().toStdString(),
                    [&](std::string &text) {
                        auto w = loaded(dataFile("uv_quad.obj"));
                        w->gridSize = 16384;
                        w->texture = solid(20, qRgb(0, 0, 0));
                        w->useOriginalUV(); // its grid on its own thread
                        const QString grid = w->gridFailure();
                        QSignalSpy done(w.get(), &ObjzModelWrapper::gCodeFinished);
                        w->generateGCodeAsync(rowParams(2, 0, false), out.path());
                        const QList<QVariant> r = first(done);
                        text = (grid + " / " + r.at(1).toString()).toStdString();
                        return w->grid().empty() ? r.at(0).toBool() : true;
                    }),
                ::testing::ExitedWithCode(1), "Memory allocation failed / Memory allocation failed");
}

// The same grid after an unwrapping: its work ends the request with the memory failure, leaves
// nothing in the export folder, and the model stays.
TEST(ObjzModelWrapper, UnwrapWorkBeyondTheAddressSpaceFailsWithItsReason) {
    if (velmora::engine::test::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space";
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("UVModels")));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Room for the cube's unwrapping on the atlas's threads, not for the grid.
    const int threads = static_cast<int>(std::thread::hardware_concurrency()) + 2;
    EXPECT_EXIT(velmora::engine::test::runWithLittleRoom(
                    rlim_t{64} << 20, threads, tmp.filePath("UVModels").toStdString(),
                    [&](std::string &text) {
                        auto w = loadedCubeCopy(tmp, "cube.obj");
                        w->gridSize = 16384;
                        QSignalSpy atlas(w.get(), &ObjzModelWrapper::atlasFinished);
                        QSignalSpy progress(w.get(), &ObjzModelWrapper::atlasProgress);
                        w->generateAtlasAsync(64);
                        const QList<QVariant> r = first(atlas);
                        const bool unwrapped = !progress.isEmpty() && progress.last().at(0).toInt() >= 50;
                        text =
                            (r.at(1).toString() + (unwrapped ? " after the unwrapping" : "")).toStdString();
                        return r.at(0).toBool() || !w->isLoaded() || velmora::engine::isAtlasReady();
                    }),
                ::testing::ExitedWithCode(1), "Memory allocation failed after the unwrapping");
}
