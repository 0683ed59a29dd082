#pragma once
// FBX (through assimp) and glTF 2.0 / GLB (through tinygltf), flattened into one model record
// with world-space positions and 32-bit absolute indices.

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// 4 x 4 floats in column order: entry 4c + r is row r, column c.
using Matrix4 = std::array<float, 16>;

/// One object covering every mesh of the scene; positions through each mesh's global
/// transform; materials in scene order with their diffuse colour. Null on failure.
/// The file is parsed by a helper process of ours (velmora_fbx_import, found beside the running
/// program), so that no file can take this process down; `reason` tells why a load failed.
/// Raising `cancel` ends the helper and fails the load.
std::unique_ptr<objzModel> loadFbxModel(const std::string &path, const std::string &folder,
                                        std::string *reason = nullptr,
                                        const std::atomic<bool> *cancel = nullptr);

/// One object per root node that leads to a mesh; one mesh per triangle primitive; positions
/// through the node's world transform, normals through the node's own rotation. `folder`
/// (ending in "/") is the base of external buffers. Null on failure, with the first fault found
/// in `reason`.
std::unique_ptr<objzModel> loadGltfModel(const std::string &path, const std::string &folder,
                                         std::string *reason = nullptr);

/// Rotation of a unit quaternion (x, y, z, w) as a column-order matrix.
Matrix4 rotationMatrixFromQuaternion(float x, float y, float z, float w);

} // namespace velmora::engine
