#pragma once
// The FBX file read by assimp in this process: only the import helper calls it, so that a file
// that crashes the library ends the helper and nothing else.

#include <memory>
#include <string>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// One object covering every mesh of the scene; positions through each mesh's global
/// transform; materials in scene order with their diffuse colour. Null with `reason` set on
/// failure.
std::unique_ptr<objzModel> importFbxScene(const std::string &path, std::string &reason);

} // namespace velmora::engine
