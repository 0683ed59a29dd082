// How model mode shows the opened model in the canvas: the model file (or the unwrapped OBJ) is
// read again for every refresh and shown as gray triangles with edges, or with its texture.
#include "main_window.h"

#include "background_work.h"
#include "engine/objz_model_wrapper.h"
#include "engine/uv/uv_atlas.h"
#include "model_view_data.h"
#include "paint_canvas.h"
#include "settings_store.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh.h"
#include "view3d/surface_mesh_io.h"
#include "view3d/texture.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {
const QString operationGroup = QStringLiteral("OPERATION");
const easy3d::vec4 kTriangleColor(0.7f, 0.7f, 0.7f, 1.0f);
constexpr int kRetryMs = 50;
constexpr int kViewPreset = 4;

// Gray triangles with their edges.
void showSolid(easy3d::Renderer *renderer) {
    easy3d::TrianglesDrawable *faces = renderer->get_triangles_drawable("faces");
    easy3d::LinesDrawable *edges = renderer->get_lines_drawable("edges");
    if (!edges) {
        renderer->update();
        edges = renderer->get_lines_drawable("edges");
    }
    if (!faces) return;
    faces->set_uniform_coloring(kTriangleColor);
    faces->set_visible(true);
    if (edges) edges->set_visible(true);
}

} // namespace

QString MainWindow::displayedModelFile() const {
    if (!wrapperLoaded()) return {};
    // After "使用原始UV" the export of an earlier unwrap is still there, but its coordinates are not
    // the ones in use.
    if (velmora::engine::isAtlasReady() && !wrapper->uvObjPath.isEmpty() &&
        wrapper->gridPixelRule() == velmora::engine::PixelRule::ChartImage)
        return wrapper->uvObjPath;
    return wrapper->modelPath;
}

bool MainWindow::modelViewPending() const {
    return stepWork->busy() || viewWork->busy();
}

void MainWindow::clearModels() {
    while (!canvas->models().empty())
        canvas->deleteModel(canvas->models().front().get());
    canvas->update();
}

void MainWindow::applyDisplayMode() {
    if (canvas->models().empty()) return;
    auto *mesh = dynamic_cast<easy3d::SurfaceMesh *>(canvas->models().front().get());
    if (!mesh || !mesh->renderer() || !mesh->renderer()->get_triangles_drawable("faces")) return;
    easy3d::Renderer *renderer = mesh->renderer();
    if (viewMode == 0) {
        showSolid(renderer);
    } else {
        renderer->get_triangles_drawable("faces")->set_visible(true);
        if (easy3d::LinesDrawable *edges = renderer->get_lines_drawable("edges")) edges->set_visible(false);
    }
    canvas->update();
}

void MainWindow::refreshModelView() {
    runStep([this] { startRefresh(); }, [this](const QString &failure) { failRefresh(failure); });
}

// What the canvas shows stays.
void MainWindow::failRefresh(const QString &failure) {
    statusBar()->showMessage(QStringLiteral("%1: %2").arg(tr("加载模型失败"), failure), 5000);
}

void MainWindow::startRefresh() {
    if (!wrapperLoaded()) return;
    // The canvas makes its OpenGL context when first shown; a canvas without OpenGL shows nothing.
    if (!canvas->isVisible() || !canvas->isReady()) {
        if (!canvas->initializationError().isEmpty()) return;
        qDebug() << "Viewer not visible, retrying...";
        if (!refreshPending) {
            refreshPending = true;
            QTimer::singleShot(kRetryMs, this, [this] {
                refreshPending = false;
                refreshModelView();
            });
        }
        return;
    }
    // The file is read on another thread; the canvas takes the mesh when it is ready, unless a
    // newer refresh or a new model came first.
    const QString file = displayedModelFile();
    const bool unwrapped = file != wrapper->modelPath;
    const QImage texture = wrapper->texture;
    const int mode = displayMode;
    viewWork->start<velmora::ModelViewData>(
        [file, unwrapped, mode, texture](const std::atomic<bool> &) {
            return velmora::prepareModelView(file, unwrapped, mode, texture);
        },
        [this](velmora::ModelViewData &data) { showModelView(data); },
        [this](const QString &failure) { failRefresh(failure); });
}

void MainWindow::showModelView(velmora::ModelViewData &data) {
    if (!wrapperLoaded()) return;
    // Prepared for another file or display mode than the one now in use, or for a canvas hidden
    // since: read again. Otherwise it is newer than any refresh still reading.
    if (!canvas->isVisible() || !canvas->isReady() || data.file != displayedModelFile() ||
        data.displayMode != displayMode) {
        refreshModelView();
        return;
    }
    viewWork->cancel();
    QElapsedTimer clock;
    clock.start();
    clearModels();
    canvas->makeCurrent();
    if (!data.mesh) {
        canvas->doneCurrent();
        statusBar()->showMessage(tr("加载模型失败"), 2000);
        return;
    }
    // The canvas owns the mesh once it took it.
    std::unique_ptr<easy3d::SurfaceMesh> mesh = std::move(data.mesh);
    easy3d::SurfaceMesh *shown = nullptr;
    auto add = [&] {
        canvas->addModel(mesh.get());
        if (!canvas->models().empty() && canvas->models().back().get() == mesh.get()) shown = mesh.release();
        return shown;
    };

    if (!data.halfedgeUV && !data.vertexUV) {
        add();
    } else if (displayMode == 0) {
        if (add()) showSolid(shown->renderer());
    } else if (displayMode == 1) {
        if (wrapper->texture.isNull()) {
            add();
        } else {
            std::shared_ptr<easy3d::Texture> texture;
            if (!data.upload.isNull())
                texture = easy3d::Texture::create(data.upload.constBits(), data.upload.width(),
                                                  data.upload.height(), 4, easy3d::Texture::REPEAT,
                                                  easy3d::Texture::LINEAR);
            data.upload = QImage();
            // Without a texture the mesh is not shown at all (and not framed either).
            if (texture) {
                if (add()) {
                    if (easy3d::TrianglesDrawable *faces =
                            shown->renderer()->get_triangles_drawable("faces")) {
                        if (data.halfedgeUV)
                            faces->set_texture_coloring(easy3d::State::HALFEDGE, "h:texcoord", texture, 1.0f,
                                                        0.0f);
                        else
                            faces->set_texture_coloring(easy3d::State::VERTEX, "v:texcoord", texture, 1.0f,
                                                        0.0f);
                        faces->set_visible(true);
                        faces->set_update();
                    }
                }
            } else {
                qDebug() << "Texture could not be created; the model is not shown";
            }
        }
    }
    // Any other display mode shows nothing until the user chooses one.
    canvas->doneCurrent();
    qDebug() << "Model view refreshed in" << clock.elapsed() << "ms:" << data.file;
    if (shown) {
        canvas->fitScreen(shown);
        canvas->setViewPreset(kViewPreset);
    }
    canvas->update();
}

void MainWindow::onCmbDisplayMode(int index) {
    runStep([this, index] { changeDisplayMode(index); },
            [this](const QString &failure) { failRefresh(failure); });
}

void MainWindow::changeDisplayMode(int index) {
    if (index != displayMode) {
        displayMode = index;
        velmora::writeSetting(settings, operationGroup, "DISPLAY_MODE", displayMode);
    }
    if (index != 0) {
        viewMode = 1;
        applyDisplayMode();
        statusBar()->showMessage(tr("纹理模式显示"), 2000);
    } else {
        viewMode = 0;
        applyDisplayMode();
        statusBar()->showMessage(tr("三角片显示"), 2000);
    }
    if (wrapperLoaded()) refreshModelView();
}

void MainWindow::setDisplayModeTextured() {
    viewMode = 1;
    applyDisplayMode();
    statusBar()->showMessage(tr("纹理模式显示"), 2000);
}

void MainWindow::setDisplayModeSolid() {
    viewMode = 0;
    applyDisplayMode();
    statusBar()->showMessage(tr("三角片显示"), 2000);
}
