#pragma once
// SurfaceMeshIO: reading surface meshes from model files.

#include <string>

namespace easy3d {

class SurfaceMesh;

/// Reads surface meshes from files, choosing the reader by the file extension.
class SurfaceMeshIO {
public:
    /// OBJ (with "h:texcoord" when the file has texture coordinates) and STL; null when the file
    /// cannot be read, holds no triangle, or has another extension. The caller owns the mesh.
    static SurfaceMesh *load(const std::string &file_name);
};

} // namespace easy3d
