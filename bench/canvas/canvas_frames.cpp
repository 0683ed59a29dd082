// Times the 3D canvas as the model page uses it, on a real display (run under xvfb-run):
//   - first frame: from addModel (mesh read and texture made beforehand, as the main window does)
//     to the first frame swapped to the screen; limit 1.5 s for a 1M-triangle model;
//   - orbit: median time of a frame while the camera is dragged round (120 frames);
//   - pick: a depth pick near the centre of the view; limit 50 ms (the first pick at a viewport size
//     also makes the picking framebuffer, shown apart);
//   - uploads: buffer uploads of the faces during the orbit (must be 0: once per change, never per frame).
//
//   canvas_frames MODEL.obj...   (make the models with make_uv_mesh; see run_canvas_bench)
#include "paint_canvas.h"
#include "startup.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh.h"
#include "view3d/surface_mesh_io.h"
#include "view3d/texture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFirstFrameLimit = 1.5; // seconds, 1M triangles
constexpr double kPickLimit = 0.050;     // seconds

// Runs the event loop until the canvas has swapped a frame.
void waitForSwap(PaintCanvas &canvas) {
    QEventLoop loop;
    QObject::connect(&canvas, &QOpenGLWidget::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

void send(PaintCanvas &canvas, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, canvas.mapToGlobal(pos),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
}

bool run(PaintCanvas &canvas, const char *path) {
    QElapsedTimer timer;
    timer.start();
    easy3d::SurfaceMesh *mesh = easy3d::SurfaceMeshIO::load(path);
    if (!mesh) {
        std::fprintf(stderr, "canvas_frames: cannot read %s\n", path);
        return false;
    }
    const double readSeconds = timer.elapsed() / 1000.0;

    // A 2048 x 2048 texture, made as the main window makes one (context current).
    std::vector<unsigned char> pixels(2048u * 2048u * 4u);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::size_t p = i / 4;
        pixels[i] = static_cast<unsigned char>(p % 2048 / 8);
        pixels[i + 1] = static_cast<unsigned char>(p / 2048 / 8);
        pixels[i + 2] = 128;
        pixels[i + 3] = 255;
    }
    canvas.makeCurrent();
    auto texture = easy3d::Texture::create(pixels.data(), 2048, 2048, 4, easy3d::Texture::REPEAT,
                                           easy3d::Texture::LINEAR);
    canvas.doneCurrent();

    timer.restart();
    canvas.addModel(mesh);
    if (auto *faces = mesh->renderer()->get_triangles_drawable("faces"))
        faces->set_texture_coloring(easy3d::State::HALFEDGE, "h:texcoord", texture);
    texture.reset();
    canvas.fitScreen(mesh);
    canvas.setViewPreset(4);
    easy3d::TrianglesDrawable *faces = mesh->renderer()->get_triangles_drawable("faces");
    do // the first swapped frame that holds the model
        waitForSwap(canvas);
    while (faces->upload_count() == 0);
    const double firstFrame = timer.elapsed() / 1000.0;

    const std::size_t uploads = faces->upload_count();
    const QPoint centre(canvas.width() / 2, canvas.height() / 2);
    std::vector<double> frames;
    send(canvas, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    for (int i = 0; i < 120; ++i) {
        timer.restart();
        send(canvas, QEvent::MouseMove, centre + QPoint((i % 40) - 20 + 3, 0), Qt::LeftButton);
        waitForSwap(canvas);
        frames.push_back(timer.nsecsElapsed() / 1e9);
    }
    send(canvas, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    std::sort(frames.begin(), frames.end());
    const double median = frames[frames.size() / 2];

    canvas.fitScreen(mesh);
    canvas.setViewPreset(4);
    waitForSwap(canvas);
    // The first pick at a viewport size also makes the picking framebuffer.
    bool found = false;
    timer.restart();
    canvas.pointUnderPixel(centre, found);
    const double firstPick = timer.nsecsElapsed() / 1e9;
    timer.restart();
    canvas.pointUnderPixel(centre + QPoint(7, 5), found);
    const double pick = timer.nsecsElapsed() / 1e9;

    std::printf(
        "%-40s %9zu triangles  read %.3f s  first frame %.3f s (%.2f of %.1f s)  orbit median %.1f ms "
        "(%.0f fps)  first pick %.1f ms  pick %.1f ms (%.2f of %.0f ms, %s)  uploads during orbit %zu\n",
        path, mesh->n_faces(), readSeconds, firstFrame, firstFrame / kFirstFrameLimit, kFirstFrameLimit,
        median * 1e3, 1.0 / median, firstPick * 1e3, pick * 1e3, pick / kPickLimit, kPickLimit * 1e3,
        found ? "hit" : "missed", faces->upload_count() - uploads);
    canvas.deleteModel(mesh);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: canvas_frames MODEL.obj...\n");
        return 2;
    }
    velmora::initResources();
    PaintCanvas canvas;
    canvas.resize(1024, 768);
    canvas.show();
    waitForSwap(canvas);
    if (!canvas.isReady()) {
        std::fprintf(stderr, "canvas_frames: %s\n", canvas.initializationError().toLocal8Bit().constData());
        return 1;
    }
    std::printf("canvas 1024 x 768, %s\n", canvas.context() ? "OpenGL ready" : "");
    for (int i = 1; i < argc; ++i)
        if (!run(canvas, argv[i])) return 1;
    return 0;
}
