#pragma once
// Camera: libQGLViewer's camera with the canvas's actions and NaN guards.

#include "view3d/types.h"

#include <QGLViewer/camera.h>
#include <QGLViewer/keyFrameInterpolator.h>
#include <QRect>

#include <memory>

namespace easy3d {

/// libQGLViewer's camera with the mouse and key actions of the canvas, projection helpers that
/// keep its matrices current, and guards that never let the view become NaN: a zero-size screen,
/// an empty or one-point scene and a zero-size region leave the camera usable.
class Camera : public qglviewer::Camera {
public:
    /// Screen axis that a drag is held to.
    enum ScreenAxis { NONE, HORIZONTAL, VERTICAL, ORTHOGONAL };

    Camera();
    ~Camera() override;

    static vec3 to_vec3(const qglviewer::Vec &v) { return vec3(float(v.x), float(v.y), float(v.z)); }
    static qglviewer::Vec to_vec(const vec3 &v) { return qglviewer::Vec(v.x(), v.y(), v.z()); }

    vec3 position_v() const { return to_vec3(position()); }
    vec3 scene_center_v() const { return to_vec3(sceneCenter()); }
    vec3 pivot_point_v() const { return to_vec3(pivotPoint()); }
    vec3 up_vector_v() const { return to_vec3(upVector()); }
    vec3 view_direction_v() const { return to_vec3(viewDirection()); }

    /// Scene centre and radius; a radius that is not a positive finite number becomes 1.
    void set_scene(const vec3 &center, float radius);
    /// Scene radius alone, same rule.
    void set_scene_radius(float radius);
    /// Frames the sphere; a degenerate sphere frames a unit sphere at the same centre.
    void fit_sphere(const vec3 &center, float radius);
    /// Fits the screen region at the depth of the scene centre; a region of zero width or height
    /// changes nothing.
    void fit_screen_region(const QRect &region);
    /// Fits the screen region at the depth of `at` (the plane through it facing the camera), so
    /// that what lies there fills the view as the region did; same guards.
    void fit_screen_region(const QRect &region, const vec3 &at);

    mat4 modelview_matrix() const;
    mat4 projection_matrix() const;
    mat4 modelview_projection_matrix() const;
    /// Screen point (x, y in widget pixels, z depth 0..1) of a scene point.
    vec3 project(const vec3 &p) const;
    /// Scene point of a screen point (x, y in widget pixels, z depth 0..1).
    vec3 unproject(const vec3 &screen) const;
    /// Scene units per pixel at `p` (0 when it cannot be told).
    float pixel_scene_ratio(const vec3 &p) const;

    // Frame actions of mouse and keys; each one that would leave a NaN camera is undone.
    void action_start();
    void action_end();
    /// Orbits about the pivot point: a trackball, or about one screen axis.
    void action_rotate(int x, int y, int dx, int dy, ScreenAxis axis);
    /// Pans in the screen plane so the point under the mouse follows it (at the pivot's depth),
    /// or along one screen axis.
    void action_translate(int x, int y, int dx, int dy, ScreenAxis axis);
    /// One zoom step towards (+1) or away from (-1) the pivot point.
    void action_zoom(int step);
    /// Turns the camera about its own up axis.
    void action_turn(float angle);
    /// Moves the camera by a vector given in camera coordinates.
    void move_in_camera_frame(const vec3 &t);
    /// Aligns the camera with the world axes about the pivot point, keeping the pivot in place.
    void align_with_world_axes();

    /// Animated move that ends looking at `point` from close by.
    void interpolate_to_look_at(const vec3 &point);
    /// Animated move that ends showing the whole scene.
    void interpolate_to_fit_scene();
    bool is_interpolating() const;

private:
    template <class F> void guarded(F &&change);
    std::unique_ptr<qglviewer::KeyFrameInterpolator> look_at_;
};

} // namespace easy3d
