// Drawing of the canvas: the frame's passes, its overlays (rubber band, pivot, corner axes) and
// the depth pass that picks the scene point under a pixel.
#include "paint_canvas.h"

#include "background_work.h"
#include "gl_context_scope.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/drawable_data.h"
#include "view3d/model.h"
#include "view3d/renderer.h"
#include "view3d/shapes.h"

#include <QOpenGLFramebufferObject>
#include <QQuaternion>

#include <easylogging++.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

using easy3d::vec3;
using easy3d::vec4;
using velmora::ContextScope;

void PaintCanvas::paintGL() {
    // No drawing before initialisation has succeeded, or after cleanup() has deleted the camera;
    // the frame stays blank.
    if (!ready_ || !camera_) return;
    // The flag is a function-local static, so the sample check runs on the first paint in the
    // process, whichever canvas makes it.
    static bool firstPaint = true;
    if (firstPaint) {
        firstPaint = false;
        // GL_SAMPLES gives the samples of the framebuffer actually received, which can differ from
        // format().samples().
        glGetIntegerv(GL_SAMPLES, &samplesReceived_);
        const int requested = format().samples();
        GLint maximum = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &maximum);
        // A warning is logged only when samples were requested and the count differs: 4 requested
        // and 0 received gives the first warning, 8 requested and 4 received gives the second. A
        // request of 0 always takes the verbose branch.
        if (requested > 0 && samplesReceived_ != requested) {
            if (samplesReceived_ == 0)
                LOG(WARNING) << "MSAA is not available (" << requested << " samples requested)";
            else
                LOG(WARNING) << "MSAA is available with " << samplesReceived_ << " samples (" << requested
                             << " requested but max support is " << maximum << ")";
        } else {
            VLOG(1) << "Samples received: " << samplesReceived_ << " (" << requested
                    << " requested, max support is " << maximum << ")";
        }
    }
    // A frame builds the buffers of what it shows first; one that cannot (out of memory) is left
    // unfinished rather than let the exception into the event loop, which ends the program.
    const QString failure = velmora::failureOf([this] {
        // The passes run in this order, clear, then models, then overlays; an exception in one
        // skips the rest of the frame.
        preDraw();
        draw();
        postDraw();
    });
    if (!failure.isEmpty()) LOG(ERROR) << "Frame not drawn: " << failure.toStdString();
    // Emitted whether or not the frame was drawn.
    emit drawFinished();
}

void PaintCanvas::preDraw() {
    // Set on every frame, not only in initializeGL, so the clear uses background_ whatever clear
    // colour other code has left.
    glClearColor(background_.x(), background_.y(), background_.z(), background_.w());
    // The stencil is cleared too, because the canvas format asks for a stencil buffer.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void PaintCanvas::draw() {
    // Depth picking relies on this pass too, so it draws only the models and none of the overlays.
    if (models_.empty() || !camera_) return;
    for (const auto &model : models_) {
        easy3d::Renderer *renderer = model->renderer();
        if (!renderer || !renderer->is_visible()) continue;
        // Surfaces a little behind, so edges and points at the same depth win.
        glDepthRange(0.001, 1.0);
        for (const auto &d : renderer->triangles_drawables())
            if (d->is_visible()) d->draw(*camera_);
        glDepthRange(0.0, 1.0);
        // LEQUAL lets lines at exactly a stored depth pass; the points after them are drawn with
        // LESS again, the setting initializeGL makes.
        glDepthFunc(GL_LEQUAL);
        for (const auto &d : renderer->lines_drawables())
            if (d->is_visible()) d->draw(*camera_);
        glDepthFunc(GL_LESS);
        for (const auto &d : renderer->points_drawables())
            if (d->is_visible()) d->draw(*camera_);
    }
}

void PaintCanvas::postDraw() {
    // The blend state is saved and restored so that the rubber band's alpha blending does not
    // reach the pivot, the corner axes or the next frame.
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLint blendSrc = GL_ONE, blendDst = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);

    // The band shows only during a left drag whose modifiers, captured at the press, were exactly
    // Control.
    if (pressedButton_ == Qt::LeftButton && pressedModifiers_ == Qt::ControlModifier) {
        // min and max give a valid rectangle whichever way the drag went: a press at (200,50) and
        // a current position of (100,150) give (100,50) to (200,150).
        const QRectF band(
            QPointF(std::min(pressedPos_.x(), previousPos_.x()), std::min(pressedPos_.y(), previousPos_.y())),
            QPointF(std::max(pressedPos_.x(), previousPos_.x()),
                    std::max(pressedPos_.y(), previousPos_.y())));
        // A band with both width and height zero, as right after the press, draws nothing; a band
        // that is only a line still does.
        if (band.width() > 0 || band.height() > 0) {
            // The opaque outline is drawn first, then the fill at 0.2 alpha with blending on.
            easy3d::shape::draw_quad_wire(band, vec4(0, 0, 1, 1), width(), height(), -1.0f);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            easy3d::shape::draw_quad_filled(band, vec4(0, 0, 1, 0.2f), width(), height(), -0.9f);
        }
    }
    if (blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    // Only the RGB factors were read, so both the RGB and alpha factors are set back to those two
    // values.
    glBlendFunc(GLenum(blendSrc), GLenum(blendDst));

    if (showPivot_ && camera_) {
        // Built the first time the pivot is shown; releaseGlResources frees its buffers and
        // cleanup() deletes it.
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
        // When the ratio is zero, negative or not finite, the pivot is not drawn for that frame.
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
    // Without the surface program the axes are neither built nor drawn.
    easy3d::ShaderProgram *program = easy3d::surface_program();
    if (!program) return;
    // Built once: shafts of length 0.5 and cones from 0.5 to 0.7 along x, y and z in red, green
    // and blue, plus a cyan sphere at the origin, all inside the -1..1 box the orthographic
    // projection below shows.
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
    // When the drawable is hidden the viewport and depth range are left untouched.
    if (!cornerAxes_->is_visible()) return;

    // Saved so the full viewport can be restored after drawing into the corner.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // With a dpiScaling_ of 2 the corner is 200 device pixels square.
    static const int cornerSize = int(100 * dpiScaling_); // fixed at the first draw of the process
    glViewport(0, 0, cornerSize, cornerSize);
    // The range 0..0.01 keeps the axes nearer than the models, which start at 0.001 or 0, so the
    // models hardly ever cover them in the corner.
    glDepthRange(0, 0.01);

    easy3d::mat4 projection;
    projection.ortho(-1, 1, -1, 1, -1, 1);
    // Only the camera's rotation is used: the conjugate of its orientation turns the axes as the
    // view turns, with no translation or zoom. The qglviewer quaternion keeps its scalar in q[3],
    // which QQuaternion takes first.
    const qglviewer::Quaternion q = camera_->orientation();
    easy3d::mat4 view;
    view.rotate(QQuaternion(float(q[3]), float(q[0]), float(q[1]), float(q[2])).conjugated());
    const easy3d::mat4 mvp = projection * view;

    program->bind();
    // An identity model matrix; this mvp takes the place of the camera's own projection.
    easy3d::set_surface_uniforms(*program, *camera_, mvp, easy3d::mat4());
    program->set_uniform("two_sides_lighting", false);
    program->set_uniform("smooth_shading", true);
    program->set_uniform("per_vertex_color", true);
    program->set_uniform("use_texture", false);
    cornerAxes_->draw_triangles();
    program->release();

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Both are put back for the rest of the frame and for picks, which read GL_VIEWPORT.
    glDepthRange(0, 1);
}

// ---------------------------------------------------------------------------------------------
// Picking

vec3 PaintCanvas::pointUnderPixel(const QPoint &pos, bool &found) {
    found = false;
    // Before initialisation, after cleanup() or without a context the pick finds nothing and
    // returns the origin.
    if (!ready_ || !camera_ || !context()) return vec3();
    // Picks are called from input handlers outside paintGL, so the context is made current here.
    ContextScope scope(this);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = viewport[2], h = viewport[3];
    // Widget coordinates are flipped to OpenGL's bottom-up rows and scaled to device pixels: with
    // height 600, ratio 2 and pos (10,0), px is 20 and py is (600-0-1)*2 = 1198.
    const int px = int(float(pos.x()) * dpiScaling_), py = int(float(height() - pos.y() - 1) * dpiScaling_);
    // A position outside the viewport returns not found.
    if (w <= 0 || h <= 0 || px < 0 || py < 0 || px >= w || py >= h) return vec3();

    // Kept between picks while the viewport keeps its size: making one costs more than the pick.
    if (!pickFbo_ || pickFbo_->size() != QSize(w, h)) {
        pickFbo_.reset();
        // Made with a depth attachment, so the pass below has depth values to read; it is rebuilt
        // whenever the viewport size changes.
        pickFbo_ = std::make_unique<QOpenGLFramebufferObject>(w, h, QOpenGLFramebufferObject::Depth);
    }
    pickFbo_->bind();
    // An incomplete framebuffer is dropped, so the next pick tries to make a new one.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::cerr << "Framebuffer is not complete!" << std::endl;
        pickFbo_->release();
        pickFbo_.reset();
        return vec3();
    }
    // Depth testing is switched on for the pass and set back as it was afterwards.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    if (!depthTest) glEnable(GL_DEPTH_TEST);
    // Only the one pixel is read: the others need not be rasterised.
    glEnable(GL_SCISSOR_TEST);
    glScissor(px, py, 1, 1);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Calls draw(), not the overlays, so the corner axes and the pivot can never be picked.
    draw();
    glDisable(GL_SCISSOR_TEST);
    float depth = FLT_MAX; // a failed read counts as nothing found
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    pickFbo_->release();
    if (!depthTest) glDisable(GL_DEPTH_TEST);

    // initializeGL sets the clear depth to 1.0, so a value below 1 means a model covered the
    // pixel.
    found = depth < 1.0f;
    if (!found) return vec3();
    // unproject is given the widget position, not the scaled px and py, along with the window
    // depth that was read.
    const vec3 p = camera_->unproject(vec3(float(pos.x()), float(pos.y()), depth));
    // A non-finite result from a degenerate camera counts as not found.
    if (!easy3d::is_finite(p)) {
        found = false;
        return vec3();
    }
    return p;
}
