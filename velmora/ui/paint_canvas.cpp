// The model-mode canvas itself: its OpenGL format, construction, set-up or failure, and release.
#include "paint_canvas.h"

#include "gl_context_scope.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/model.h"
#include "view3d/renderer.h"
#include "view3d/shader_manager.h"
#include "view3d/texture.h"
#include "view3d/view_settings.h"

#include <QGLViewer/manipulatedCameraFrame.h>
#include <QMessageBox>
#include <QOpenGLFramebufferObject>
#include <QPointer>
#include <QSurfaceFormat>
#include <QTimer>

#include <easylogging++.h>

#include <algorithm>
#include <stdexcept>

using velmora::ContextScope;

namespace {

// The format the canvas needs: a 3.2 core context with depth and stencil; multisampling as the
// application's default format asks.
QSurfaceFormat canvasFormat() {
    // The application's default format is the starting point, so its sample count and other
    // settings carry over; only the version, profile and buffer sizes are raised.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // Versions are compared as major*10+minor: a default of 2.1 gives 21, which is below 32 and
    // becomes 3.2, while 4.5 gives 45 and is kept.
    if (format.majorVersion() * 10 + format.minorVersion() < 32) format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // std::max keeps a larger request, so 32 stays 32, but lifts 0 or 16 to 24; the stencil size
    // is lifted to at least 8 in the same way.
    format.setDepthBufferSize(std::max(format.depthBufferSize(), 24));
    format.setStencilBufferSize(std::max(format.stencilBufferSize(), 8));
    return format;
}

} // namespace

PaintCanvas::PaintCanvas(QWidget *parent)
    : QOpenGLWidget(parent), QOpenGLFunctions(), mainWindow_(parent),
      background_(easy3d::setting::background_color) {
    // Set before the widget is first shown, because Qt reads the format when it creates the
    // context.
    setFormat(canvasFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    // The camera is a raw pointer deleted in cleanup(), which can run before the destructor (from
    // closeEvent), so other code checks camera_ against null before using it.
    camera_ = new easy3d::Camera;
    camera_->setType(qglviewer::Camera::PERSPECTIVE);
    camera_->setUpVector(qglviewer::Vec(0, 0, 1), true);
    camera_->setViewDirection(qglviewer::Vec(-1, 0, 0));
    camera_->showEntireScene();
    // Any change to the camera frame, from drags or interpolations, schedules a repaint; qOverload
    // picks the update() overload that takes no arguments.
    connect(camera_->frame(), &qglviewer::Frame::modified, this, qOverload<>(&QWidget::update));
}

PaintCanvas::~PaintCanvas() {
    // The context goes after this destructor; its last signal must not reach a half-destroyed canvas.
    if (context()) disconnect(context(), nullptr, this, nullptr);
    // Makes the canvas's context current for as long as cleanup() frees GL objects.
    ContextScope scope(this);
    cleanup();
}

// The checks run in a fixed order and only the first failure is reported: multisampling, then
// framebuffer objects, then a version of at least 3.2, again as major*10+minor, so 3.1 gives 31
// and fails.
QString PaintCanvas::capabilityError(bool multisample, bool framebufferObjects, int major, int minor) {
    if (!multisample)
        return QStringLiteral("Multisample not supported on this machine!!! Skelmo may not run properly");
    if (!framebufferObjects)
        return QStringLiteral(
            "Framebuffer Object is not supported on this machine!!! Skelmo may not run properly");
    if (major * 10 + minor < 32) return QStringLiteral("Skelmo requires at least OpenGL 3.2");
    return {};
}

void PaintCanvas::initializeGL() {
    QOpenGLWidget::initializeGL();
    initializeOpenGLFunctions();
    // A direct connection makes releaseGlResources run at once, while the dying context is still
    // current, rather than later from the event queue.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &PaintCanvas::releaseGlResources,
            Qt::DirectConnection);
    try {
        // capabilityError tests multisampling first, so with that flag false the version arguments
        // have no effect on the message.
        if (!hasOpenGLFeature(Multisample))
            throw std::runtime_error(capabilityError(false, true, 9, 9).toStdString());
        if (!hasOpenGLFeature(Framebuffers))
            throw std::runtime_error(capabilityError(true, false, 9, 9).toStdString());
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearDepth(1.0);
        glClearColor(background_.x(), background_.y(), background_.z(), background_.w());

        const QSurfaceFormat requested = format();
        VLOG(1) << "OpenGL vendor: " << reinterpret_cast<const char *>(glGetString(GL_VENDOR));
        VLOG(1) << "OpenGL renderer: " << reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        VLOG(1) << "OpenGL version requested: " << requested.majorVersion() << "."
                << requested.minorVersion();
        VLOG(1) << "OpenGL version received: " << reinterpret_cast<const char *>(glGetString(GL_VERSION));
        VLOG(1) << "GLSL version received: "
                << reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));

        // Before 3.0 these queries do not exist; the context's own format tells then.
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // Drains any errors the version queries raised on contexts that lack them, so later
        // glGetError checks do not see them.
        while (glGetError() != GL_NO_ERROR) {
        }
        // A pre-3.0 context leaves major at its initial 0.
        if (major <= 0) {
            major = context()->format().majorVersion();
            minor = context()->format().minorVersion();
        }
        const QString error = capabilityError(true, true, major, minor);
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());

        dpiScaling_ = float(devicePixelRatioF());
        VLOG(1) << "DPI scaling: " << dpiScaling_;
        // Set only after every check has passed; paintGL and pointUnderPixel do nothing until
        // then.
        ready_ = true;
        postInitialize();
    } catch (const std::exception &e) {
        // Every exception thrown in the block, including the runtime_errors from the checks above,
        // ends here with ready_ still false.
        fail(QString::fromStdString(e.what()));
    }
}

void PaintCanvas::fail(const QString &message) {
    // Both initializeGL and the deferred check in showEvent can call this; only the first message
    // is stored, emitted and shown.
    if (failed_) return;
    failed_ = true;
    ready_ = false;
    initError_ = message;
    LOG(ERROR) << "3D view disabled: " << message.toStdString();
    emit initializationFailed(message);
    // Shown once, without blocking: this may run inside a paint.
    QPointer<PaintCanvas> self(this);
    // Deferred to the event loop and guarded by a QPointer, so no box is made if the canvas is
    // destroyed before the timer fires; open() shows it without a nested event loop, and
    // WA_DeleteOnClose frees it.
    QTimer::singleShot(0, this, [self, message] {
        if (!self) return;
        auto *box =
            new QMessageBox(QMessageBox::Warning, tr("OpenGL"), message, QMessageBox::Ok, self->window());
        box->setObjectName(QStringLiteral("canvasGlMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void PaintCanvas::postInitialize() {}

void PaintCanvas::showEvent(QShowEvent *event) {
    QOpenGLWidget::showEvent(event);
    // No context at all (no OpenGL on this display): Qt never calls initializeGL.
    QPointer<PaintCanvas> self(this);
    // Deferred one turn so that initializeGL, if Qt calls it for this show, runs first; a visible
    // canvas with neither flag set and isValid() false then has no context.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && !self->ready_ && !self->failed_ && !self->isValid())
            self->fail(tr("OpenGL 3.2 is not available on this machine: the 3D view is disabled."));
    });
}

void PaintCanvas::resizeGL(int w, int h) {
    QOpenGLWidget::resizeGL(w, h);
    // Keeps the camera's screen size equal to the size Qt passes for the resize.
    if (camera_) camera_->setScreenWidthAndHeight(w, h);
}

void PaintCanvas::cleanup() {
    ContextScope scope(this);
    // Clearing the shared_ptr list destroys every model that has no other owner, together with its
    // GPU buffers, while the context is current.
    models_.clear();
    modelIndex_ = -1;
    delete camera_;
    camera_ = nullptr;
    delete cornerAxes_;
    cornerAxes_ = nullptr;
    delete pivotDrawable_;
    pivotDrawable_ = nullptr;
    // The pick framebuffer is freed only while the canvas's own context is current; otherwise it
    // is kept.
    if (QOpenGLContext::currentContext() == context()) pickFbo_.reset();
    // The shader programs are destroyed only when a context exists and is the current one.
    if (context() && QOpenGLContext::currentContext() == context()) easy3d::ShaderManager::terminate();
}

void PaintCanvas::releaseGlResources() {
    // The context is about to go (and is current): free what lives in it; buffers are made again
    // from the models if a new context comes.
    for (const auto &m : models_) {
        // A model without a renderer has no GPU buffers to free.
        if (!m->renderer()) continue;
        for (const auto &d : m->renderer()->triangles_drawables())
            if (d->texture()) d->texture()->release_gl();
        m->renderer()->release_gl();
    }
    if (cornerAxes_) cornerAxes_->release_gl();
    if (pivotDrawable_) pivotDrawable_->release_gl();
    pickFbo_.reset();
}

void PaintCanvas::closeEvent(QCloseEvent *event) {
    // Frees the GL objects while the context still exists; the destructor's later cleanup() then
    // finds only null pointers.
    cleanup();
    QOpenGLWidget::closeEvent(event);
}

void PaintCanvas::timerEvent(QTimerEvent *event) {
    QOpenGLWidget::timerEvent(event);
    // Every timer event of the widget triggers a repaint after the base handling.
    update();
}
