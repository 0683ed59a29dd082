// Preparing a refresh of the model view away from the GUI thread: the mesh and the picture.
#include "model_view_data.h"

#include "engine/generators/smooth_scaling.h"
#include "engine/layers/rgb_pixels.h"

#include "view3d/surface_mesh.h"
#include "view3d/surface_mesh_io.h"

#include <QDebug>
#include <QFile>

#include <algorithm>

namespace velmora {

namespace {
constexpr int kLargestTextureSide = 8192;
}

QImage uploadPicture(const QImage &texture) {
    QImage picture = texture;
    if (picture.width() > kLargestTextureSide || picture.height() > kLargestTextureSide) {
        // On this thread: Qt's own smooth scaling waits for a thread of its pool.
        QSize target =
            picture.size().scaled(std::min(picture.width(), kLargestTextureSide),
                                  std::min(picture.height(), kLargestTextureSide), Qt::KeepAspectRatio);
        target = target.expandedTo(QSize(1, 1));
        picture = engine::smoothScaled(picture, target);
        qDebug() << "Texture scaled to:" << picture.width() << "x" << picture.height();
    }
    return engine::convertedPicture(picture, QImage::Format_RGBA8888);
}

ModelViewData prepareModelView(const QString &file, bool unwrapped, int displayMode, const QImage &texture) {
    ModelViewData data;
    data.file = file;
    data.displayMode = displayMode;
    data.mesh.reset(easy3d::SurfaceMeshIO::load(QFile::encodeName(file).toStdString()));
    if (!data.mesh) return data;
    easy3d::Property<easy3d::vec2> halfedgeUV = data.mesh->get_halfedge_property<easy3d::vec2>("h:texcoord");
    easy3d::Property<easy3d::vec2> vertexUV = data.mesh->get_vertex_property<easy3d::vec2>("v:texcoord");
    data.halfedgeUV = bool(halfedgeUV);
    data.vertexUV = bool(vertexUV);
    data.mesh->edges(); // found here once, not in the canvas's first frame
    if (displayMode != 1 || (!halfedgeUV && !vertexUV) || texture.isNull()) return data;
    data.upload = uploadPicture(texture);
    if (data.upload.isNull() || !unwrapped) return data;
    // The unwrapped OBJ counts v down the chart picture's rows; the texture is kept bottom row
    // first, like every picture read from a file.
    for (easy3d::Property<easy3d::vec2> uv : {halfedgeUV, vertexUV})
        if (uv)
            for (easy3d::vec2 &t : uv.vector())
                t.setY(1.0f - t.y());
    return data;
}

} // namespace velmora
