// Geometry of the canvas's helpers: cylinders, cones, spheres, great circles, screen quads.
#include "view3d/shapes.h"

#include "view3d/drawable_data.h"
#include "view3d/shader_manager.h"

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QRectF>

#include <cmath>

namespace easy3d::shape {
namespace {

constexpr float kPi = 3.14159265358979f;

// Two unit vectors perpendicular to `axis` and to each other.
void basis(const vec3 &axis, vec3 &u, vec3 &v) {
    const vec3 a = axis.normalized();
    // The helper must not be parallel to the axis: for an axis near x (|x| at least 0.9) the y
    // axis is used instead.
    const vec3 helper = std::fabs(a.x()) < 0.9f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    u = vec3::crossProduct(a, helper).normalized();
    // Already unit length, since a and u are perpendicular unit vectors.
    v = vec3::crossProduct(a, u);
}

// Keeps the three arrays in step: one point, normal and colour per corner.
void add(Triangles &out, const vec3 &p, const vec3 &n, const vec3 &c) {
    out.points.push_back(p);
    out.normals.push_back(n);
    out.colors.push_back(c);
}

} // namespace

void create_cylinder(Triangles &out, float radius, int slices, const vec3 &from, const vec3 &to,
                     const vec3 &color) {
    vec3 u, v;
    basis(to - from, u, v);
    // Each slice adds two side triangles (six corners) and no caps; slices=8 gives 48 points.
    for (int i = 0; i < slices; ++i) {
        const float a0 = 2 * kPi * i / slices, a1 = 2 * kPi * (i + 1) / slices;
        // Normals are purely radial, so shading does not change along the length.
        const vec3 n0 = u * std::cos(a0) + v * std::sin(a0), n1 = u * std::cos(a1) + v * std::sin(a1);
        const vec3 b0 = from + n0 * radius, b1 = from + n1 * radius;
        const vec3 t0 = to + n0 * radius, t1 = to + n1 * radius;
        add(out, b0, n0, color), add(out, b1, n1, color), add(out, t1, n1, color);
        add(out, b0, n0, color), add(out, t1, n1, color), add(out, t0, n0, color);
    }
}

void create_cone(Triangles &out, float radius, int slices, const vec3 &from, const vec3 &to,
                 const vec3 &color) {
    vec3 u, v;
    basis(to - from, u, v);
    const vec3 axis = (to - from).normalized();
    // slope is radius over height, e.g. radius 1 and height 2 give 0.5; the max keeps a
    // zero-length cone from dividing by zero.
    const float slope = radius / std::max((to - from).length(), 1e-12f);
    // Each slice adds six corners: one side triangle and one base triangle, the latter wound the
    // other way so it faces -axis.
    for (int i = 0; i < slices; ++i) {
        const float a0 = 2 * kPi * i / slices, a1 = 2 * kPi * (i + 1) / slices;
        const vec3 r0 = u * std::cos(a0) + v * std::sin(a0), r1 = u * std::cos(a1) + v * std::sin(a1);
        // Tilting the radial direction by slope along the axis gives the side's normal: r +
        // (R/H)·axis is perpendicular to the slant line from rim to tip.
        const vec3 n0 = (r0 + axis * slope).normalized(), n1 = (r1 + axis * slope).normalized();
        add(out, from + r0 * radius, n0, color), add(out, from + r1 * radius, n1, color);
        // The tip has no single normal, so each side triangle uses the mean of its two rim normals
        // there.
        add(out, to, (n0 + n1).normalized(), color);
        // base disc
        add(out, from, -axis, color), add(out, from + r1 * radius, -axis, color),
            add(out, from + r0 * radius, -axis, color);
    }
}

void create_sphere(Triangles &out, const vec3 &center, float radius, int slices, int stacks,
                   const vec3 &color) {
    auto at = [&](int i, int j) {
        // theta runs from 0 at +z to pi at -z over the stacks and phi once around over the slices;
        // the unit direction doubles as the normal.
        const float theta = kPi * j / stacks, phi = 2 * kPi * i / slices;
        return vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    };
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // i+1 at the last slice gives phi = 2 pi, the same place as i = 0, so the band closes.
            const vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // Each cell is split along a–c into two triangles.
            add(out, center + a * radius, a, color), add(out, center + d * radius, d, color),
                add(out, center + c * radius, c, color);
            add(out, center + a * radius, a, color), add(out, center + c * radius, c, color),
                add(out, center + b * radius, b, color);
        }
}

void create_sphere_big_circles(std::vector<vec3> &points, std::vector<vec3> &colors, int slices) {
    const vec3 axisColors[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    // Axis 0 gives a red circle in the y–z plane, axis 1 a green one in z–x, axis 2 a blue one in
    // x–y.
    for (int axis = 0; axis < 3; ++axis) {
        auto circle = [&](float angle) {
            vec3 p;
            p[(axis + 1) % 3] = std::cos(angle);
            p[(axis + 2) % 3] = std::sin(angle);
            return p;
        };
        // Each segment is its own line pair; with the default 50 each axis adds 100 circle points
        // plus 2 for its axis line, 306 in all.
        for (int i = 0; i < slices; ++i) {
            points.push_back(circle(2 * kPi * i / slices));
            points.push_back(circle(2 * kPi * (i + 1) / slices));
            colors.push_back(axisColors[axis]);
            colors.push_back(axisColors[axis]);
        }
        vec3 end;
        end[axis] = 1.0f;
        // A line from -1 to +1 along the axis, through the circle's centre.
        points.push_back(-end);
        points.push_back(end);
        colors.push_back(axisColors[axis]);
        colors.push_back(axisColors[axis]);
    }
}

namespace {

// Screen-space rectangles: a tiny program and one small buffer, made per call (rare: only while a
// region zoom is being dragged).
void drawQuad(const QRectF &rect, const vec4 &color, int width, int height, float depth, bool filled) {
    // Nothing is drawn when the program cannot be built or the window has no area.
    ShaderProgram *program = lines_or_points_program("screen_space/screen_space_color");
    if (!program || width <= 0 || height <= 0) return;
    auto ndc = [&](double x, double y) {
        // Pixels to NDC with y flipped: in an 800×600 window, (200, 150) maps to x = -0.5, y =
        // 0.5.
        return vec3(float(2.0 * x / width - 1.0), float(1.0 - 2.0 * y / height), depth);
    };
    const vec3 corners[4] = {ndc(rect.left(), rect.top()), ndc(rect.right(), rect.top()),
                             ndc(rect.right(), rect.bottom()), ndc(rect.left(), rect.bottom())};
    std::vector<vec3> points;
    // Filled takes two triangles split on the diagonal 0–2; the outline takes four separate line
    // pairs.
    if (filled)
        points = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
    else
        points = {corners[0], corners[1], corners[1], corners[2],
                  corners[2], corners[3], corners[3], corners[0]};
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    QOpenGLVertexArrayObject vao;
    vao.create();
    vao.bind();
    QOpenGLBuffer buffer;
    buffer.create();
    buffer.bind();
    buffer.allocate(points.data(), int(points.size() * sizeof(vec3)));
    // Positions go to the fixed POSITION location that load binds by name.
    f->glEnableVertexAttribArray(ShaderProgram::POSITION);
    f->glVertexAttribPointer(ShaderProgram::POSITION, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    program->bind();
    program->set_uniform("screen_color", color);
    f->glDrawArrays(filled ? GL_TRIANGLES : GL_LINES, 0, GLsizei(points.size()));
    program->release();
    vao.release();
    buffer.destroy();
    vao.destroy();
}

} // namespace

void draw_quad_wire(const QRectF &rect, const vec4 &color, int width, int height, float depth) {
    drawQuad(rect, color, width, height, depth, false);
}

void draw_quad_filled(const QRectF &rect, const vec4 &color, int width, int height, float depth) {
    drawQuad(rect, color, width, height, depth, true);
}

} // namespace easy3d::shape
