#pragma once
// Look of every view: background, light and material. The background is opaque white.

#include "view3d/types.h"

namespace easy3d::setting {

inline const vec4 background_color{1.0f, 1.0f, 1.0f, 1.0f};
/// Light position in camera coordinates (a direction: w = 0).
inline const vec4 light_position{0.27f, 0.27f, 0.92f, 0.0f};
inline const vec3 material_ambient{0.05f, 0.05f, 0.05f};
inline const vec3 material_specular{0.4f, 0.4f, 0.4f};
inline const float material_shininess = 64.0f;
inline const vec4 highlight_color{1.0f, 0.0f, 0.0f, 1.0f};
/// Colour of a surface mesh's faces until styled.
inline const vec4 surface_mesh_faces_color{1.0f, 0.8f, 0.4f, 1.0f};
inline const vec4 surface_mesh_edges_color{0.0f, 0.0f, 0.0f, 1.0f};
inline const vec4 surface_mesh_vertices_color{0.0f, 1.0f, 0.0f, 1.0f};
inline const vec4 surface_mesh_borders_color{1.0f, 0.0f, 0.0f, 1.0f};
inline const vec4 surface_mesh_locks_color{1.0f, 1.0f, 0.0f, 1.0f};

} // namespace easy3d::setting
