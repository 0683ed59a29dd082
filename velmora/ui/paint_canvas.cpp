#include "paint_canvas.h"

#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/drawable_data.h"
#include "view3d/manipulator.h"
#include "view3d/renderer.h"
#include "view3d/shader_manager.h"
#include "view3d/shapes.h"
#include "view3d/surface_mesh.h"
#include "view3d/texture.h"
#include "view3d/view_settings.h"

#include <QGLViewer/manipulatedCameraFrame.h>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLFramebufferObject>
#include <QPointer>
#include <QQuaternion>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWheelEvent>

#include <easylogging++.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <stdexcept>

using easy3d::vec3;
using easy3d::vec4;

namespace {

// Makes the canvas's context current for a scope unless it already is, and leaves it as found.
class ContextScope {
public:
    explicit ContextScope(QOpenGLWidget *widget)
        : widget_(widget), made_(widget->context() && QOpenGLContext::currentContext() != widget->context()) {
        if (made_) widget_->makeCurrent();
    }
    ~ContextScope() {
        if (made_) widget_->doneCurrent();
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    QOpenGLWidget *widget_;
    bool made_;
};

// The format the canvas needs: a 3.2 core context with depth and stencil; multisampling as the
// application's default format asks.
QSurfaceFormat canvasFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (format.majorVersion() * 10 + format.minorVersion() < 32) format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(std::max(format.depthBufferSize(), 24));
    format.setStencilBufferSize(std::max(format.stencilBufferSize(), 8));
    return format;
}

easy3d::Camera::ScreenAxis axisForKey(int key) {
    switch (key) {
    case Qt::Key_X: return easy3d::Camera::HORIZONTAL;
    case Qt::Key_Y: return easy3d::Camera::VERTICAL;
    case Qt::Key_O: return easy3d::Camera::ORTHOGONAL;
    default: return easy3d::Camera::NONE;
    }
}

void toggle(easy3d::Drawable *d) {
    if (d) d->set_visible(!d->is_visible());
}

} // namespace

PaintCanvas::PaintCanvas(QWidget *parent)
    : QOpenGLWidget(parent), QOpenGLFunctions(), mainWindow_(parent), background_(easy3d::setting::background_color) {
    setFormat(canvasFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    camera_ = new easy3d::Camera;
    camera_->setType(qglviewer::Camera::PERSPECTIVE);
    camera_->setUpVector(qglviewer::Vec(0, 0, 1), true);
    camera_->setViewDirection(qglviewer::Vec(-1, 0, 0));
    camera_->showEntireScene();
    connect(camera_->frame(), &qglviewer::Frame::modified, this, qOverload<>(&QWidget::update));
}

PaintCanvas::~PaintCanvas() {
    // The context goes after this destructor; its last signal must not reach a half-destroyed canvas.
    if (context()) disconnect(context(), nullptr, this, nullptr);
    ContextScope scope(this);
    cleanup();
}

std::string PaintCanvas::usage() const {
    return " ------------------------------------------------------------------\n"
           " Mouse:\n"
           "   Left drag:             rotate about the pivot point\n"
           "   Right drag:            move the view\n"
           "   Middle drag / wheel:   zoom\n"
           "   X / Y / O + drag:      hold the move to the horizontal, vertical or depth axis\n"
           "   Shift + left click:    pivot point at the surface point (background: scene centre)\n"
           "   Shift + right click:   pivot point at the scene centre\n"
           "   Z + left click:        zoom to the clicked point\n"
           "   Z + right click:       show the whole scene\n"
           "   Ctrl + left drag:      zoom to the region\n"
           " Keys:\n"
           "   Keypad arrows:         turn left/right, move forward/backward\n"
           "   Ctrl + keypad arrows:  move left/right/up/down\n"
           "   C:                     fit the current model\n"
           "   Space:                 align the view with the world axes\n"
           "   Ctrl + '-' / '=':      zoom out / in\n"
           "   '[' / ']':             thinner / wider lines\n"
           "   '-' / '=':             smaller / larger points\n"
           "   ',' / '.':             previous / next model\n"
           "   Delete:                delete the current model\n"
           "   E / V / B / L:         show edges / vertices / borders / locked vertices\n"
           "   M:                     smooth / flat shading\n"
           "   D:                     print the current model's statistics\n"
           "   R:                     reload the shaders\n"
           " ------------------------------------------------------------------\n";
}

QString PaintCanvas::capabilityError(bool multisample, bool framebufferObjects, int major, int minor) {
    if (!multisample) return QStringLiteral("Multisample not supported on this machine!!! Skelmo may not run properly");
    if (!framebufferObjects)
        return QStringLiteral("Framebuffer Object is not supported on this machine!!! Skelmo may not run properly");
    if (major * 10 + minor < 32) return QStringLiteral("Skelmo requires at least OpenGL 3.2");
    return {};
}

// ---------------------------------------------------------------------------------------------
// OpenGL set-up and drawing

void PaintCanvas::initializeGL() {
    QOpenGLWidget::initializeGL();
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &PaintCanvas::releaseGlResources,
            Qt::DirectConnection);
    try {
        if (!hasOpenGLFeature(Multisample)) throw std::runtime_error(capabilityError(false, true, 9, 9).toStdString());
        if (!hasOpenGLFeature(Framebuffers)) throw std::runtime_error(capabilityError(true, false, 9, 9).toStdString());
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearDepth(1.0);
        glClearColor(background_.x(), background_.y(), background_.z(), background_.w());

        const QSurfaceFormat requested = format();
        VLOG(1) << "OpenGL vendor: " << reinterpret_cast<const char *>(glGetString(GL_VENDOR));
        VLOG(1) << "OpenGL renderer: " << reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        VLOG(1) << "OpenGL version requested: " << requested.majorVersion() << "." << requested.minorVersion();
        VLOG(1) << "OpenGL version received: " << reinterpret_cast<const char *>(glGetString(GL_VERSION));
        VLOG(1) << "GLSL version received: " << reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));

        // Before 3.0 these queries do not exist; the context's own format tells then.
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        while (glGetError() != GL_NO_ERROR) {
        }
        if (major <= 0) {
            major = context()->format().majorVersion();
            minor = context()->format().minorVersion();
        }
        const QString error = capabilityError(true, true, major, minor);
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());

        dpiScaling_ = float(devicePixelRatioF());
        VLOG(1) << "DPI scaling: " << dpiScaling_;
        ready_ = true;
        postInitialize();
    } catch (const std::exception &e) {
        fail(QString::fromStdString(e.what()));
    }
}

void PaintCanvas::fail(const QString &message) {
    if (failed_) return;
    failed_ = true;
    ready_ = false;
    initError_ = message;
    LOG(ERROR) << "3D view disabled: " << message.toStdString();
    emit initializationFailed(message);
    // Shown once, without blocking: this may run inside a paint.
    QPointer<PaintCanvas> self(this);
    QTimer::singleShot(0, this, [self, message] {
        if (!self) return;
        auto *box = new QMessageBox(QMessageBox::Warning, tr("OpenGL"), message, QMessageBox::Ok, self->window());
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
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && !self->ready_ && !self->failed_ && !self->isValid())
            self->fail(tr("OpenGL 3.2 is not available on this machine: the 3D view is disabled."));
    });
}

void PaintCanvas::resizeGL(int w, int h) {
    QOpenGLWidget::resizeGL(w, h);
    if (camera_) camera_->setScreenWidthAndHeight(w, h);
}

void PaintCanvas::paintGL() {
    if (!ready_ || !camera_) return;
    static bool firstPaint = true;
    if (firstPaint) {
        firstPaint = false;
        glGetIntegerv(GL_SAMPLES, &samplesReceived_);
        const int requested = format().samples();
        GLint maximum = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &maximum);
        if (requested > 0 && samplesReceived_ != requested) {
            if (samplesReceived_ == 0)
                LOG(WARNING) << "MSAA is not available (" << requested << " samples requested)";
            else
                LOG(WARNING) << "MSAA is available with " << samplesReceived_ << " samples (" << requested
                             << " requested but max support is " << maximum << ")";
        } else {
            VLOG(1) << "Samples received: " << samplesReceived_ << " (" << requested << " requested, max support is "
                    << maximum << ")";
        }
    }
    preDraw();
    draw();
    postDraw();
    emit drawFinished();
}

void PaintCanvas::preDraw() {
    glClearColor(background_.x(), background_.y(), background_.z(), background_.w());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void PaintCanvas::draw() {
    if (models_.empty() || !camera_) return;
    for (const auto &model : models_) {
        easy3d::Renderer *renderer = model->renderer();
        if (!renderer || !renderer->is_visible()) continue;
        // Surfaces a little behind, so edges and points at the same depth win.
        glDepthRange(0.001, 1.0);
        for (const auto &d : renderer->triangles_drawables())
            if (d->is_visible()) d->draw(*camera_);
        glDepthRange(0.0, 1.0);
        glDepthFunc(GL_LEQUAL);
        for (const auto &d : renderer->lines_drawables())
            if (d->is_visible()) d->draw(*camera_);
        glDepthFunc(GL_LESS);
        for (const auto &d : renderer->points_drawables())
            if (d->is_visible()) d->draw(*camera_);
    }
}

void PaintCanvas::postDraw() {
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLint blendSrc = GL_ONE, blendDst = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);

    if (pressedButton_ == Qt::LeftButton && pressedModifiers_ == Qt::ControlModifier) {
        const QRectF band(QPointF(std::min(pressedPos_.x(), previousPos_.x()), std::min(pressedPos_.y(), previousPos_.y())),
                          QPointF(std::max(pressedPos_.x(), previousPos_.x()), std::max(pressedPos_.y(), previousPos_.y())));
        if (band.width() > 0 || band.height() > 0) {
            easy3d::shape::draw_quad_wire(band, vec4(0, 0, 1, 1), width(), height(), -1.0f);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            easy3d::shape::draw_quad_filled(band, vec4(0, 0, 1, 0.2f), width(), height(), -0.9f);
        }
    }
    if (blend) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    glBlendFunc(GLenum(blendSrc), GLenum(blendDst));

    if (showPivot_ && camera_) {
        if (!pivotDrawable_) {
            pivotDrawable_ = new easy3d::LinesDrawable("");
            std::vector<vec3> points, colors;
            easy3d::shape::create_sphere_big_circles(points, colors);
            pivotDrawable_->update_vertex_buffer(std::move(points));
            pivotDrawable_->update_color_buffer(std::move(colors));
            pivotDrawable_->set_property_coloring(easy3d::State::VERTEX, "v:color");
        }
        const vec3 pivot = camera_->pivot_point_v();
        // About 150 pixels on screen whatever the distance.
        const float size = 150.0f * camera_->pixel_scene_ratio(pivot);
        if (size > 0 && std::isfinite(size)) {
            easy3d::mat4 transform;
            transform.translate(pivot);
            transform.scale(size);
            pivotDrawable_->draw(*camera_, camera_->modelview_projection_matrix(), transform);
        }
    }
    drawCornerAxes();
}

void PaintCanvas::drawCornerAxes() {
    if (!camera_) return;
    easy3d::ShaderProgram *program = easy3d::surface_program();
    if (!program) return;
    if (!cornerAxes_) {
        easy3d::shape::Triangles t;
        const float shaft = 0.03f, head = 0.06f;
        easy3d::shape::create_cylinder(t, shaft, 10, vec3(0, 0, 0), vec3(0.5f, 0, 0), vec3(1, 0, 0));
        easy3d::shape::create_cylinder(t, shaft, 10, vec3(0, 0, 0), vec3(0, 0.5f, 0), vec3(0, 1, 0));
        easy3d::shape::create_cylinder(t, shaft, 10, vec3(0, 0, 0), vec3(0, 0, 0.5f), vec3(0, 0, 1));
        easy3d::shape::create_cone(t, head, 20, vec3(0.5f, 0, 0), vec3(0.7f, 0, 0), vec3(1, 0, 0));
        easy3d::shape::create_cone(t, head, 20, vec3(0, 0.5f, 0), vec3(0, 0.7f, 0), vec3(0, 1, 0));
        easy3d::shape::create_cone(t, head, 20, vec3(0, 0, 0.5f), vec3(0, 0, 0.7f), vec3(0, 0, 1));
        easy3d::shape::create_sphere(t, vec3(0, 0, 0), head, 20, 20, vec3(0, 1, 1));
        cornerAxes_ = new easy3d::TrianglesDrawable("corner_axes");
        cornerAxes_->update_vertex_buffer(std::move(t.points));
        cornerAxes_->update_normal_buffer(std::move(t.normals));
        cornerAxes_->update_color_buffer(std::move(t.colors));
        cornerAxes_->set_property_coloring(easy3d::State::VERTEX, "v:color");
    }
    if (!cornerAxes_->is_visible()) return;

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    static const int cornerSize = int(100 * dpiScaling_); // fixed at the first draw of the process
    glViewport(0, 0, cornerSize, cornerSize);
    glDepthRange(0, 0.01);

    easy3d::mat4 projection;
    projection.ortho(-1, 1, -1, 1, -1, 1);
    const qglviewer::Quaternion q = camera_->orientation();
    easy3d::mat4 view;
    view.rotate(QQuaternion(float(q[3]), float(q[0]), float(q[1]), float(q[2])).conjugated());
    const easy3d::mat4 mvp = projection * view;

    program->bind();
    easy3d::set_surface_uniforms(*program, *camera_, mvp, easy3d::mat4());
    program->set_uniform("two_sides_lighting", false);
    program->set_uniform("smooth_shading", true);
    program->set_uniform("per_vertex_color", true);
    program->set_uniform("use_texture", false);
    cornerAxes_->draw_triangles();
    program->release();

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDepthRange(0, 1);
}

// ---------------------------------------------------------------------------------------------
// Models and camera commands

easy3d::Model *PaintCanvas::currentModel() const {
    if (modelIndex_ >= 0 && modelIndex_ < int(models_.size())) return models_[std::size_t(modelIndex_)].get();
    return nullptr;
}

void PaintCanvas::addModel(easy3d::Model *model) {
    if (!model) {
        LOG(WARNING) << "model is nullptr";
        return;
    }
    for (const auto &m : models_)
        if (m.get() == model) {
            LOG(WARNING) << "model '" << model->name() << "' has already been added to the viewer.";
            return;
        }
    if (model->n_vertices() == 0) {
        LOG(WARNING) << "model does not have vertices. Only complete model can be added to the viewer.";
        return;
    }
    {
        ContextScope scope(this);
        model->set_renderer(std::make_shared<easy3d::Renderer>(model, true));
        auto manipulator = std::make_shared<easy3d::Manipulator>(model);
        connect(manipulator->frame(), &qglviewer::Frame::modified, this, qOverload<>(&QWidget::update));
        model->set_manipulator(manipulator);
    }
    models_.push_back(std::shared_ptr<easy3d::Model>(model));
    modelIndex_ = int(models_.size()) - 1;
    adjustSceneRadius();
}

void PaintCanvas::deleteModel(easy3d::Model *model) {
    if (!model) {
        LOG(WARNING) << "model is nullptr";
        return;
    }
    const auto it = std::find_if(models_.begin(), models_.end(), [&](const auto &m) { return m.get() == model; });
    if (it == models_.end()) {
        LOG(WARNING) << "no such model: " << model->name();
        return;
    }
    const std::string name = model->name();
    {
        // Its buffers and textures are freed here, in their own context.
        ContextScope scope(this);
        models_.erase(it);
    }
    modelIndex_ = int(models_.size()) - 1;
    LOG(INFO) << "model deleted: " << name;
}

void PaintCanvas::clearModels() {
    while (!models_.empty()) deleteModel(models_.back().get());
    update();
}

void PaintCanvas::adjustSceneRadius() {
    if (!camera_) return;
    easy3d::Box3 box;
    for (const auto &m : models_) box.grow(m->bounding_box());
    if (!box.is_valid()) return;
    const vec3 c = camera_->scene_center_v();
    const float r = std::max((box.max_point() - c).length(), (box.min_point() - c).length());
    camera_->set_scene_radius(r);
}

void PaintCanvas::fitScreen(const easy3d::Model *model) {
    if (!camera_ || (!model && models_.empty())) return;
    easy3d::Box3 all;
    for (const auto &m : models_)
        if (m->renderer() && m->renderer()->is_visible()) all.grow(m->bounding_box());
    const bool useModel = model && model->renderer() && model->renderer()->is_visible();
    const easy3d::Box3 target = useModel ? model->bounding_box() : all;
    if (!target.is_valid()) return;
    const vec3 center = target.center();
    float radius = target.radius();
    const bool allValid = all.is_valid();
    for (int i = 0; i < 8; ++i) {
        vec3 corner;
        if (allValid)
            corner = vec3((i & 1) ? all.max_point().x() : all.min_point().x(),
                          (i & 2) ? all.max_point().y() : all.min_point().y(),
                          (i & 4) ? all.max_point().z() : all.min_point().z());
        radius = std::max(radius, (corner - center).length());
    }
    camera_->set_scene(center, radius);
    camera_->fit_sphere(center, target.radius());
    update();
}

void PaintCanvas::setViewPreset(int preset) {
    if (!camera_) return;
    const vec3 c = camera_->scene_center_v();
    const float d = 3.0f * float(camera_->sceneRadius());
    const float s = d / std::sqrt(3.0f);
    vec3 offset, up;
    switch (preset) {
    case 0: offset = vec3(d, 0, 0), up = vec3(0, 0, 1); break;
    case 1: offset = vec3(-d, 0, 0), up = vec3(0, 0, 1); break;
    case 2: offset = vec3(0, d, 0), up = vec3(0, 0, 1); break;
    case 3: offset = vec3(0, -d, 0), up = vec3(0, 0, 1); break;
    case 4: offset = vec3(0, 0, d), up = vec3(0, 1, 0); break;
    case 5: offset = vec3(0, 0, -d), up = vec3(0, -1, 0); break;
    case 6: offset = vec3(s, s, s), up = vec3(0, 0, 1); break;
    default:
        camera_->showEntireScene();
        update();
        return;
    }
    camera_->setPosition(easy3d::Camera::to_vec(c + offset));
    camera_->setUpVector(easy3d::Camera::to_vec(up), true);
    camera_->lookAt(easy3d::Camera::to_vec(c));
    update();
}

void PaintCanvas::cleanup() {
    ContextScope scope(this);
    models_.clear();
    modelIndex_ = -1;
    delete camera_;
    camera_ = nullptr;
    delete cornerAxes_;
    cornerAxes_ = nullptr;
    delete pivotDrawable_;
    pivotDrawable_ = nullptr;
    if (QOpenGLContext::currentContext() == context()) pickFbo_.reset();
    if (context() && QOpenGLContext::currentContext() == context()) easy3d::ShaderManager::terminate();
}

void PaintCanvas::releaseGlResources() {
    // The context is about to go (and is current): free what lives in it; buffers are made again
    // from the models if a new context comes.
    for (const auto &m : models_) {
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
    cleanup();
    QOpenGLWidget::closeEvent(event);
}

void PaintCanvas::timerEvent(QTimerEvent *event) {
    QOpenGLWidget::timerEvent(event);
    update();
}

// ---------------------------------------------------------------------------------------------
// Picking

vec3 PaintCanvas::pointUnderPixel(const QPoint &pos, bool &found) {
    found = false;
    if (!ready_ || !camera_ || !context()) return vec3();
    ContextScope scope(this);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = viewport[2], h = viewport[3];
    const int px = int(float(pos.x()) * dpiScaling_), py = int(float(height() - pos.y() - 1) * dpiScaling_);
    if (w <= 0 || h <= 0 || px < 0 || py < 0 || px >= w || py >= h) return vec3();

    // Kept between picks while the viewport keeps its size: making one costs more than the pick.
    if (!pickFbo_ || pickFbo_->size() != QSize(w, h)) {
        pickFbo_.reset();
        pickFbo_ = std::make_unique<QOpenGLFramebufferObject>(w, h, QOpenGLFramebufferObject::Depth);
    }
    pickFbo_->bind();
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::cerr << "Framebuffer is not complete!" << std::endl;
        pickFbo_->release();
        pickFbo_.reset();
        return vec3();
    }
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    if (!depthTest) glEnable(GL_DEPTH_TEST);
    // Only the one pixel is read: the others need not be rasterised.
    glEnable(GL_SCISSOR_TEST);
    glScissor(px, py, 1, 1);
    glClear(GL_DEPTH_BUFFER_BIT);
    draw();
    glDisable(GL_SCISSOR_TEST);
    float depth = FLT_MAX; // a failed read counts as nothing found
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    pickFbo_->release();
    if (!depthTest) glDisable(GL_DEPTH_TEST);

    found = depth < 1.0f;
    if (!found) return vec3();
    const vec3 p = camera_->unproject(vec3(float(pos.x()), float(pos.y()), depth));
    if (!easy3d::is_finite(p)) {
        found = false;
        return vec3();
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

void PaintCanvas::mousePressEvent(QMouseEvent *event) {
    pressedButton_ = int(event->button());
    pressedModifiers_ = int(event->modifiers());
    previousPos_ = pressedPos_ = event->pos();
    if (pressedModifiers_ == Qt::AltModifier || !camera_ || failed_) return;

    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) &&
        pressedModifiers_ != Qt::ControlModifier)
        showPivot_ = true;
    camera_->action_start();
    if (pressedKey_ == Qt::Key_Z || pressedModifiers_ == Qt::ShiftModifier) {
        const bool zoomTo = pressedKey_ == Qt::Key_Z && pressedModifiers_ == Qt::NoModifier;
        if (event->button() == Qt::LeftButton) {
            bool found = false;
            const vec3 p = pointUnderPixel(event->pos(), found);
            if (found) {
                camera_->setPivotPoint(easy3d::Camera::to_vec(p));
                if (zoomTo) camera_->interpolate_to_look_at(p);
            } else {
                camera_->setPivotPoint(camera_->sceneCenter());
            }
        } else if (event->button() == Qt::RightButton) {
            camera_->setPivotPoint(camera_->sceneCenter());
            if (zoomTo) camera_->interpolate_to_fit_scene();
        }
    }
    update();
    QOpenGLWidget::mousePressEvent(event);
}

void PaintCanvas::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->pos();
    if (pos.x() < 0 || pos.x() > width() || pos.y() < 0 || pos.y() > height()) {
        event->ignore();
        return;
    }
    if (pressedButton_ != 0 && pressedModifiers_ != Qt::ControlModifier && camera_ && !failed_) {
        const int dx = pos.x() - previousPos_.x(), dy = pos.y() - previousPos_.y();
        const easy3d::Camera::ScreenAxis axis = axisForKey(pressedKey_);
        if (pressedButton_ == Qt::LeftButton) camera_->action_rotate(pos.x(), pos.y(), dx, dy, axis);
        else if (pressedButton_ == Qt::RightButton) camera_->action_translate(pos.x(), pos.y(), dx, dy, axis);
        else if (pressedButton_ == Qt::MiddleButton && dy != 0) camera_->action_zoom(dy > 0 ? 1 : -1);
    }
    previousPos_ = pos;
    QOpenGLWidget::mouseMoveEvent(event);
    if (pressedButton_ == Qt::LeftButton && pressedModifiers_ == Qt::ControlModifier) update();
}

void PaintCanvas::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint pos = event->pos();
    if (pressedButton_ == Qt::LeftButton && int(event->modifiers()) == Qt::ControlModifier) {
        const int x0 = std::min(pos.x(), pressedPos_.x()), y0 = std::min(pos.y(), pressedPos_.y());
        const int x1 = std::max(pos.x(), pressedPos_.x()), y1 = std::max(pos.y(), pressedPos_.y());
        const QRect region(x0, y0, x1 - x0, y1 - y0);
        if (camera_ && !failed_ && !region.isEmpty()) {
            // Fitted at the depth of the surface under the region: at the scene centre's depth a
            // region on a round model's near side puts the camera inside the model.
            bool found = false;
            const vec3 surface = pointUnderPixel(region.center(), found);
            camera_->fit_screen_region(region, found ? surface : camera_->scene_center_v());
        }
    } else {
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) showPivot_ = false;
        if (camera_) camera_->action_end();
    }
    update(); // also takes the rubber band away
    pressedButton_ = 0;
    pressedModifiers_ = 0;
    previousPos_ = pos;
    QOpenGLWidget::mouseReleaseEvent(event);
}

void PaintCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
    previousPos_ = event->pos();
    QOpenGLWidget::mouseDoubleClickEvent(event);
    update();
}

void PaintCanvas::wheelEvent(QWheelEvent *event) {
    const int delta = event->angleDelta().y();
    if (delta != 0 && camera_ && !failed_) camera_->action_zoom(delta > 0 ? 1 : -1);
    QOpenGLWidget::wheelEvent(event);
}

void PaintCanvas::setCurrentIndex(int index) {
    const int old = modelIndex_;
    modelIndex_ = models_.empty() ? -1 : index;
    if (modelIndex_ != old && modelIndex_ >= 0)
        LOG(INFO) << "current model: " << modelIndex_ << ", " << models_[std::size_t(modelIndex_)]->name();
}

void PaintCanvas::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const int mods = int(event->modifiers());
    const int keypad = Qt::KeypadModifier, ctrlKeypad = Qt::ControlModifier | Qt::KeypadModifier;
    const int none = Qt::NoModifier;
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    const float step = camera_ ? 0.05f * float(camera_->sceneRadius()) : 0.0f;
    easy3d::Model *current = currentModel();
    easy3d::Renderer *renderer = current ? current->renderer() : nullptr;
    const bool isMesh = dynamic_cast<easy3d::SurfaceMesh *>(current) != nullptr;
    const int count = int(models_.size());

    if (arrow && mods == keypad) {
        if (camera_) {
            if (key == Qt::Key_Left) camera_->action_turn(0.017453292f);
            else if (key == Qt::Key_Right) camera_->action_turn(-0.017453292f);
            else if (key == Qt::Key_Up) camera_->move_in_camera_frame(vec3(0, 0, -step));
            else camera_->move_in_camera_frame(vec3(0, 0, step));
        }
    } else if (arrow && mods == ctrlKeypad) {
        if (camera_) {
            if (key == Qt::Key_Left) camera_->move_in_camera_frame(vec3(-step, 0, 0));
            else if (key == Qt::Key_Right) camera_->move_in_camera_frame(vec3(step, 0, 0));
            else if (key == Qt::Key_Up) camera_->move_in_camera_frame(vec3(0, step, 0));
            else camera_->move_in_camera_frame(vec3(0, -step, 0));
        }
    } else if (key == Qt::Key_C && mods == none) {
        if (current) fitScreen(current);
    } else if (key == Qt::Key_Space && mods == none) {
        if (camera_) camera_->align_with_world_axes();
    } else if (key == Qt::Key_Minus && mods == Qt::ControlModifier) {
        if (camera_) camera_->action_zoom(-1);
    } else if (key == Qt::Key_Equal && mods == Qt::ControlModifier) {
        if (camera_) camera_->action_zoom(1);
    } else if ((key == Qt::Key_BracketLeft || key == Qt::Key_BracketRight) && mods == none) {
        for (const auto &m : models_)
            if (m->renderer())
                for (const auto &d : m->renderer()->lines_drawables())
                    d->set_line_width(key == Qt::Key_BracketLeft ? std::max(1.0f, d->line_width() - 1.0f)
                                                                 : d->line_width() + 1.0f);
    } else if ((key == Qt::Key_Minus || key == Qt::Key_Equal) && mods == none) {
        for (const auto &m : models_)
            if (m->renderer())
                for (const auto &d : m->renderer()->points_drawables())
                    d->set_point_size(key == Qt::Key_Minus ? std::max(1.0f, d->point_size() - 1.0f)
                                                           : d->point_size() + 1.0f);
    } else if (key == Qt::Key_Comma && mods == none) {
        setCurrentIndex(count == 0 ? -1 : (count + modelIndex_ - 1) % count);
    } else if (key == Qt::Key_Period && mods == none) {
        setCurrentIndex(count == 0 ? -1 : (modelIndex_ + 1) % count);
    } else if (key == Qt::Key_Delete && mods == none) {
        if (current) deleteModel(current);
    } else if (key == Qt::Key_E && mods == none) {
        if (renderer) toggle(renderer->get_lines_drawable("edges"));
    } else if (key == Qt::Key_V && mods == none) {
        if (renderer) toggle(renderer->get_points_drawable("vertices"));
    } else if (key == Qt::Key_B && mods == none) {
        if (renderer && isMesh) toggle(renderer->get_lines_drawable("borders"));
    } else if (key == Qt::Key_L && mods == none) {
        if (renderer && isMesh) toggle(renderer->get_points_drawable("locks"));
    } else if (key == Qt::Key_M && mods == none) {
        if (renderer && isMesh)
            if (auto *faces = renderer->get_triangles_drawable("faces")) faces->set_smooth_shading(!faces->smooth_shading());
    } else if (key == Qt::Key_D && mods == none) {
        printReport();
    } else if (key == Qt::Key_R && mods == none) {
        if (context()) {
            ContextScope scope(this);
            easy3d::ShaderManager::terminate();
        }
    } else {
        pressedKey_ = key;
    }
    QOpenGLWidget::keyPressEvent(event);
    update();
}

void PaintCanvas::keyReleaseEvent(QKeyEvent *event) {
    pressedKey_ = -1;
    QOpenGLWidget::keyReleaseEvent(event);
    update();
}

void PaintCanvas::printReport() const {
    const easy3d::Model *model = currentModel();
    if (!model) return;
    std::cout << "----------- " << model->name() << " -----------" << std::endl;
    if (const auto *mesh = dynamic_cast<const easy3d::SurfaceMesh *>(model))
        std::cout << "model is a surface mesh. #face: " << mesh->n_faces() << ", #vertex: " << mesh->n_vertices()
                  << ", #edge: " << mesh->n_edges() << std::endl;
    if (const easy3d::Renderer *r = model->renderer()) {
        auto group = [](const char *title, const auto &list) {
            if (list.empty()) return;
            std::cout << title;
            for (const auto &d : list) d->buffer_stats(std::cout);
        };
        group("points drawables:\n", r->points_drawables());
        group("lines drawables:\n", r->lines_drawables());
        group("triangles drawables:\n", r->triangles_drawables());
    }
    model->property_stats(std::cout);
}
