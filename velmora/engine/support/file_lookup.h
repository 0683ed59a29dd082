#pragma once
// Finding files that a model names (textures, material libraries), written on any system.

#include <string>

namespace velmora::engine {

/// The path of `name` relative to `folder` (which ends in "/" or is empty). "\\" counts as a
/// separator; when no file has the exact name, a file of the same name up to ASCII letter
/// case in that folder is taken. Without either, the joined path is returned unchanged.
std::string findNamedFile(const std::string &folder, const std::string &name);

/// True when `a` and `b` are equal ignoring the case of the letters A to Z.
bool equalsIgnoringAsciiCase(const std::string &a, const std::string &b);

} // namespace velmora::engine
