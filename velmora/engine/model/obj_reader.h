#pragma once
// OBJ files: tinyobjloader parses, this adapter builds the model record (one object per "o"/"g"
// group, one mesh per material in material order, vertices shared by equal corner triples).

#include <memory>
#include <string>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// Reads an OBJ file and the MTL files it names (looked up in `folder`, which ends in "/").
/// Returns null with `error` set on failure; `warning` receives the parser's remarks.
std::unique_ptr<objzModel> loadObjModel(const std::string &path, const std::string &folder,
                                        std::string &error, std::string &warning);

} // namespace velmora::engine
