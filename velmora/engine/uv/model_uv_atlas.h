#pragma once
// An atlas of one chart built from the model's own texture coordinates, sized like the texture
// that the caller hands over.

class QImage;

namespace velmora::engine {

/// Hands the engine the texture whose size the next buildAtlasFromModelUV takes (null clears it).
/// The engine keeps the pointer, not a copy: hand over null before that image is destroyed.
void setExternalTexture(const QImage *texture);
/// Clears the hand-over when it is `texture`; another image handed over stays.
void releaseExternalTexture(const QImage *texture);

/// Makes the current model's own texture coordinates the ready atlas: one chart over every
/// triangle, atlas u = model v and atlas v = 1 - model u, the size of the handed-over texture
/// (1024 x 1024 without one). False, with the atlas left as it was, when there is no model
/// with vertices and indices or the atlas cannot be allocated.
bool buildAtlasFromModelUV();

} // namespace velmora::engine
