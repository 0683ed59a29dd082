#pragma once
// Geometry of the canvas's helpers: axis arrows, the pivot's great circles, screen-space quads.

#include "view3d/types.h"

#include <vector>

namespace easy3d {

class LinesDrawable;

namespace shape {

/// Triangles (three points each) with per-corner normals and one colour.
struct Triangles {
    std::vector<vec3> points, normals, colors;
};

void create_cylinder(Triangles &out, float radius, int slices, const vec3 &from, const vec3 &to,
                     const vec3 &color);
void create_cone(Triangles &out, float radius, int slices, const vec3 &from, const vec3 &to,
                 const vec3 &color);
void create_sphere(Triangles &out, const vec3 &center, float radius, int slices, int stacks,
                   const vec3 &color);

/// Three unit circles in the coordinate planes and the three axes, as line pairs with colours.
void create_sphere_big_circles(std::vector<vec3> &points, std::vector<vec3> &colors, int slices = 50);

/// Outline and filled rectangle in window pixels (origin top left) at NDC depth `depth`.
void draw_quad_wire(const QRectF &rect, const vec4 &color, int width, int height, float depth);
void draw_quad_filled(const QRectF &rect, const vec4 &color, int width, int height, float depth);

} // namespace shape
} // namespace easy3d
