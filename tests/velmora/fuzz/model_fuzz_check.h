// One input through a model reader with the properties every reader keeps: no crash, a failure
// always has a reason, and a model it gives passes the loader's checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::engine::test {

enum class FuzzedReader {
    Obj,       ///< OBJ text; after a NUL byte, the MTL file it may name as m.mtl
    Stl,       ///< ASCII or binary STL
    Gltf,      ///< glTF text, or GLB when it starts with "glTF"
    FbxRecord, ///< the helper's model record; FBX files (starting "Kaydara" or ";") go through the helper
};

/// Empty when all properties hold, otherwise what failed.
std::string checkModelInput(FuzzedReader reader, const uint8_t *data, std::size_t size);

} // namespace velmora::engine::test
