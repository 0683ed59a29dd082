#pragma once
// The in-memory model every reader fills: objects, meshes, materials, 40-byte vertices and
// 32-bit absolute indices.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::engine {

/// One vertex of a model and of the atlas output (stride 40 bytes).
struct MeshVertex {
    float position[3];
    float normal[3];   // as the file gives it; zero when the file has none
    float texcoord[2]; // the model's own u, v; zero when the file has none
    float atlasUv[2];  // filled only in the atlas output
};
static_assert(sizeof(MeshVertex) == 40);
static_assert(offsetof(MeshVertex, position) == 0);
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, texcoord) == 24);
static_assert(offsetof(MeshVertex, atlasUv) == 32);

/// Bits of objzModel::flags.
enum ObjzFlags : uint32_t {
    kObjzFlagTexcoords = 1u << 0,
    kObjzFlagNormals = 1u << 1,
    kObjzFlagIndexAbove16Bit = 1u << 2, // an index above 65,535 occurred (OBJ only)
};

/// A material with its colours and texture file names (names kept whole, never cut).
struct ObjzMaterial {
    std::string name;
    float ambient[3] = {0, 0, 0};
    float diffuse[3] = {0, 0, 0};
    float emission[3] = {0, 0, 0};
    float specular[3] = {0, 0, 0};
    float specularExponent = 0;
    float opacity = 1;
    std::string ambientTexture;
    std::string bumpTexture;
    std::string diffuseTexture;
    std::string emissionTexture;
    std::string specularTexture;
    std::string specularExponentTexture;
    std::string opacityTexture;
};

/// A run of triangles with one material (-1: none).
struct ObjzMesh {
    int32_t materialIndex = -1;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
};

/// A named part of the model: ranges into meshes, indices and vertices.
struct ObjzObject {
    std::string name;
    uint32_t firstMesh = 0;
    uint32_t meshCount = 0;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

/// The model record: whatever the file format, every reader gives one of these.
struct objzModel {
    uint32_t flags = 0;
    std::vector<uint32_t> indices; // three per triangle, absolute vertex numbers
    std::vector<ObjzMaterial> materials;
    std::vector<ObjzMesh> meshes;
    std::vector<ObjzObject> objects;
    std::vector<MeshVertex> vertices;
};

} // namespace velmora::engine
