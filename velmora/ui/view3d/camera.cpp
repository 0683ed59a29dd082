// The canvas camera: scene fitting, region zoom, trackball rotation, moves and zoom steps.
#include "view3d/camera.h"

#include <QGLViewer/manipulatedCameraFrame.h>

#include <algorithm>
#include <cmath>

namespace easy3d {
namespace {

using qglviewer::Quaternion;
using qglviewer::Vec;

mat4 toMat4(const GLdouble m[16]) {
    mat4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out(r, c) = float(m[c * 4 + r]);
    return out;
}

bool finite(const Vec &v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite(const Quaternion &q) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return false;
    return true;
}

// Height of the trackball's sphere over the screen point (x, y), a hyperbola far from the centre.
double projectOnBall(double x, double y) {
    const double d = x * x + y * y;
    return d < 0.5 ? std::sqrt(1.0 - d) : 0.5 / std::sqrt(d);
}

// Rotation of the camera that makes the scene follow the mouse from (px, py) to (x, y) on a ball
// centred on (cx, cy); none when either point has no direction.
Quaternion ballRotation(double px, double py, double x, double y, double cx, double cy, double w, double h) {
    const Vec p1((px - cx) / w, (cy - py) / h, 0.0);
    const Vec p2((x - cx) / w, (cy - y) / h, 0.0);
    const Vec a(p1.x, p1.y, projectOnBall(p1.x, p1.y));
    const Vec b(p2.x, p2.y, projectOnBall(p2.x, p2.y));
    const Vec axis = cross(b, a);
    const double denominator = a.squaredNorm() * b.squaredNorm();
    if (axis.squaredNorm() <= 0.0 || denominator <= 0.0) return Quaternion();
    const double s = std::clamp(std::sqrt(axis.squaredNorm() / denominator), 0.0, 1.0);
    return Quaternion(axis, 5.0 * std::asin(s));
}

double validRadius(double r) {
    return std::isfinite(r) && r > 1e-20 ? r : 1.0;
}

} // namespace

Camera::Camera() : look_at_(std::make_unique<qglviewer::KeyFrameInterpolator>(frame())) {}

Camera::~Camera() {
    look_at_->stopInterpolation();
}

template <class F> void Camera::guarded(F &&change) {
    const Vec position = frame()->position();
    const Quaternion orientation = frame()->orientation();
    change();
    if (!finite(frame()->position()) || !finite(frame()->orientation())) {
        frame()->setPosition(position);
        frame()->setOrientation(orientation);
    }
}

void Camera::set_scene(const vec3 &center, float radius) {
    if (is_finite(center)) setSceneCenter(to_vec(center));
    set_scene_radius(radius);
}

void Camera::set_scene_radius(float radius) {
    setSceneRadius(validRadius(radius));
}

void Camera::fit_sphere(const vec3 &center, float radius) {
    if (!is_finite(center)) return;
    guarded([&] { fitSphere(to_vec(center), validRadius(radius)); });
}

void Camera::fit_screen_region(const QRect &region) {
    fit_screen_region(region, scene_center_v());
}

void Camera::fit_screen_region(const QRect &region, const vec3 &at) {
    if (region.width() <= 0 || region.height() <= 0 || !is_finite(at)) return;
    const Vec before = position();
    guarded([&] {
        if (type() != qglviewer::Camera::PERSPECTIVE) {
            fitScreenRegion(region);
            return;
        }
        // libQGLViewer's region fit, with the plane through `at` in place of the scene centre's.
        const Vec vd = viewDirection();
        const double plane = (to_vec(at) - position()) * vd;
        if (!(plane > 0)) return;
        auto onPlane = [&](const QPoint &pixel) {
            Vec origin, direction;
            convertClickToLine(pixel, origin, direction);
            return origin + plane / (direction * vd) * direction;
        };
        const QPoint center = region.center();
        const Vec newCenter = onPlane(center);
        const Vec pointX = onPlane(QPoint(region.x(), center.y()));
        const Vec pointY = onPlane(QPoint(center.x(), region.y()));
        const double distance =
            std::max((pointX - newCenter).norm() / std::sin(horizontalFieldOfView() / 2.0),
                     (pointY - newCenter).norm() / std::sin(fieldOfView() / 2.0));
        Vec target = newCenter - distance * vd;
        frame()->setPositionWithConstraint(target);
    });
    // A camera that lands on the pivot's plane would have nothing left to look at.
    if ((position() - pivotPoint()).norm() < 1e-6 * validRadius(sceneRadius())) frame()->setPosition(before);
}

mat4 Camera::modelview_matrix() const {
    GLdouble m[16];
    computeModelViewMatrix();
    getModelViewMatrix(m);
    return toMat4(m);
}

mat4 Camera::projection_matrix() const {
    GLdouble m[16];
    computeProjectionMatrix();
    getProjectionMatrix(m);
    return toMat4(m);
}

mat4 Camera::modelview_projection_matrix() const {
    return projection_matrix() * modelview_matrix();
}

vec3 Camera::project(const vec3 &p) const {
    computeModelViewMatrix();
    computeProjectionMatrix();
    return to_vec3(projectedCoordinatesOf(to_vec(p)));
}

vec3 Camera::unproject(const vec3 &screen) const {
    computeModelViewMatrix();
    computeProjectionMatrix();
    return to_vec3(unprojectedCoordinatesOf(to_vec(screen)));
}

float Camera::pixel_scene_ratio(const vec3 &p) const {
    const double r = pixelGLRatio(to_vec(p));
    return std::isfinite(r) && r > 0 ? float(r) : 0.0f;
}

void Camera::action_start() {
    look_at_->stopInterpolation();
}

void Camera::action_end() {}

void Camera::action_rotate(int x, int y, int dx, int dy, ScreenAxis axis) {
    guarded([&] {
        const Vec pivot = pivotPoint();
        const double w = screenWidth(), h = screenHeight();
        Quaternion rotation;
        switch (axis) {
        case HORIZONTAL: // about the screen's horizontal axis: only vertical motion counts
            rotation = Quaternion(Vec(1.0, 0.0, 0.0), -5.0 * dy / h);
            break;
        case VERTICAL:
            rotation = Quaternion(Vec(0.0, 1.0, 0.0), -5.0 * dx / w);
            break;
        case ORTHOGONAL: { // turns the view about the pivot's screen position
            const vec3 c = project(to_vec3(pivot));
            const double angle =
                std::atan2(y - c.y(), x - c.x()) - std::atan2(y - dy - c.y(), x - dx - c.x());
            rotation = Quaternion(Vec(0.0, 0.0, 1.0), angle);
            break;
        }
        case NONE: {
            const vec3 c = project(to_vec3(pivot));
            rotation = ballRotation(x - dx, y - dy, x, y, c.x(), c.y(), w, h);
            break;
        }
        }
        frame()->rotateAroundPoint(rotation, pivot);
    });
}

void Camera::action_translate(int, int, int dx, int dy, ScreenAxis axis) {
    guarded([&] {
        // Scene units per pixel at the pivot's depth, so the pivot follows the mouse.
        const double depth = std::fabs(frame()->coordinatesOf(pivotPoint()).z);
        double scale;
        if (type() == PERSPECTIVE) {
            const double d =
                depth > 1e-6 * validRadius(sceneRadius()) ? depth : 0.2 * validRadius(sceneRadius());
            scale = 2.0 * std::tan(fieldOfView() / 2.0) * d / screenHeight();
        } else {
            GLdouble hw, hh;
            getOrthoWidthHeight(hw, hh);
            scale = 2.0 * hh / screenHeight();
        }
        Vec t(-dx, dy, 0.0);
        if (axis == HORIZONTAL)
            t.y = 0.0;
        else if (axis == VERTICAL)
            t.x = 0.0;
        else if (axis == ORTHOGONAL)
            t = Vec(0.0, 0.0, dy);
        frame()->translate(frame()->inverseTransformOf(t * scale));
    });
}

void Camera::action_zoom(int step) {
    if (step == 0) return;
    guarded([&] {
        const double radius = validRadius(sceneRadius());
        Vec offset = position() - pivotPoint();
        double distance = offset.norm();
        if (!(distance > 1e-9 * radius)) { // on the pivot: step along the view direction
            offset = -viewDirection();
            distance = 0.0;
        } else {
            offset /= distance;
        }
        // Each step in moves a tenth of the way to the pivot; a step out undoes it. The camera
        // stays between a hundredth and a thousand times the scene radius from the pivot.
        double next = step > 0 ? distance * 0.9 : std::max(distance / 0.9, 0.01 * radius);
        next = std::clamp(next, 0.01 * radius, 1000.0 * radius);
        if (step > 0 && next >= distance) return;
        if (step < 0 && next <= distance) return;
        frame()->setPosition(pivotPoint() + offset * next);
    });
}

void Camera::action_turn(float angle) {
    guarded([&] { frame()->rotate(Quaternion(Vec(0.0, 1.0, 0.0), angle)); });
}

void Camera::move_in_camera_frame(const vec3 &t) {
    guarded([&] { frame()->translate(frame()->inverseTransformOf(to_vec(t))); });
}

void Camera::align_with_world_axes() {
    guarded([&] {
        qglviewer::Frame world;
        world.setTranslation(pivotPoint());
        frame()->alignWithFrame(&world, true, 0.0);
    });
}

void Camera::interpolate_to_look_at(const vec3 &point) {
    if (!is_finite(point)) return;
    look_at_->stopInterpolation();
    look_at_->deletePath();
    const Vec target = to_vec(point);
    const qglviewer::Frame start(frame()->position(), frame()->orientation());
    const Vec end = 0.1 * start.position() + 0.9 * target;
    Vec direction = target - end;
    if (direction.squaredNorm() < 1e-20) return;
    direction.normalize();
    // Same orientation rule as lookAt: keep the up vector, turn towards the point.
    Vec xAxis = cross(direction, upVector());
    if (xAxis.squaredNorm() < 1e-10) xAxis = frame()->inverseTransformOf(Vec(1.0, 0.0, 0.0));
    Quaternion q;
    q.setFromRotatedBasis(xAxis, cross(xAxis, direction), -direction);
    look_at_->addKeyFrame(start);
    look_at_->addKeyFrame(qglviewer::Frame(0.3 * start.position() + 0.7 * target, start.orientation()), 0.4);
    look_at_->addKeyFrame(qglviewer::Frame(end, q), 1.0);
    look_at_->startInterpolation();
}

void Camera::interpolate_to_fit_scene() {
    look_at_->stopInterpolation();
    look_at_->deletePath();
    const qglviewer::Frame start(frame()->position(), frame()->orientation());
    // Where showing the entire scene would put the camera, found without leaving it there.
    frame()->blockSignals(true);
    showEntireScene();
    const qglviewer::Frame end(frame()->position(), frame()->orientation());
    frame()->setPosition(start.position());
    frame()->blockSignals(false);
    if (!finite(end.position())) return;
    look_at_->addKeyFrame(start);
    look_at_->addKeyFrame(end);
    look_at_->startInterpolation();
}

bool Camera::is_interpolating() const {
    return look_at_->interpolationIsStarted();
}

} // namespace easy3d
