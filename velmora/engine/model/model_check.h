#pragma once
// What every model handed to the rest of the engine satisfies, whatever reader built it.

#include <string>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// The reason given for a file that yields no triangle.
inline constexpr const char *kNoTriangles = "the file holds no triangles";

/// Whether some triangle spans an area: one whose corners coincide or lie on a line gives nothing
/// to unwrap or to mark.
bool anyTriangleHasArea(const objzModel &model);

/// Empty when the model has at least one triangle, whole triangles only, every index naming a
/// vertex, object and mesh ranges inside the arrays, material numbers in range and finite
/// positions; else the first fault found.
std::string modelFault(const objzModel &model);

} // namespace velmora::engine
