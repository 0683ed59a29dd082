// Mouse and keys of the canvas: camera moves, pivot and zoom clicks, the region zoom, key commands.
#include "paint_canvas.h"

#include "gl_context_scope.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/renderer.h"
#include "view3d/shader_manager.h"
#include "view3d/surface_mesh.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

using easy3d::vec3;
using velmora::ContextScope;

namespace {

// The key held during a drag limits the move to one screen axis; any other key, or none (-1),
// leaves the move free.
easy3d::Camera::ScreenAxis axisForKey(int key) {
    switch (key) {
    case Qt::Key_X:
        return easy3d::Camera::HORIZONTAL;
    case Qt::Key_Y:
        return easy3d::Camera::VERTICAL;
    case Qt::Key_O:
        return easy3d::Camera::ORTHOGONAL;
    default:
        return easy3d::Camera::NONE;
    }
}

// Accepts null, so callers can pass a drawable lookup straight in.
void toggle(easy3d::Drawable *d) {
    if (d) d->set_visible(!d->is_visible());
}

} // namespace

std::string PaintCanvas::usage() const {
    // The handlers below act on these bindings.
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

void PaintCanvas::mousePressEvent(QMouseEvent *event) {
    // The button and modifiers are captured at the press and decide the drag's action; the release
    // checks the modifiers again.
    pressedButton_ = int(event->button());
    pressedModifiers_ = int(event->modifiers());
    // Both are set so the rubber band starts empty and the first move's delta is measured from the
    // press.
    previousPos_ = pressedPos_ = event->pos();
    // Alt presses are recorded but otherwise ignored, as are presses on a failed canvas or one
    // whose camera was deleted.
    if (pressedModifiers_ == Qt::AltModifier || !camera_ || failed_) return;

    // The pivot indicator shows for rotate and translate drags but not for a Ctrl region zoom.
    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) &&
        pressedModifiers_ != Qt::ControlModifier)
        showPivot_ = true;
    camera_->action_start();
    // Shift alone or a held Z sets the pivot from the click; zoomTo needs Z with no modifier, so
    // Shift+Z only moves the pivot.
    if (pressedKey_ == Qt::Key_Z || pressedModifiers_ == Qt::ShiftModifier) {
        const bool zoomTo = pressedKey_ == Qt::Key_Z && pressedModifiers_ == Qt::NoModifier;
        if (event->button() == Qt::LeftButton) {
            bool found = false;
            const vec3 p = pointUnderPixel(event->pos(), found);
            if (found) {
                // The surface point becomes the pivot; with zoomTo the camera then flies to look
                // at it.
                camera_->setPivotPoint(easy3d::Camera::to_vec(p));
                if (zoomTo) camera_->interpolate_to_look_at(p);
            } else {
                // A click on the background falls back to the scene centre.
                camera_->setPivotPoint(camera_->sceneCenter());
            }
        } else if (event->button() == Qt::RightButton) {
            camera_->setPivotPoint(camera_->sceneCenter());
            if (zoomTo) camera_->interpolate_to_fit_scene();
        }
    }
    // Repaints at once so the pivot indicator appears.
    update();
    QOpenGLWidget::mousePressEvent(event);
}

void PaintCanvas::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->pos();
    // Moves outside the widget are ignored; previousPos_ keeps the last inside position, so the
    // next inside move's delta spans the gap.
    if (pos.x() < 0 || pos.x() > width() || pos.y() < 0 || pos.y() > height()) {
        event->ignore();
        return;
    }
    // A Ctrl drag moves no camera; it only grows the rubber band, which is repainted below.
    if (pressedButton_ != 0 && pressedModifiers_ != Qt::ControlModifier && camera_ && !failed_) {
        // Deltas are measured from the last handled move: from (100,100) to (104,97) gives dx 4
        // and dy -3.
        const int dx = pos.x() - previousPos_.x(), dy = pos.y() - previousPos_.y();
        const easy3d::Camera::ScreenAxis axis = axisForKey(pressedKey_);
        if (pressedButton_ == Qt::LeftButton)
            camera_->action_rotate(pos.x(), pos.y(), dx, dy, axis);
        else if (pressedButton_ == Qt::RightButton)
            camera_->action_translate(pos.x(), pos.y(), dx, dy, axis);
        else if (pressedButton_ == Qt::MiddleButton && dy != 0)
            camera_->action_zoom(dy > 0 ? 1 : -1);
    }
    previousPos_ = pos;
    QOpenGLWidget::mouseMoveEvent(event);
    // Only the rubber band needs a repaint here; camera moves repaint through the frame's modified
    // signal.
    if (pressedButton_ == Qt::LeftButton && pressedModifiers_ == Qt::ControlModifier) update();
}

void PaintCanvas::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint pos = event->pos();
    // A region zoom needs the press to have been a left Ctrl press and Control to be the only
    // modifier still held at release.
    if (pressedButton_ == Qt::LeftButton && int(event->modifiers()) == Qt::ControlModifier) {
        const int x0 = std::min(pos.x(), pressedPos_.x()), y0 = std::min(pos.y(), pressedPos_.y());
        const int x1 = std::max(pos.x(), pressedPos_.x()), y1 = std::max(pos.y(), pressedPos_.y());
        // The region runs from press to release whichever way the drag went; a drag of zero width
        // or height is empty and zooms nothing.
        const QRect region(x0, y0, x1 - x0, y1 - y0);
        if (camera_ && !failed_ && !region.isEmpty()) {
            // Fitted at the depth of the surface under the region: at the scene centre's depth a
            // region on a round model's near side puts the camera inside the model.
            bool found = false;
            // The surface depth is read at the centre of the region only.
            const vec3 surface = pointUnderPixel(region.center(), found);
            camera_->fit_screen_region(region, found ? surface : camera_->scene_center_v());
        }
    } else {
        // Ends the camera action begun at the press; releasing the left or right button hides the
        // pivot indicator.
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) showPivot_ = false;
        if (camera_) camera_->action_end();
    }
    update(); // also takes the rubber band away
    // Cleared so that moves without a button change no camera and no band is drawn.
    pressedButton_ = 0;
    pressedModifiers_ = 0;
    previousPos_ = pos;
    QOpenGLWidget::mouseReleaseEvent(event);
}

void PaintCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
    // Resets the move origin so a drag that goes on after the double click does not jump.
    previousPos_ = event->pos();
    QOpenGLWidget::mouseDoubleClickEvent(event);
    update();
}

void PaintCanvas::wheelEvent(QWheelEvent *event) {
    // Only the sign of the vertical wheel delta counts: a delta of 120 and one of 15 both zoom in
    // one step.
    const int delta = event->angleDelta().y();
    if (delta != 0 && camera_ && !failed_) camera_->action_zoom(delta > 0 ? 1 : -1);
    QOpenGLWidget::wheelEvent(event);
}

void PaintCanvas::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const int mods = int(event->modifiers());
    // Arrow keys act only with exactly these modifiers; plain arrows fall through to the last
    // branch and are stored as the held key.
    const int keypad = Qt::KeypadModifier, ctrlKeypad = Qt::ControlModifier | Qt::KeypadModifier;
    const int none = Qt::NoModifier;
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // A step is 5% of the scene radius, so a radius of 10 gives 0.5 units per press; 0 without a
    // camera.
    const float step = camera_ ? 0.05f * float(camera_->sceneRadius()) : 0.0f;
    easy3d::Model *current = currentModel();
    easy3d::Renderer *renderer = current ? current->renderer() : nullptr;
    // Borders, locks and shading apply only to surface meshes; the cast gives null for other model
    // types and when there is no current model.
    const bool isMesh = dynamic_cast<easy3d::SurfaceMesh *>(current) != nullptr;
    const int count = int(models_.size());

    if (arrow && mods == keypad) {
        if (camera_) {
            // Left and right turn by one degree (0.017453292 radians) per press; Up moves along
            // the camera's negative z, Down along positive z.
            if (key == Qt::Key_Left)
                camera_->action_turn(0.017453292f);
            else if (key == Qt::Key_Right)
                camera_->action_turn(-0.017453292f);
            else if (key == Qt::Key_Up)
                camera_->move_in_camera_frame(vec3(0, 0, -step));
            else
                camera_->move_in_camera_frame(vec3(0, 0, step));
        }
    } else if (arrow && mods == ctrlKeypad) {
        if (camera_) {
            if (key == Qt::Key_Left)
                camera_->move_in_camera_frame(vec3(-step, 0, 0));
            else if (key == Qt::Key_Right)
                camera_->move_in_camera_frame(vec3(step, 0, 0));
            else if (key == Qt::Key_Up)
                camera_->move_in_camera_frame(vec3(0, step, 0));
            else
                camera_->move_in_camera_frame(vec3(0, -step, 0));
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
        // Changes the line drawables of every model, not just the current one; widths never go
        // below 1.
        for (const auto &m : models_)
            if (m->renderer())
                for (const auto &d : m->renderer()->lines_drawables())
                    d->set_line_width(key == Qt::Key_BracketLeft ? std::max(1.0f, d->line_width() - 1.0f)
                                                                 : d->line_width() + 1.0f);
    } else if ((key == Qt::Key_Minus || key == Qt::Key_Equal) && mods == none) {
        // Likewise for the point sizes of every model, never below 1.
        for (const auto &m : models_)
            if (m->renderer())
                for (const auto &d : m->renderer()->points_drawables())
                    d->set_point_size(key == Qt::Key_Minus ? std::max(1.0f, d->point_size() - 1.0f)
                                                           : d->point_size() + 1.0f);
    } else if (key == Qt::Key_Comma && mods == none) {
        // count is added before subtracting so the modulo stays non-negative: with 3 models, index
        // 0 gives (3+0-1)%3 = 2.
        setCurrentIndex(count == 0 ? -1 : (count + modelIndex_ - 1) % count);
    } else if (key == Qt::Key_Period && mods == none) {
        // Wraps forward: index 2 of 3 gives 0, and index -1 gives the first model.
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
            if (auto *faces = renderer->get_triangles_drawable("faces"))
                faces->set_smooth_shading(!faces->smooth_shading());
    } else if (key == Qt::Key_D && mods == none) {
        printReport();
    } else if (key == Qt::Key_R && mods == none) {
        // Nothing happens without a context; otherwise the shader manager is terminated with the
        // canvas's context current.
        if (context()) {
            ContextScope scope(this);
            easy3d::ShaderManager::terminate();
        }
    } else {
        // Any other key, including X, Y, O and Z with no modifier, is stored as the held key for
        // axis limits and Z clicks; only one key is held at a time.
        pressedKey_ = key;
    }
    QOpenGLWidget::keyPressEvent(event);
    // Every key press repaints, whether or not a binding handled it.
    update();
}

void PaintCanvas::keyReleaseEvent(QKeyEvent *event) {
    // Releasing any key clears the held key, even when it is not the key that was stored.
    pressedKey_ = -1;
    QOpenGLWidget::keyReleaseEvent(event);
    update();
}
