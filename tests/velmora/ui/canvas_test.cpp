// The canvas without OpenGL (offscreen, never shown): framing, presets, zoom, pivot, keys, lists.
#include "canvas_test_support.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"

#include <QCloseEvent>
#include <QGLViewer/manipulatedCameraFrame.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using easy3d::vec3;

// Bounds the length of a difference; for unit direction vectors this limits the angle between them
// to about a thousandth of a radian.
constexpr float kTol = 1e-3f;

// Compares by the length of the difference, so one bound covers all three coordinates, and both
// vectors are printed when the check fails.
void expectNear(const vec3 &a, const vec3 &b, float tol = kTol) {
    EXPECT_LT((a - b).length(), tol) << "(" << a.x() << ", " << a.y() << ", " << a.z() << ") vs (" << b.x()
                                     << ", " << b.y() << ", " << b.z() << ")";
}

// Each test builds its own canvas, so models, camera state and held keys never carry over from one
// test to the next.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas = std::make_unique<PaintCanvas>();
        canvas->resize(400, 300);
        cam()->setScreenWidthAndHeight(400, 300); // resizeGL only runs with a context
    }
    easy3d::Camera *cam() { return canvas->camera(); }
    // Distance from the camera to the pivot; the zoom tests measure wheel, key and middle-drag
    // steps with it.
    float distanceToPivot() { return (cam()->position_v() - cam()->pivot_point_v()).length(); }

    // Holding the canvas here means it, and the models it owns, are destroyed at the end of each
    // test.
    std::unique_ptr<PaintCanvas> canvas;
};

// A mesh that counts its destructions.
struct CountedMesh : easy3d::SurfaceMesh {
    // One triangle keeps the mesh from being empty; an empty mesh is refused by addModel and would
    // never be owned by the canvas.
    explicit CountedMesh(int *count) : easy3d::SurfaceMesh("counted"), count_(count) {
        add_vertex(vec3(0, 0, 0));
        add_vertex(vec3(1, 0, 0));
        add_vertex(vec3(0, 1, 0));
        add_triangle(0, 1, 2);
    }
    // Counts through a pointer to the caller's int, which outlives the mesh, so the lifetime test
    // can read the count after the canvas is gone.
    ~CountedMesh() override { ++*count_; }
    int *count_;
};

// Before any model is added, the index is -1 and there is no current model. The camera is a
// perspective one with Z up, looking down -X. Strong focus and mouse tracking let key presses and
// hover moves reach the canvas, and the help text is not empty.
TEST_F(CanvasTest, ANewCanvasIsEmptyWithAPerspectiveCameraLookingAlongMinusX) {
    EXPECT_TRUE(canvas->models().empty());
    EXPECT_EQ(canvas->currentModelIndex(), -1);
    EXPECT_EQ(canvas->currentModel(), nullptr);
    EXPECT_EQ(cam()->type(), qglviewer::Camera::PERSPECTIVE);
    expectNear(cam()->up_vector_v(), vec3(0, 0, 1));
    expectNear(cam()->view_direction_v(), vec3(-1, 0, 0));
    EXPECT_TRUE(canvas->focusPolicy() == Qt::StrongFocus);
    EXPECT_TRUE(canvas->hasMouseTracking());
    EXPECT_FALSE(canvas->usage().empty());
}

// Null and empty meshes are refused, a model that is already listed is not added twice, and the
// last model added becomes current.
TEST_F(CanvasTest, ModelListKeepsEachModelOnceAndTheLastOneCurrent) {
    canvas->addModel(nullptr);
    EXPECT_TRUE(canvas->models().empty());

    auto empty = std::make_unique<easy3d::SurfaceMesh>("empty");
    canvas->addModel(empty.get()); // refused: the caller keeps it
    EXPECT_TRUE(canvas->models().empty());

    // makeCube returns new meshes; once added, the canvas owns them, so this test never deletes a,
    // b or c.
    easy3d::SurfaceMesh *a = makeCube("a"), *b = makeCube("b"), *c = makeCube("c");
    canvas->addModel(a);
    canvas->addModel(a);
    EXPECT_EQ(canvas->models().size(), 1u);
    canvas->addModel(b);
    canvas->addModel(c);
    EXPECT_EQ(canvas->currentModelIndex(), 2);
    EXPECT_EQ(canvas->currentModel(), c);
    // Adding a model gives it a renderer and a manipulator, which the framing and key tests rely
    // on.
    ASSERT_NE(a->renderer(), nullptr);
    ASSERT_NE(a->manipulator(), nullptr);

    // Removing the middle one of three moves c from index 2 to 1, and the current index becomes 1,
    // which is c again.
    canvas->deleteModel(b);
    ASSERT_EQ(canvas->models().size(), 2u);
    EXPECT_EQ(canvas->currentModelIndex(), 1);
    EXPECT_EQ(canvas->models()[0].get(), a);
    EXPECT_EQ(canvas->models()[1].get(), c);

    // Deleting null, or a mesh that was never listed, leaves the list as it was; empty is still
    // owned by its unique_ptr.
    canvas->deleteModel(nullptr);
    canvas->deleteModel(empty.get()); // not listed
    EXPECT_EQ(canvas->models().size(), 2u);

    // Clearing resets the current index to -1, as on a new canvas.
    canvas->clearModels();
    EXPECT_TRUE(canvas->models().empty());
    EXPECT_EQ(canvas->currentModelIndex(), -1);
}

// fitScreen(m) aims the view at m, while the scene radius is sized over all visible models.
TEST_F(CanvasTest, FitScreenFramesTheModelWhileTheSceneRadiusCoversAllModels) {
    canvas->fitScreen(nullptr); // nothing to frame: nothing happens
    expectNear(cam()->view_direction_v(), vec3(-1, 0, 0));

    // Box a spans 0 to 2 on each axis, so its centre is (1, 1, 1) and its half diagonal is sqrt(3)
    // ≈ 1.732; the far box lies 10 units along X.
    easy3d::SurfaceMesh *a = makeBox(vec3(0, 0, 0), vec3(2, 2, 2), "a");
    easy3d::SurfaceMesh *far = makeBox(vec3(10, 0, 0), vec3(12, 2, 2), "far");
    canvas->addModel(a);
    canvas->addModel(far);
    canvas->fitScreen(a);
    expectNear(cam()->scene_center_v(), vec3(1, 1, 1));
    // The farthest corner of all visible models: (12, 2, 2) or (12, 0, 0) from (1, 1, 1).
    EXPECT_NEAR(cam()->sceneRadius(), std::sqrt(11.0 * 11 + 1 + 1), kTol);
    // The view is fitted to a's sphere: its centre straight ahead at the fitting distance.
    const float halfDiagonal = std::sqrt(3.0f);
    // The fitting distance r / sin(fov / 2) puts a's bounding sphere inside the view cone; with a
    // 45-degree field of view it would be 1.732 / 0.383 ≈ 4.53. The 0.2 tolerance leaves room
    // around that value.
    const float distance = (cam()->position_v() - vec3(1, 1, 1)).length();
    EXPECT_NEAR(distance, halfDiagonal / std::sin(cam()->fieldOfView() / 2), 0.2f);
    // The unit vector from the camera to (1, 1, 1) equals the view direction, so a's centre is
    // straight ahead.
    expectNear((vec3(1, 1, 1) - cam()->position_v()).normalized(), cam()->view_direction_v());

    // A hidden model is left out of framing.
    far->renderer()->set_visible(false);
    // With far hidden and no model passed, the scene is a alone: the radius drops from sqrt(123) ≈
    // 11.09 to a's half diagonal.
    canvas->fitScreen(nullptr);
    expectNear(cam()->scene_center_v(), vec3(1, 1, 1));
    EXPECT_NEAR(cam()->sceneRadius(), halfDiagonal, kTol);
}

// Presets 0 to 5 put the camera on +X, -X, +Y, -Y, +Z and -Z, three scene radii from the centre
// and looking back at it; preset 6 puts it on the (1, 1, 1) diagonal at the same distance.
TEST_F(CanvasTest, ViewPresetsPlaceTheCameraAroundTheSceneCentre) {
    easy3d::SurfaceMesh *box = makeBox(vec3(0, 0, 0), vec3(2, 4, 6));
    canvas->addModel(box);
    canvas->fitScreen(box);
    const vec3 c = cam()->scene_center_v();
    // The 2 x 4 x 6 box has centre (1, 2, 3), and after fitting one model the radius is its half
    // diagonal sqrt(14) ≈ 3.742, so d ≈ 11.22.
    const float d = 3.0f * float(cam()->sceneRadius());
    // Dividing by sqrt(3) gives the diagonal offset (s, s, s) the same length d as the axis
    // offsets; here s ≈ 6.48.
    const float s = d / std::sqrt(3.0f);
    struct Case {
        int preset;
        vec3 offset, up;
    } cases[] = {{0, {d, 0, 0}, {0, 0, 1}},  {1, {-d, 0, 0}, {0, 0, 1}}, {2, {0, d, 0}, {0, 0, 1}},
                 {3, {0, -d, 0}, {0, 0, 1}}, {4, {0, 0, d}, {0, 1, 0}},  {5, {0, 0, -d}, {0, -1, 0}},
                 {6, {s, s, s}, {0, 0, 1}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.preset);
        canvas->setViewPreset(k.preset);
        // The position tolerance scales with d, here about 0.011, because the expected point is
        // built from the float radius.
        expectNear(cam()->position_v(), c + k.offset, 1e-3f * d);
        expectNear(cam()->view_direction_v(), -k.offset.normalized());
        // Looking along Z, up cannot be Z, so presets 4 and 5 use +Y and -Y. For the diagonal it
        // is enough that up leans toward +Z, within 60 degrees (a dot product above 0.5).
        if (k.preset != 6)
            expectNear(cam()->up_vector_v(), k.up);
        else
            EXPECT_GT(vec3::dotProduct(cam()->up_vector_v(), k.up), 0.5f);
    }
    // Any other value shows the whole scene along the current direction.
    const vec3 direction = cam()->view_direction_v();
    // 9 is no preset: the direction is kept, and the camera is placed so that the scene centre
    // lies straight ahead.
    canvas->setViewPreset(9);
    expectNear(cam()->view_direction_v(), direction);
    expectNear((c - cam()->position_v()).normalized(), direction);
}

// Adding a model widens a scene that is too small for it, while the centre set by set_scene stays
// at the origin.
TEST_F(CanvasTest, AdjustSceneRadiusKeepsTheCentreAndReachesEveryBoxCorner) {
    canvas->addModel(makeBox(vec3(0, 0, 0), vec3(1, 1, 1)));
    // A radius of 0.1 is smaller than either box reaches from the origin, so the larger value
    // after the next line comes from addModel.
    cam()->set_scene(vec3(0, 0, 0), 0.1f);
    canvas->addModel(makeBox(vec3(-4, 0, 0), vec3(-3, 1, 1))); // adding adjusts the radius
    expectNear(cam()->scene_center_v(), vec3(0, 0, 0));
    EXPECT_NEAR(cam()->sceneRadius(), std::sqrt(16.0 + 0 + 0), 1e-4);
}

// One notch in (120) scales the pivot distance by 0.9, and the opposite notch divides by 0.9. A
// step out of ×1.1 would give 0.9 × 1.1 = 0.99, missing the start by 1%, ten times the tolerance.
TEST_F(CanvasTest, WheelZoomApproachesThePivotWithinLimitsAndNeverPassesIt) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    const float radius = float(cam()->sceneRadius());
    const float start = distanceToPivot();
    sendWheel(canvas.get(), QPoint(200, 150), 120);
    EXPECT_NEAR(distanceToPivot(), 0.9f * start, 1e-3f * start);
    sendWheel(canvas.get(), QPoint(200, 150), -120);
    EXPECT_NEAR(distanceToPivot(), start, 1e-3f * start);
    // 300 notches would shrink the distance by 0.9^300 ≈ 2e-14; it must stop at 0.01 scene radii
    // (the factor 0.999 allows for float rounding) and stay finite.
    for (int i = 0; i < 300; ++i)
        sendWheel(canvas.get(), QPoint(200, 150), 120);
    EXPECT_GE(distanceToPivot(), 0.01f * radius * 0.999f);
    EXPECT_TRUE(easy3d::is_finite(cam()->position_v()));
    // 500 notches out would grow the distance without bound; it must stop at 1000 scene radii.
    for (int i = 0; i < 500; ++i)
        sendWheel(canvas.get(), QPoint(200, 150), -120);
    EXPECT_LE(distanceToPivot(), 1000.0f * radius * 1.001f);
    // Middle drag: down zooms in, up zooms out, sideways nothing.
    const float before = distanceToPivot();
    // A purely horizontal middle drag of 60 pixels leaves the distance unchanged, since only
    // vertical motion zooms.
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(260, 150), Qt::MiddleButton);
    EXPECT_NEAR(distanceToPivot(), before, 1e-3f * before);
    // A single 10-pixel move downward brings the camera closer.
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(200, 160), Qt::MiddleButton, Qt::NoModifier, 1);
    EXPECT_LT(distanceToPivot(), before);
}

// A lone vertex has no extent. fitScreen must still give a positive radius and a camera apart from
// the pivot, and all later input must keep the coordinates finite.
TEST_F(CanvasTest, ZoomOnADegenerateSceneStaysFinite) {
    // One point: no triangle is needed to frame it.
    auto *point = new easy3d::SurfaceMesh("point");
    point->add_vertex(vec3(5, 5, 5));
    canvas->addModel(point);
    canvas->fitScreen(point);
    EXPECT_GT(cam()->sceneRadius(), 0.0);
    EXPECT_TRUE(easy3d::is_finite(cam()->position_v()));
    EXPECT_GT(distanceToPivot(), 0.0f);
    // The wheel steps run into the near limit of a radius that came from a single point.
    for (int i = 0; i < 100; ++i)
        sendWheel(canvas.get(), QPoint(200, 150), 120);
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(250, 170), Qt::LeftButton);
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(250, 170), Qt::RightButton);
    // With a zero screen size, any mapping of pixels to angles has a zero divisor; the rotation
    // that follows must still leave position and direction finite.
    cam()->setScreenWidthAndHeight(0, 0);
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(250, 170), Qt::LeftButton);
    EXPECT_TRUE(easy3d::is_finite(cam()->position_v()));
    EXPECT_TRUE(easy3d::is_finite(cam()->view_direction_v()));
    // Every preset runs on the degenerate scene, and so do 7 to 9, which take the whole-scene
    // path.
    for (int p = 0; p <= 9; ++p)
        canvas->setViewPreset(p);
    EXPECT_TRUE(easy3d::is_finite(cam()->position_v()));
}

// A Control left drag that spans no area, whether a click or a flat horizontal sweep, must leave
// the camera where it was.
TEST_F(CanvasTest, ControlClickWithoutMovingChangesNothing) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    const vec3 before = cam()->position_v();
    // One step from and to the same point: press, a move that goes nowhere, release.
    sendDrag(canvas.get(), QPoint(100, 100), QPoint(100, 100), Qt::LeftButton, Qt::ControlModifier, 1);
    expectNear(cam()->position_v(), before);
    sendDrag(canvas.get(), QPoint(100, 100), QPoint(180, 100), Qt::LeftButton,
             Qt::ControlModifier); // zero height
    expectNear(cam()->position_v(), before);
}

// A Shift click that hits nothing, with either button, moves the pivot to the scene centre, which
// is (1, 1, 1) for this box.
TEST_F(CanvasTest, ShiftClicksPutThePivotAtTheSceneCentreWhenNothingIsPicked) {
    easy3d::SurfaceMesh *box = makeBox(vec3(0, 0, 0), vec3(2, 2, 2));
    canvas->addModel(box);
    canvas->fitScreen(box);
    // The pivot is moved away before each click, so a reset to the centre can be seen.
    cam()->setPivotPoint(qglviewer::Vec(5, 5, 5));
    sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton,
              Qt::ShiftModifier);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(20, 20), Qt::LeftButton, Qt::NoButton,
              Qt::ShiftModifier);
    expectNear(cam()->pivot_point_v(), vec3(1, 1, 1));
    cam()->setPivotPoint(qglviewer::Vec(5, 5, 5));
    sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(20, 20), Qt::RightButton, Qt::RightButton,
              Qt::ShiftModifier);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(20, 20), Qt::RightButton, Qt::NoButton,
              Qt::ShiftModifier);
    expectNear(cam()->pivot_point_v(), vec3(1, 1, 1));
    // Control + Shift is not exactly Shift: the pivot stays.
    cam()->setPivotPoint(qglviewer::Vec(5, 5, 5));
    sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(20, 20), Qt::RightButton, Qt::RightButton,
              Qt::ShiftModifier | Qt::ControlModifier);
    // The release carries no modifiers; with Control also held at the press, the pivot stays at
    // (5, 5, 5).
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(20, 20), Qt::RightButton, Qt::NoButton);
    expectNear(cam()->pivot_point_v(), vec3(5, 5, 5));
}

TEST_F(CanvasTest, LeftDragOrbitsAboutThePivotAndXHoldsItToTheHorizontalAxis) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    canvas->setViewPreset(0);
    const float distance = distanceToPivot();
    // From preset 0 (on +X, looking down -X, Z up), view × up = (-1, 0, 0) × (0, 0, 1) = (0, 1,
    // 0), the horizontal screen axis.
    const vec3 right = vec3::crossProduct(cam()->view_direction_v(), cam()->up_vector_v());
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(240, 180), Qt::LeftButton);
    // An orbit about the pivot keeps the distance; a diagonal drag also turns the horizontal axis,
    // so its dot product with the old one falls below 0.9999.
    EXPECT_NEAR(distanceToPivot(), distance, 1e-3f * distance) << "an orbit keeps the distance";
    EXPECT_LT(vec3::dotProduct(right, vec3::crossProduct(cam()->view_direction_v(), cam()->up_vector_v())),
              0.9999f);

    canvas->setViewPreset(0);
    // With X held, the drag only turns about the horizontal axis: that axis stays the same while
    // the view direction still leaves -X. The key is released afterwards, so it is not held during
    // later input.
    sendKey(canvas.get(), Qt::Key_X);
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(240, 180), Qt::LeftButton);
    releaseKey(canvas.get(), Qt::Key_X);
    const vec3 rightAfter = vec3::crossProduct(cam()->view_direction_v(), cam()->up_vector_v()).normalized();
    expectNear(rightAfter, right.normalized());
    EXPECT_LT(vec3::dotProduct(cam()->view_direction_v(), vec3(-1, 0, 0)), 0.999f) << "it did turn";
}

// A move to x = 401 lies past the 400-pixel width and changes nothing, while x = 400 still rotates
// the view, so the right edge counts as inside.
TEST_F(CanvasTest, MovesOutsideTheWidgetAreIgnoredButTheRightEdgeCounts) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    // The press starts an orbit 10 pixels from the right edge.
    sendMouse(canvas.get(), QEvent::MouseButtonPress, QPoint(390, 150), Qt::LeftButton, Qt::LeftButton);
    vec3 before = cam()->view_direction_v();
    sendMouse(canvas.get(), QEvent::MouseMove, QPoint(401, 150), Qt::NoButton, Qt::LeftButton);
    expectNear(cam()->view_direction_v(), before, 1e-6f);
    sendMouse(canvas.get(), QEvent::MouseMove, QPoint(400, 150), Qt::NoButton, Qt::LeftButton);
    EXPECT_GT((cam()->view_direction_v() - before).length(), 1e-4f);
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPoint(400, 150), Qt::LeftButton, Qt::NoButton);
}

TEST_F(CanvasTest, KeypadArrowsStepTheCameraAndPlainArrowsDoNot) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    canvas->setViewPreset(0);
    // Keypad arrows step the camera by 5% of the scene radius, about 0.087 for this cube (radius
    // sqrt(3)). Up and Down step along the view axis. With Control, Left and Right step sideways
    // and Up and Down step vertically.
    const float s = 0.05f * float(cam()->sceneRadius());
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        vec3 move; // in camera coordinates
    } cases[] = {{Qt::Key_Up, Qt::KeypadModifier, {0, 0, -s}},
                 {Qt::Key_Down, Qt::KeypadModifier, {0, 0, s}},
                 {Qt::Key_Left, Qt::ControlModifier | Qt::KeypadModifier, {-s, 0, 0}},
                 {Qt::Key_Right, Qt::ControlModifier | Qt::KeypadModifier, {s, 0, 0}},
                 {Qt::Key_Up, Qt::ControlModifier | Qt::KeypadModifier, {0, s, 0}},
                 {Qt::Key_Down, Qt::ControlModifier | Qt::KeypadModifier, {0, -s, 0}},
                 {Qt::Key_Up, Qt::NoModifier, {0, 0, 0}},
                 {Qt::Key_Up, Qt::ShiftModifier | Qt::KeypadModifier, {0, 0, 0}}};
    // Plain Up, and Shift with keypad Up, must not move the camera, so their expected step is
    // zero.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.key);
        const vec3 before = cam()->position_v();
        // Each step is given in camera coordinates; inverseTransformOf turns it into world space
        // by the camera's current orientation before it is added to the position.
        const vec3 expected =
            before +
            easy3d::Camera::to_vec3(cam()->frame()->inverseTransformOf(easy3d::Camera::to_vec(k.move)));
        sendKey(canvas.get(), k.key, k.mods);
        // Each key is released before the next case, so none stays held into it.
        releaseKey(canvas.get(), k.key);
        expectNear(cam()->position_v(), expected);
    }
    const vec3 direction = cam()->view_direction_v();
    // Keypad Left without Control turns the view instead, by one degree (π/180 ≈ 0.01745 radians).
    // The clamp keeps acos defined if rounding pushes the dot product past 1.
    sendKey(canvas.get(), Qt::Key_Left, Qt::KeypadModifier);
    EXPECT_NEAR(std::acos(std::clamp(vec3::dotProduct(direction, cam()->view_direction_v()), -1.0f, 1.0f)),
                0.017453292f, 1e-4f);
}

// Bracket keys step the edge width and Minus/Equal step the vertex size by 1, never going below 1:
// width 1 stays 1, then two steps up give 3; size 2 drops to 1 and stays there, then goes back up
// to 2.
TEST_F(CanvasTest, KeysToggleDrawablesAndStepWidthsWithAFloorOfOne) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    easy3d::Renderer *r = cube->renderer();
    easy3d::LinesDrawable *edges = r->get_lines_drawable("edges");
    easy3d::PointsDrawable *vertices = r->get_points_drawable("vertices");
    edges->set_line_width(1.0f);
    sendKey(canvas.get(), Qt::Key_BracketLeft);
    EXPECT_EQ(edges->line_width(), 1.0f);
    sendKey(canvas.get(), Qt::Key_BracketRight);
    sendKey(canvas.get(), Qt::Key_BracketRight);
    EXPECT_EQ(edges->line_width(), 3.0f);
    vertices->set_point_size(2.0f);
    sendKey(canvas.get(), Qt::Key_Minus);
    sendKey(canvas.get(), Qt::Key_Minus);
    EXPECT_EQ(vertices->point_size(), 1.0f);
    sendKey(canvas.get(), Qt::Key_Equal);
    EXPECT_EQ(vertices->point_size(), 2.0f);

    struct Toggle {
        int key;
        easy3d::Drawable *drawable;
    } toggles[] = {{Qt::Key_E, edges},
                   {Qt::Key_V, vertices},
                   {Qt::Key_B, r->get_lines_drawable("borders")},
                   {Qt::Key_L, r->get_points_drawable("locks")}};
    // Each letter flips the visibility of its drawable; the Shift press that follows, before any
    // release, leaves the flipped state in place.
    for (const Toggle &t : toggles) {
        const bool before = t.drawable->is_visible();
        sendKey(canvas.get(), t.key);
        EXPECT_NE(t.drawable->is_visible(), before) << t.drawable->name();
        sendKey(canvas.get(), t.key, Qt::ShiftModifier); // not a table row: only the pressed key
        EXPECT_NE(t.drawable->is_visible(), before) << t.drawable->name();
        // The release after both presses keeps a held key from reaching the next row.
        releaseKey(canvas.get(), t.key);
    }
    easy3d::TrianglesDrawable *faces = r->get_triangles_drawable("faces");
    const bool smooth = faces->smooth_shading();
    // M switches the faces between smooth and flat shading.
    sendKey(canvas.get(), Qt::Key_M);
    EXPECT_NE(faces->smooth_shading(), smooth);
}

// With two models, each Period or Comma press moves the current index by one and wraps, so it
// alternates between 0 and 1.
TEST_F(CanvasTest, CommaAndPeriodSwitchModelsAndDeleteRemovesTheCurrentOne) {
    easy3d::SurfaceMesh *a = makeCube("a");
    easy3d::SurfaceMesh *b = makeBox(vec3(4, 4, 4), vec3(5, 5, 5), "b");
    canvas->addModel(a);
    canvas->addModel(b);
    ASSERT_EQ(canvas->currentModelIndex(), 1);
    sendKey(canvas.get(), Qt::Key_Period);
    EXPECT_EQ(canvas->currentModelIndex(), 0);
    sendKey(canvas.get(), Qt::Key_Comma);
    EXPECT_EQ(canvas->currentModelIndex(), 1);
    sendKey(canvas.get(), Qt::Key_Comma);
    EXPECT_EQ(canvas->currentModelIndex(), 0);

    sendKey(canvas.get(), Qt::Key_C); // fits the current model: a
    expectNear(cam()->scene_center_v(), vec3(0, 0, 0));

    // Delete removes the current model, a; b moves to index 0 and becomes current.
    sendKey(canvas.get(), Qt::Key_Delete);
    ASSERT_EQ(canvas->models().size(), 1u);
    EXPECT_EQ(canvas->models()[0].get(), b);
    EXPECT_EQ(canvas->currentModelIndex(), 0);
    // Deleting the last model leaves index -1; further Delete and Period presses on the empty list
    // change nothing.
    sendKey(canvas.get(), Qt::Key_Delete);
    EXPECT_EQ(canvas->currentModelIndex(), -1);
    sendKey(canvas.get(), Qt::Key_Delete);
    sendKey(canvas.get(), Qt::Key_Period);
    EXPECT_EQ(canvas->currentModelIndex(), -1);
}

// After an arbitrary orbit, Space snaps both the view direction and the up vector onto world axes,
// so one component of each has magnitude 1.
TEST_F(CanvasTest, SpaceAlignsTheCameraWithTheWorldAxesKeepingThePivotInPlace) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    sendDrag(canvas.get(), QPoint(200, 150), QPoint(237, 171), Qt::LeftButton);
    // The pivot's camera coordinates are recorded so the test can check that the snap turns about
    // the pivot: its place relative to the camera does not change.
    const vec3 pivotInCamera = easy3d::Camera::to_vec3(cam()->cameraCoordinatesOf(cam()->pivotPoint()));
    sendKey(canvas.get(), Qt::Key_Space);
    for (const vec3 &axis : {cam()->view_direction_v(), cam()->up_vector_v()}) {
        const float largest = std::max({std::fabs(axis.x()), std::fabs(axis.y()), std::fabs(axis.z())});
        EXPECT_NEAR(largest, 1.0f, 1e-4f);
    }
    expectNear(easy3d::Camera::to_vec3(cam()->cameraCoordinatesOf(cam()->pivotPoint())), pivotInCamera);
}

// Control with Equal zooms in, and Control with Minus zooms out by the inverse step, ending within
// 0.1% of the start.
TEST_F(CanvasTest, ControlMinusAndEqualZoom) {
    easy3d::SurfaceMesh *cube = makeCube();
    canvas->addModel(cube);
    canvas->fitScreen(cube);
    const float start = distanceToPivot();
    sendKey(canvas.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_LT(distanceToPivot(), start);
    sendKey(canvas.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(distanceToPivot(), start, 1e-3f * start);
}

TEST(CanvasCapabilities, EachMissingCapabilityHasItsMessage) {
    struct Case {
        bool multisample, fbo;
        int major, minor;
        const char *message;
    } cases[] = {
        {false, true, 4, 5, "Multisample not supported on this machine!!! Skelmo may not run properly"},
        {true, false, 4, 5,
         "Framebuffer Object is not supported on this machine!!! Skelmo may not run properly"},
        {false, false, 2, 1, "Multisample not supported on this machine!!! Skelmo may not run properly"},
        {true, true, 3, 1, "Skelmo requires at least OpenGL 3.2"},
        {true, true, 2, 9, "Skelmo requires at least OpenGL 3.2"},
        {true, true, 3, 2, ""},
        {true, true, 4, 5, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PaintCanvas::capabilityError(c.multisample, c.fbo, c.major, c.minor).toStdString(),
                  c.message);
}

// The canvas owns its models: destroying it frees each one once.
TEST(CanvasLifetime, DestroyingANeverShownCanvasReleasesItsModelsOnce) {
    int destroyed = 0;
    {
        PaintCanvas canvas;
        canvas.addModel(new CountedMesh(&destroyed));
        canvas.addModel(new CountedMesh(&destroyed));
    }
    EXPECT_EQ(destroyed, 2);

    destroyed = 0;
    auto canvas = std::make_unique<PaintCanvas>();
    canvas->addModel(new CountedMesh(&destroyed));
    // Closing the never-shown canvas frees its model at once and drops the camera, so camera()
    // returns null.
    QCloseEvent close;
    QCoreApplication::sendEvent(canvas.get(), &close);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(canvas->camera(), nullptr);
    EXPECT_TRUE(canvas->models().empty());
    // After the clean-up, commands and input find nothing to act on.
    canvas->setViewPreset(4);
    canvas->fitScreen(nullptr);
    sendDrag(canvas.get(), QPoint(10, 10), QPoint(20, 20), Qt::LeftButton);
    sendWheel(canvas.get(), QPoint(10, 10), 120);
    sendKey(canvas.get(), Qt::Key_Up, Qt::KeypadModifier);
    // Destroying the canvas after the close must not free the mesh again, so the count stays at 1.
    canvas.reset();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
