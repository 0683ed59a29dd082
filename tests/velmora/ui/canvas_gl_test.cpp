// Runs under Xvfb with Mesa: the canvas really draws, picks and frees what it made in OpenGL.
#include "canvas_test_support.h"
#include "image_widget.h"
#include "main_window.h"
#include "startup.h"
#include "ui_test_support.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh_io.h"
#include "view3d/texture.h"

#include <QDir>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using easy3d::vec3;

// Each test gets a fresh 400 by 300 canvas, shown on screen with one frame already drawn. In the
// run with MESA_GL_VERSION_OVERRIDE set, these tests skip, because that run checks only the
// failure path at the end of the file.
class CanvasGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE"))
            GTEST_SKIP() << "run for the failure case only";
        velmora::initResources();
        canvas = std::make_unique<PaintCanvas>();
        canvas->resize(400, 300);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        // isReady is asserted only after a frame has been drawn; if it fails, the message printed
        // is the canvas's own initialization error.
        ASSERT_TRUE(waitForFrame()) << "no frame drawn";
        ASSERT_TRUE(canvas->isReady()) << canvas->initializationError().toStdString();
    }

    // Waits for the next finished frame; waits for painting only, never judges its speed.
    bool waitForFrame() {
        // The spy is made before update(), so a drawFinished emitted during update() is counted.
        // The count check covers that case before waiting up to 5 s for a later frame.
        QSignalSpy spy(canvas.get(), &PaintCanvas::drawFinished);
        canvas->update();
        return spy.count() > 0 || spy.wait(5000);
    }

    QImage frame() {
        waitForFrame();
        // grabFramebuffer returns the image in device pixels. Tests that read it at widget
        // coordinates therefore scale those coordinates by dpiScaling first.
        return canvas->grabFramebuffer();
    }

    void saveArtifact(const QImage &image, const char *name) {
        QDir().mkpath(ARTIFACT_DIR);
        // Images go to ARTIFACT_DIR under fixed names, so a later run of the same test overwrites
        // them.
        EXPECT_TRUE(image.save(QStringLiteral(ARTIFACT_DIR "/") + name));
    }

    // Each channel must be above 245, so pixels a few levels below pure white still count as
    // background.
    static bool isWhite(QColor c) { return c.red() > 245 && c.green() > 245 && c.blue() > 245; }

    // Counts pixels of the given dominant colour channel (0 red, 1 green, 2 blue) in a region.
    static int countDominant(const QImage &image, const QRect &region, int channel) {
        int n = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int v[3] = {c.red(), c.green(), c.blue()};
                // A pixel counts when its chosen channel is above 100 and beats each other channel
                // by more than 60. With channel 0, (200, 120, 90) counts because 200 > 180 and 200
                // > 150. Any gray such as (180, 180, 180) never counts.
                if (v[channel] > 100 && v[channel] > v[(channel + 1) % 3] + 60 &&
                    v[channel] > v[(channel + 2) % 3] + 60)
                    ++n;
            }
        return n;
    }

    std::unique_ptr<PaintCanvas> canvas;
};

TEST_F(CanvasGlTest, StartsWhiteWithTheCornerAxesInTheLowerLeftSquare) {
    canvas->setViewPreset(6); // all three axes seen from the side
    const QImage image = frame();
    saveArtifact(image, "canvas_empty_corner_axes.png");
    // This is the side of the corner-axes square in device pixels: 100 widget pixels, so 200 at a
    // dpiScaling of 2.
    const int s = int(100 * canvas->dpiScaling());
    EXPECT_TRUE(isWhite(image.pixelColor(image.width() / 2, image.height() / 2)));
    EXPECT_TRUE(isWhite(image.pixelColor(image.width() - 3, 3)));
    // The square runs from height - s down to the bottom row and from column 0 to column s - 1.
    const QRect corner(0, image.height() - s, s, s);
    EXPECT_GT(countDominant(image, corner, 0), 20) << "red x axis";
    EXPECT_GT(countDominant(image, corner, 1), 20) << "green y axis";
    EXPECT_GT(countDominant(image, corner, 2), 20) << "blue z axis";
    // Nothing of the axes outside their square.
    const QRect outside(s + 2, 0, image.width() - s - 2, image.height());
    // Outside the square, and two pixels clear of its edge, there must be no strongly red, green
    // or blue pixel at all.
    EXPECT_EQ(countDominant(image, outside, 0) + countDominant(image, outside, 1) +
                  countDominant(image, outside, 2),
              0);
}

TEST_F(CanvasGlTest, ShowsACubeFittedAtPresetFourAndPicksItsTopFace) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    // The uniform gray faces let the centre pixel show whether any tint was added.
    cube->renderer()->get_triangles_drawable("faces")->set_uniform_coloring(
        easy3d::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    cube->renderer()->get_lines_drawable("edges")->set_visible(true);
    canvas->fitScreen(cube);
    // The checks below assume that preset 4 looks down on the cube's top face, as the message on
    // the z check says.
    canvas->setViewPreset(4);
    const QImage image = frame();
    saveArtifact(image, "canvas_cube_preset4.png");

    const QPoint centre(canvas->width() / 2, canvas->height() / 2);
    // The widget-space centre is scaled to device pixels because the image is in device pixels.
    const QColor c =
        image.pixelColor(int(centre.x() * canvas->dpiScaling()), int(centre.y() * canvas->dpiScaling()));
    EXPECT_FALSE(isWhite(c));
    // Red within 12 of blue means the pixel is gray, not tinted.
    EXPECT_NEAR(c.red(), c.blue(), 12) << "gray, not tinted";
    EXPECT_TRUE(isWhite(image.pixelColor(image.width() - 3, 3)));

    bool found = false;
    // pointUnderPixel takes widget coordinates, unlike the image reads, and reports through found
    // whether a surface was hit.
    const vec3 p = canvas->pointUnderPixel(centre, found);
    ASSERT_TRUE(found);
    EXPECT_NEAR(p.z(), 1.0f, 0.02f) << "the top face, seen from above";
    EXPECT_NEAR(p.x(), 0.0f, 0.05f);
    EXPECT_NEAR(p.y(), 0.0f, 0.05f);

    canvas->pointUnderPixel(QPoint(canvas->width() - 2, 2), found);
    EXPECT_FALSE(found) << "background";
    // A point 5 pixels past the right edge must also report no hit.
    canvas->pointUnderPixel(QPoint(canvas->width() + 5, 2), found);
    EXPECT_FALSE(found) << "outside the widget";
}

TEST_F(CanvasGlTest, ShiftClickSetsThePivotOnTheSurfaceOrAtTheSceneCentre) {
    // The box spans (0,0,0) to (2,2,2), so its top face lies at z = 2 and its centre at (1,1,1);
    // the two pivot checks use these values.
    easy3d::SurfaceMesh *cube = makeBox(vec3(0, 0, 0), vec3(2, 2, 2));
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    canvas->setViewPreset(4);
    waitForFrame();
    // Clicking 10 pixels right of the centre puts the picked point at x above 1, the box centre's
    // x.
    const QPoint onCube(canvas->width() / 2 + 10, canvas->height() / 2);
    sendMouse(canvas.get(), QEvent::MouseButtonPress, onCube, Qt::LeftButton, Qt::LeftButton,
              Qt::ShiftModifier);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, onCube, Qt::LeftButton, Qt::NoButton,
              Qt::ShiftModifier);
    // A Shift-click on the surface sets the pivot to the picked point, so z is near 2 and x is
    // greater than 1.
    const vec3 pivot = canvas->camera()->pivot_point_v();
    EXPECT_NEAR(pivot.z(), 2.0f, 0.02f);
    EXPECT_GT(pivot.x(), 1.0f) << "right of the centre";

    const QPoint background(2, 2);
    sendMouse(canvas.get(), QEvent::MouseButtonPress, background, Qt::LeftButton, Qt::LeftButton,
              Qt::ShiftModifier);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, background, Qt::LeftButton, Qt::NoButton,
              Qt::ShiftModifier);
    // A Shift-click on the background resets the pivot to the scene centre (1,1,1), within 1e-4.
    EXPECT_LT((canvas->camera()->pivot_point_v() - vec3(1, 1, 1)).length(), 1e-4f);
}

TEST_F(CanvasGlTest, ThePivotIndicatorShowsWhileTheButtonIsHeld) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    cube->renderer()->get_triangles_drawable("faces")->set_uniform_coloring(
        easy3d::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    canvas->fitScreen(cube);
    canvas->setViewPreset(6);
    const int s = int(100 * canvas->dpiScaling());
    // This counts strongly coloured pixels outside the corner-axes square. The gray cube adds
    // none, so any count comes from the pivot indicator.
    auto colouredOutsideCorner = [&](const QImage &image) {
        const QRect outside(s + 2, 0, image.width() - s - 2, image.height());
        return countDominant(image, outside, 0) + countDominant(image, outside, 1) +
               countDominant(image, outside, 2);
    };
    EXPECT_EQ(colouredOutsideCorner(frame()), 0);
    const QPoint centre(canvas->width() / 2, canvas->height() / 2);
    // The button is pressed but not released, so the next frame is drawn while it is held.
    sendMouse(canvas.get(), QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    const QImage held = frame();
    saveArtifact(held, "canvas_pivot_indicator.png");
    EXPECT_GT(colouredOutsideCorner(held), 100) << "three coloured circles about the pivot";
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    // After the release, the indicator is gone again.
    EXPECT_EQ(colouredOutsideCorner(frame()), 0);
}

TEST_F(CanvasGlTest, ZClickMovesTowardsThePointAndZRightClickShowsTheScene) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    canvas->setViewPreset(4);
    waitForFrame();
    // The camera's distance to (0,0,1), the centre of the top face, is the baseline for the
    // zoom-in.
    const float before = (canvas->camera()->position_v() - vec3(0, 0, 1)).length();
    // Z is held through both clicks and released only after the right click.
    sendKey(canvas.get(), Qt::Key_Z);
    const QPoint centre(canvas->width() / 2, canvas->height() / 2);
    sendMouse(canvas.get(), QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    // The move is animated: the camera is interpolating right after the release, and QTRY waits up
    // to 10 s for it to settle.
    EXPECT_TRUE(canvas->camera()->is_interpolating());
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->camera()->is_interpolating(), 10000);
    EXPECT_LT((canvas->camera()->position_v() - vec3(0, 0, 1)).length(), 0.5f * before);

    // With Z still held, a right click zooms out to show the scene. The camera's distance to the
    // origin must come back to more than 0.9 of the earlier distance to (0,0,1).
    sendMouse(canvas.get(), QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);
    releaseKey(canvas.get(), Qt::Key_Z);
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->camera()->is_interpolating(), 10000);
    EXPECT_GT((canvas->camera()->position_v() - vec3(0, 0, 0)).length(), 0.9f * before);
}

TEST_F(CanvasGlTest, ControlDragDrawsARubberBandAndZoomsToTheRegion) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    canvas->setViewPreset(4);
    waitForFrame();
    // The distance to the scene centre before the zoom is the baseline for the "closer" check.
    const float before = (canvas->camera()->position_v() - canvas->camera()->scene_center_v()).length();
    // This is a 100 by 100 region in widget pixels, centred on x = 200, the middle of the
    // 400-pixel-wide view.
    const QPoint from(150, 100), to(250, 200);
    sendMouse(canvas.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
              Qt::ControlModifier);
    // Moving with the left button held and Control pressed draws the rubber band; nothing is
    // zoomed until the release.
    sendMouse(canvas.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    const QImage band = frame();
    saveArtifact(band, "canvas_rubber_band.png");
    const float s = canvas->dpiScaling();
    // The strip is 3 device-pixel rows starting one row above the band's top edge and 100 widget
    // pixels wide. More than 50 of its pixels must be blue-dominant.
    EXPECT_GT(countDominant(band, QRect(int(from.x() * s), int(from.y() * s) - 1, int(100 * s), 3), 2), 50)
        << "the band's blue top edge";
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
              Qt::ControlModifier);
    const float after = (canvas->camera()->position_v() - canvas->camera()->scene_center_v()).length();
    // After the release, the camera must be at least 20 percent closer to the scene centre.
    EXPECT_LT(after, 0.8f * before);
    EXPECT_TRUE(easy3d::is_finite(canvas->camera()->position_v()));
    saveArtifact(frame(), "canvas_region_zoomed.png");
    // frame() in the line above has already drawn a new frame, so this grab shows the view after
    // the release; the same strip must hold no blue at all.
    EXPECT_EQ(countDominant(canvas->grabFramebuffer(),
                            QRect(int(from.x() * s), int(from.y() * s) - 1, int(100 * s), 3), 2),
              0)
        << "the band is gone after the release";
}

// On a round model the region is fitted at the depth of the surface under it, not at the scene
// centre's: the surface at the region's top edge ends at the view's top edge, and the camera stays
// outside the globe (radius 20 mm about the origin).
TEST_F(CanvasGlTest, RegionZoomOnARoundModelFitsTheSurfaceUnderTheRegion) {
    easy3d::SurfaceMesh *globe = easy3d::SurfaceMeshIO::load(SAMPLES_DIR "/models/globe.obj");
    ASSERT_NE(globe, nullptr);
    canvas->addModel(globe);
    canvas->fitScreen(globe);
    canvas->setViewPreset(4);
    waitForFrame();
    const QPoint from(150, 100), to(250, 200);
    bool found = false;
    // This picks the middle of the region's top edge, at (200, 100) in widget pixels, before the
    // zoom moves the camera.
    const vec3 topEdge = canvas->pointUnderPixel(QPoint(200, 100), found);
    ASSERT_TRUE(found);
    sendMouse(canvas.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
              Qt::ControlModifier);
    sendMouse(canvas.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
              Qt::ControlModifier);
    saveArtifact(frame(), "canvas_region_zoomed_globe.png");
    // The camera must end up outside the 20 mm sphere.
    EXPECT_GT(canvas->camera()->position_v().length(), 20.0f);
    // The square is a third of the view's height: its top edge goes to the view's top edge (the
    // sphere curving away brings it a little inside).
    const vec3 projected = canvas->camera()->project(topEdge);
    // The region's centre x equals the view's centre x, so the picked point should stay near x =
    // 200 on screen.
    EXPECT_NEAR(projected.x(), 200.0f, 10.0f);
    EXPECT_GT(projected.y(), -5.0f);
    EXPECT_LT(projected.y(), 40.0f);
}

TEST_F(CanvasGlTest, ATextureGoesWithItsModel) {
    // The texture is made in the canvas's context, so its id is a name that glIsTexture in that
    // same context can check later.
    canvas->makeCurrent();
    // This is a 64 by 64 RGBA image; the loop sets every pixel to opaque red.
    std::vector<unsigned char> pixels(64 * 64 * 4, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = 255, pixels[i + 3] = 255; // red
    std::shared_ptr<easy3d::Texture> texture =
        easy3d::Texture::create(pixels.data(), 64, 64, 4, easy3d::Texture::REPEAT, easy3d::Texture::LINEAR);
    ASSERT_TRUE(texture);
    const GLuint id = texture->id();
    easy3d::SurfaceMesh *mesh = easy3d::SurfaceMeshIO::load(SAMPLES_DIR "/models/cube.obj");
    ASSERT_NE(mesh, nullptr);
    // Texture coloring below reads the per-halfedge "h:texcoord" property, so cube.obj must
    // provide it.
    ASSERT_TRUE(mesh->get_halfedge_property<easy3d::vec2>("h:texcoord"));
    canvas->doneCurrent();
    canvas->addModel(mesh);
    mesh->renderer()->get_triangles_drawable("faces")->set_texture_coloring(easy3d::State::HALFEDGE,
                                                                            "h:texcoord", texture);
    // After the reset, only the drawable's reference keeps the texture alive; the weak_ptr watches
    // for it to go.
    std::weak_ptr<easy3d::Texture> watch = texture;
    texture.reset();
    canvas->fitScreen(mesh);
    canvas->setViewPreset(6);
    const QImage image = frame();
    saveArtifact(image, "canvas_textured_cube.png");
    EXPECT_GT(countDominant(image, QRect(0, 0, image.width(), image.height()), 0), 1000)
        << "red texture on screen";
    // The texture must survive for as long as its model is in the scene.
    ASSERT_FALSE(watch.expired());

    // Deleting the model must drop the last reference to the texture and free its GL name.
    // glIsTexture asks the current context, so the canvas context is made current before the
    // check.
    canvas->deleteModel(mesh);
    EXPECT_TRUE(watch.expired());
    canvas->makeCurrent();
    EXPECT_FALSE(QOpenGLContext::currentContext()->functions()->glIsTexture(id));
    canvas->doneCurrent();
}

TEST_F(CanvasGlTest, BuffersAreUploadedOncePerChangeNotPerFrame) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    frame();
    easy3d::TrianglesDrawable *faces = cube->renderer()->get_triangles_drawable("faces");
    // This is the upload count after the first frame, which must be above zero.
    const std::size_t uploads = faces->upload_count();
    EXPECT_GT(uploads, 0u);
    for (int i = 0; i < 3; ++i) {
        // Three drag rotations, each followed by a drawn frame, change only the camera, so the
        // upload count must not move.
        sendDrag(canvas.get(), QPoint(200, 150), QPoint(230, 160), Qt::LeftButton);
        frame();
    }
    EXPECT_EQ(faces->upload_count(), uploads);
    // set_update marks the drawable as changed, so the next frame uploads it again.
    faces->set_update();
    frame();
    EXPECT_GT(faces->upload_count(), uploads);
}

TEST_F(CanvasGlTest, DegenerateScenesGiveNoNaNCamera) {
    // Picking and zooming on an empty scene.
    bool found = true;
    canvas->pointUnderPixel(QPoint(200, 150), found);
    EXPECT_FALSE(found);
    sendWheel(canvas.get(), QPoint(200, 150), 120);
    sendDrag(canvas.get(), QPoint(100, 100), QPoint(100, 100), Qt::LeftButton, Qt::ControlModifier, 1);
    EXPECT_TRUE(easy3d::is_finite(canvas->camera()->position_v()));

    // Every point on one line.
    auto *line = new easy3d::SurfaceMesh("line");
    // Three collinear points make one zero-area triangle, so the bounding box has no extent in y
    // or z.
    line->add_vertex(vec3(0, 0, 0));
    line->add_vertex(vec3(1, 0, 0));
    line->add_vertex(vec3(2, 0, 0));
    line->add_triangle(0, 1, 2);
    canvas->addModel(line);
    canvas->fitScreen(line);
    // For each of presets 0 to 6, a wheel zoom, a rotation, a region zoom and a pick are run, and
    // the camera's position and view direction must stay finite.
    for (int p = 0; p <= 6; ++p) {
        canvas->setViewPreset(p);
        sendWheel(canvas.get(), QPoint(200, 150), -120);
        sendDrag(canvas.get(), QPoint(200, 150), QPoint(260, 190), Qt::LeftButton);
        sendDrag(canvas.get(), QPoint(120, 100), QPoint(220, 180), Qt::LeftButton, Qt::ControlModifier);
        canvas->pointUnderPixel(QPoint(200, 150), found);
        EXPECT_TRUE(easy3d::is_finite(canvas->camera()->position_v())) << "preset " << p;
        EXPECT_TRUE(easy3d::is_finite(canvas->camera()->view_direction_v())) << "preset " << p;
    }
    saveArtifact(frame(), "canvas_degenerate_line.png");

    // A zero-size viewport.
    canvas->resize(0, 0);
    // Events are processed so that the 0 by 0 size takes effect before the pick.
    QCoreApplication::processEvents();
    canvas->pointUnderPixel(QPoint(0, 0), found);
    EXPECT_FALSE(found);
    // Fitting to nullptr on a zero-size viewport must still leave a finite camera position.
    canvas->fitScreen(nullptr);
    EXPECT_TRUE(easy3d::is_finite(canvas->camera()->position_v()));
}

TEST_F(CanvasGlTest, DestroyingAShownCanvasWithModelsFreesInItsContext) {
    canvas->addModel(makeCube());
    frame();
    QSignalSpy spy(canvas.get(), &QObject::destroyed);
    // The canvas is destroyed while shown and holding a model; destroyed must be emitted exactly
    // once.
    canvas.reset();
    EXPECT_EQ(spy.count(), 1);
}

class MainWindowGlTest : public AppDirTest {
protected:
    // The real window in model mode, on screen.
    std::unique_ptr<MainWindow> showModelMode() {
        velmora::initResources();
        auto window = std::make_unique<MainWindow>(2052, 0);
        window->resize(900, 600);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
};

TEST_F(MainWindowGlTest, ModelModeShowsTheCanvasOnPageZero) {
    // This test is skipped in the failure run, which needs the window without a working canvas.
    if (qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE")) GTEST_SKIP();
    const std::unique_ptr<MainWindow> window = showModelMode();
    PaintCanvas *canvas = window->paintCanvas();
    ASSERT_NE(canvas, nullptr);
    // In model mode, the pages widget shows page 0, which holds the canvas.
    EXPECT_EQ(window->pages()->currentIndex(), 0);
    EXPECT_TRUE(canvas->isVisible());
    easy3d::SurfaceMesh *mesh = easy3d::SurfaceMeshIO::load(SAMPLES_DIR "/models/cube.obj");
    ASSERT_NE(mesh, nullptr);
    canvas->addModel(mesh);
    canvas->fitScreen(mesh);
    canvas->setViewPreset(6);
    // The spy is made after the model is set up, so the frame waited for is one drawn with the
    // cube.
    QSignalSpy spy(canvas, &PaintCanvas::drawFinished);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(canvas->isReady());
    QDir().mkpath(ARTIFACT_DIR);
    EXPECT_TRUE(window->grab().save(ARTIFACT_DIR "/velmora_model_mode.png"));
}

// Run by ctest a second time with MESA_GL_VERSION_OVERRIDE=3.1: the canvas says why it cannot draw,
// stays inert, and image mode still works.
TEST_F(MainWindowGlTest, OpenGLBelow32IsReportedOnceAndTheProgramCarriesOn) {
    // This test runs only in the ctest pass that sets the override.
    if (!qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE"))
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.1";
    const std::unique_ptr<MainWindow> window = showModelMode();
    PaintCanvas *canvas = window->paintCanvas();
    // The error is set only once initialization has run, so it is polled for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->initializationError().isEmpty(), 5000);
    EXPECT_EQ(canvas->initializationError(), QStringLiteral("Skelmo requires at least OpenGL 3.2"));
    EXPECT_FALSE(canvas->isReady());
    // The box is found by its object name, and exactly one must exist, so the error is reported
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QMessageBox *>("canvasGlMessage") != nullptr, 5000);
    auto *box = window->findChild<QMessageBox *>("canvasGlMessage");
    EXPECT_EQ(box->text(), canvas->initializationError());
    EXPECT_EQ(window->findChildren<QMessageBox *>("canvasGlMessage").size(), 1);

    // Inert: input and commands change nothing and do not crash.
    canvas->addModel(makeCube());
    // None of these calls may crash: fitting, picking, dragging and zooming on a canvas that never
    // became ready, and a pick must report no hit.
    canvas->fitScreen(nullptr);
    bool found = true;
    canvas->pointUnderPixel(QPoint(10, 10), found);
    EXPECT_FALSE(found);
    sendDrag(canvas, QPoint(10, 10), QPoint(50, 50), Qt::LeftButton);
    sendWheel(canvas, QPoint(10, 10), 120);
    canvas->update();
    QTest::qWait(50);
    // Page 1 shows the image widget, which must still appear with the canvas inert.
    window->pages()->setCurrentIndex(1);
    EXPECT_TRUE(window->imageWidget()->isVisible());
}

} // namespace
