#pragma once
// Writing the unwrapped model: an OBJ whose texture coordinates are the atlas coordinates,
// the MTL it names and a PNG painting each chart in its colour. Each writer reports whether
// its file was written whole; a file not written whole is not left under its name.

#include <QImage>

#include <functional>
#include <string>

namespace velmora::engine {

/// Told how far a writer is (0..100); returns false to stop it, which then reports failure and
/// removes its file. Called on the writer's own thread.
using ExportProgress = std::function<bool(int percent)>;

/// "<base>_<suffix>.obj" content from the ready atlas output. False when the atlas is not
/// ready or the file cannot be written.
bool exportAtlasObj(const std::string &path, const std::string &baseName, const std::string &suffix,
                    const ExportProgress &progress = {});

/// The MTL naming "<base>_<suffix>.png" as diffuse map. False when the file cannot be written.
bool exportAtlasMtl(const std::string &path, const std::string &baseName, const std::string &suffix);

/// RGB PNG of the atlas image: chart texels in their chart's colour, others black. False when
/// the atlas is not ready, has no image or colours, or the file cannot be written.
bool exportAtlasPng(const std::string &path, const std::string &baseName,
                    const ExportProgress &progress = {});

/// The picture exportAtlasPng writes, as the window keeps a picture read from a file: RGBA8888
/// with opaque alpha, mirrored vertically (first row = the file's bottom row). Null when the atlas
/// is not ready, has no image or colours, or the picture does not fit in memory.
QImage atlasChartPicture();

} // namespace velmora::engine
