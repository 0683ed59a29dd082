#pragma once
// What a refresh of the model view reads from disk and prepares, away from the GUI thread: the
// mesh of the shown file and the texture picture as the canvas uploads it. Only the upload and the
// hand-over to the canvas are left for the GUI thread.

#include "view3d/surface_mesh.h"

#include <QImage>
#include <QString>

#include <memory>

namespace velmora {

struct ModelViewData {
    QString file;
    int displayMode = 0;                       ///< the display mode it was prepared for
    std::unique_ptr<easy3d::SurfaceMesh> mesh; ///< null when the file could not be read
    bool halfedgeUV = false;                   ///< the mesh has "h:texcoord"
    bool vertexUV = false;                     ///< the mesh has "v:texcoord"
    QImage upload; ///< the texture at most 8192 a side, RGBA8888; null without one or out of memory
};

/// Reads `file` and, for the textured display (mode 1) of a mesh with texture coordinates,
/// prepares `texture` for upload; the unwrapped OBJ (`unwrapped`) counts v down the chart
/// picture's rows, so its v is turned to match a texture kept bottom row first. Thread-safe.
ModelViewData prepareModelView(const QString &file, bool unwrapped, int displayMode, const QImage &texture);

/// The texture as the canvas uploads it: at most 8192 a side, RGBA8888. Null when memory fails.
QImage uploadPicture(const QImage &texture);

} // namespace velmora
