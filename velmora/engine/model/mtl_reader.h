#pragma once
// Our own MTL reader: the keywords the model record keeps, with their meaning unchanged
// ("Tr" is ignored, so it never turns into an opacity).

#include <string>
#include <string_view>
#include <vector>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// Appends the materials of MTL text, in "newmtl" order.
void parseMtlText(std::string_view text, std::vector<ObjzMaterial> &materials);

/// Reads an MTL file; false (nothing appended, `reason` set) when it cannot be read.
bool readMtlFile(const std::string &path, std::vector<ObjzMaterial> &materials,
                 std::string *reason = nullptr);

} // namespace velmora::engine
