#pragma once
// ShaderManager: shader programs by name, per context, and the resource folder.

#include "view3d/shader_program.h"

#include <string>
#include <vector>

namespace easy3d {

/// Shader programs shared by every drawable, looked up by name ("surface/surface" reads
/// shaders/surface/surface.vert, .geom when present, and .frag). Files come from the resource
/// folder when one is set, else from the compiled-in tree ":/easy3d/resources/shaders".
/// Programs belong to the context that is current when they are made.
class ShaderManager {
public:
    static ShaderProgram *get_program(const std::string &name);
    static ShaderProgram *create_program_from_files(const std::string &name,
                                                    const std::vector<ShaderProgram::Attribute> &attributes);
    /// Frees every program (a context must be current); each is made again when next asked for.
    static void terminate();
};

namespace resource {
/// Folder that holds "shaders", "fonts", "colormaps" and "textures".
void initialize(const std::string &directory);
const std::string &directory();
} // namespace resource

} // namespace easy3d
