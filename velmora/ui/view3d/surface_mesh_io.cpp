// Reading a surface mesh: OBJ or STL through the engine's readers, vertices shared by position.
#include "view3d/surface_mesh_io.h"

#include "view3d/surface_mesh.h"

#include "engine/model/obj_reader.h"
#include "engine/model/stl_reader.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace easy3d {
namespace {

// Takes the text after the last dot and lowercases it, or returns empty when there is no dot or
// that dot belongs to a folder name; "Dir.v2/Mesh.OBJ" gives "obj" and "dir.v2/mesh" gives ""
// because its dot lies before the slash.
std::string lowerExtension(const std::string &path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Keeps the trailing separator, so "a/b.obj" gives "a/", and a bare "b.obj" gives "./".
std::string folderOf(const std::string &path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Positions weld only when their float bits match exactly, so 0.0 and -0.0 stay separate vertices.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey &o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
};
// Mixes the three words by multiply and xor, then folds the high bits down so they affect the low
// bucket bits.
struct PositionKeyHash {
    std::size_t operator()(const PositionKey &k) const {
        std::size_t h = k.bits[0];
        h = h * 0x9E3779B97F4A7C15ull ^ k.bits[1];
        h = h * 0x9E3779B97F4A7C15ull ^ k.bits[2];
        return h ^ (h >> 31);
    }
};

// The record splits a vertex wherever its texture coordinates or normals change; the view mesh
// shares it again by position, so edges, borders and smooth shading follow the surface, and keeps
// the texture coordinates per half-edge as the file gives them (v counted from the bottom).
SurfaceMesh *toSurfaceMesh(const velmora::engine::objzModel &record, const std::string &name) {
    auto mesh = std::make_unique<SurfaceMesh>(name);
    const bool hasTexcoords = (record.flags & velmora::engine::kObjzFlagTexcoords) != 0;
    // Maps each record vertex index to the mesh vertex that shares its position.
    std::vector<int> welded(record.vertices.size());
    std::unordered_map<PositionKey, int, PositionKeyHash> byPosition;
    byPosition.reserve(record.vertices.size());
    for (std::size_t i = 0; i < record.vertices.size(); ++i) {
        const float *p = record.vertices[i].position;
        PositionKey key;
        std::memcpy(key.bits, p, sizeof key.bits);
        // The placeholder 0 is replaced only on first insertion, so the first record vertex at a
        // position adds the mesh vertex and later ones reuse its index.
        const auto [it, inserted] = byPosition.emplace(key, 0);
        if (inserted) it->second = mesh->add_vertex(vec3(p[0], p[1], p[2]));
        welded[i] = it->second;
    }
    Property<vec2> texcoords;
    if (hasTexcoords) texcoords = mesh->add_halfedge_property<vec2>("h:texcoord");
    // The t + 2 bound drops a trailing partial triangle; with 7 indices, two triangles are read
    // and the last index is ignored.
    for (std::size_t t = 0; t + 2 < record.indices.size(); t += 3) {
        const uint32_t *c = &record.indices[t];
        // A triangle with an index past the vertex list is skipped rather than failing the whole
        // load.
        if (c[0] >= welded.size() || c[1] >= welded.size() || c[2] >= welded.size()) continue;
        const int f = mesh->add_triangle(welded[c[0]], welded[c[1]], welded[c[2]]);
        // Welding can give two corners the same vertex; add_triangle then returns -1 and the
        // triangle gets no texture coordinates.
        if (f < 0 || !hasTexcoords) continue;
        // Half-edge 3f + k is corner k of face f, and the uv is read from the unwelded record
        // vertex, so texture seams survive the welding.
        for (int k = 0; k < 3; ++k) {
            const float *uv = record.vertices[c[k]].texcoord;
            texcoords[std::size_t(f) * 3 + k] = vec2(uv[0], 1.0f - uv[1]);
        }
    }
    // The unique_ptr frees a mesh that ended up with no triangles.
    if (mesh->n_faces() == 0) return nullptr;
    return mesh.release();
}

} // namespace

SurfaceMesh *SurfaceMeshIO::load(const std::string &file_name) {
    const std::string ext = lowerExtension(file_name);
    std::unique_ptr<velmora::engine::objzModel> record;
    if (ext == "obj") {
        std::string error, warning;
        record = velmora::engine::loadObjModel(file_name, folderOf(file_name), error, warning);
        if (!record)
            qWarning().noquote() << "cannot read" << QString::fromStdString(file_name) << ":"
                                 << QString::fromStdString(error);
    } else if (ext == "stl") {
        // A failed STL read is not reported here; it only yields null below.
        record = velmora::engine::loadStlModel(file_name, folderOf(file_name));
    } else {
        qWarning().noquote() << "no reader for" << QString::fromStdString(file_name);
        return nullptr;
    }
    if (!record) return nullptr;
    return toSurfaceMesh(*record, file_name);
}

} // namespace easy3d
