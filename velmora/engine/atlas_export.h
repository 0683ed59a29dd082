#pragma once
// Writing the unwrapped model: an OBJ whose texture coordinates are the atlas coordinates,
// the MTL it names and a PNG painting each chart in its colour. Each writer reports whether
// its file was written whole.

#include <string>

namespace velmora::engine {

/// "<base>_<suffix>.obj" content from the ready atlas output. False when the atlas is not
/// ready or the file cannot be written.
bool exportAtlasObj(const std::string &path, const std::string &baseName, const std::string &suffix);

/// The MTL naming "<base>_<suffix>.png" as diffuse map. False when the file cannot be written.
bool exportAtlasMtl(const std::string &path, const std::string &baseName, const std::string &suffix);

/// RGB PNG of the atlas image: chart texels in their chart's colour, others black. False when
/// the atlas is not ready, has no image or colours, or the file cannot be written.
bool exportAtlasPng(const std::string &path, const std::string &baseName);

} // namespace velmora::engine
