#pragma once
// What drawables share: building a model drawable's data, and the programs they draw with.

#include "view3d/shader_program.h"

namespace easy3d {

class Camera;
class Drawable;

/// Fills a drawable of a surface mesh from the mesh, by the drawable's name and colouring:
/// "faces", "edges", "vertices", "borders", "locks".
void update_from_model(Drawable &drawable);

/// "surface/surface", made on first use; null when it cannot be built.
ShaderProgram *surface_program();
/// A lines or points program by name, made on first use.
ShaderProgram *lines_or_points_program(const char *name);
/// Matrices, light and material of the surface program.
void set_surface_uniforms(ShaderProgram &program, const Camera &camera, const mat4 &mvp, const mat4 &manip);

} // namespace easy3d
