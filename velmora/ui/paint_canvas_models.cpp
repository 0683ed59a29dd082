// The canvas's models: adding, deleting and switching the current one, its report, and the
// camera commands that frame them.
#include "paint_canvas.h"

#include "gl_context_scope.h"
#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/manipulator.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh.h"

#include <easylogging++.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using easy3d::vec3;
using velmora::ContextScope;

// Gives null whenever modelIndex_ is -1 or past the end of models_, so callers must check the
// result before using it.
easy3d::Model *PaintCanvas::currentModel() const {
    if (modelIndex_ >= 0 && modelIndex_ < int(models_.size())) return models_[std::size_t(modelIndex_)].get();
    return nullptr;
}

// Three inputs are rejected with a warning and are not taken over: null, a model already in
// models_ (same pointer), and a model with no vertices.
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
        // The canvas's GL context is made current while the renderer and manipulator are created
        // and is released at the end of this block.
        ContextScope scope(this);
        model->set_renderer(std::make_shared<easy3d::Renderer>(model, true));
        auto manipulator = std::make_shared<easy3d::Manipulator>(model);
        // Each change to the manipulator's frame repaints the canvas, so moving a model redraws it
        // without any other call.
        connect(manipulator->frame(), &qglviewer::Frame::modified, this, qOverload<>(&QWidget::update));
        model->set_manipulator(manipulator);
    }
    // From here models_ owns the model through a shared_ptr, so the caller must not delete it; it
    // is freed when deleteModel erases the last owner.
    models_.push_back(std::shared_ptr<easy3d::Model>(model));
    // The added model always becomes the current one, and the scene radius then grows to take in
    // its bounding box.
    modelIndex_ = int(models_.size()) - 1;
    adjustSceneRadius();
}

void PaintCanvas::deleteModel(easy3d::Model *model) {
    if (!model) {
        LOG(WARNING) << "model is nullptr";
        return;
    }
    const auto it =
        std::find_if(models_.begin(), models_.end(), [&](const auto &m) { return m.get() == model; });
    if (it == models_.end()) {
        LOG(WARNING) << "no such model: " << model->name();
        return;
    }
    // The name is copied first because erasing the entry can destroy the model, and the log line
    // after the erase still needs it.
    const std::string name = model->name();
    {
        // Its buffers and textures are freed here, in their own context.
        ContextScope scope(this);
        models_.erase(it);
    }
    // The current model always falls back to the last one left, or to -1 once the list is empty.
    modelIndex_ = int(models_.size()) - 1;
    LOG(INFO) << "model deleted: " << name;
}

void PaintCanvas::clearModels() {
    while (!models_.empty())
        deleteModel(models_.back().get());
    update();
}

// The scene centre is left where it is and only the radius changes.
void PaintCanvas::adjustSceneRadius() {
    if (!camera_) return;
    easy3d::Box3 box;
    for (const auto &m : models_)
        box.grow(m->bounding_box());
    // With no models the box is invalid and the radius is kept.
    if (!box.is_valid()) return;
    const vec3 c = camera_->scene_center_v();
    // The radius is the distance from the centre to the farther of the box's min and max corners.
    // Example: centre (0,0,0), min (-1,-1,-1), max (3,0,0) gives max(3, 1.73) = 3.
    const float r = std::max((box.max_point() - c).length(), (box.min_point() - c).length());
    camera_->set_scene_radius(r);
}

void PaintCanvas::fitScreen(const easy3d::Model *model) {
    if (!camera_ || (!model && models_.empty())) return;
    easy3d::Box3 all;
    for (const auto &m : models_)
        if (m->renderer() && m->renderer()->is_visible()) all.grow(m->bounding_box());
    const bool useModel = model && model->renderer() && model->renderer()->is_visible();
    // A model that is given and visible is the one framed; any other case frames the union of all
    // visible models.
    const easy3d::Box3 target = useModel ? model->bounding_box() : all;
    if (!target.is_valid()) return;
    const vec3 center = target.center();
    float radius = target.radius();
    const bool allValid = all.is_valid();
    // The scene sphere grows until it reaches all eight corners of the visible union, measured
    // from the target's centre, so clipping keeps every visible model while only the target fills
    // the view. Example: target centred at the origin, union from (-1,-1,-1) to (4,1,1) gives
    // radius 4.24.
    for (int i = 0; i < 8; ++i) {
        vec3 corner;
        if (allValid)
            corner = vec3((i & 1) ? all.max_point().x() : all.min_point().x(),
                          (i & 2) ? all.max_point().y() : all.min_point().y(),
                          (i & 4) ? all.max_point().z() : all.min_point().z());
        radius = std::max(radius, (corner - center).length());
    }
    camera_->set_scene(center, radius);
    // Framing uses the target's own radius, not the enlarged scene radius.
    camera_->fit_sphere(center, target.radius());
    update();
}

void PaintCanvas::setViewPreset(int preset) {
    if (!camera_) return;
    const vec3 c = camera_->scene_center_v();
    // The camera is put three scene radii from the centre. s = d/√3 makes the diagonal offset
    // (s,s,s) for preset 6 also d long.
    const float d = 3.0f * float(camera_->sceneRadius());
    const float s = d / std::sqrt(3.0f);
    vec3 offset, up;
    switch (preset) {
    // Presets 0 to 5 look from +X, -X, +Y, -Y, +Z and -Z. The two Z views use ±Y as up, because up
    // along Z would be parallel to the view.
    case 0:
        offset = vec3(d, 0, 0), up = vec3(0, 0, 1);
        break;
    case 1:
        offset = vec3(-d, 0, 0), up = vec3(0, 0, 1);
        break;
    case 2:
        offset = vec3(0, d, 0), up = vec3(0, 0, 1);
        break;
    case 3:
        offset = vec3(0, -d, 0), up = vec3(0, 0, 1);
        break;
    case 4:
        offset = vec3(0, 0, d), up = vec3(0, 1, 0);
        break;
    case 5:
        offset = vec3(0, 0, -d), up = vec3(0, -1, 0);
        break;
    case 6:
        offset = vec3(s, s, s), up = vec3(0, 0, 1);
        break;
    // Any other preset number shows the whole scene instead.
    default:
        camera_->showEntireScene();
        update();
        return;
    }
    // Position, then up vector, then lookAt, so the final orientation turns towards the centre
    // while keeping the new up.
    camera_->setPosition(easy3d::Camera::to_vec(c + offset));
    camera_->setUpVector(easy3d::Camera::to_vec(up), true);
    camera_->lookAt(easy3d::Camera::to_vec(c));
    update();
}

void PaintCanvas::setCurrentIndex(int index) {
    const int old = modelIndex_;
    // An empty list always forces -1 whatever index is passed.
    modelIndex_ = models_.empty() ? -1 : index;
    if (modelIndex_ != old && modelIndex_ >= 0)
        LOG(INFO) << "current model: " << modelIndex_ << ", " << models_[std::size_t(modelIndex_)]->name();
}

void PaintCanvas::printReport() const {
    const easy3d::Model *model = currentModel();
    if (!model) return;
    std::cout << "----------- " << model->name() << " -----------" << std::endl;
    // Face, vertex and edge counts are printed only when the model is a surface mesh; other model
    // types go straight to the drawables.
    if (const auto *mesh = dynamic_cast<const easy3d::SurfaceMesh *>(model))
        std::cout << "model is a surface mesh. #face: " << mesh->n_faces()
                  << ", #vertex: " << mesh->n_vertices() << ", #edge: " << mesh->n_edges() << std::endl;
    if (const easy3d::Renderer *r = model->renderer()) {
        auto group = [](const char *title, const auto &list) {
            // A group with no drawables prints nothing at all, title included.
            if (list.empty()) return;
            std::cout << title;
            for (const auto &d : list)
                d->buffer_stats(std::cout);
        };
        group("points drawables:\n", r->points_drawables());
        group("lines drawables:\n", r->lines_drawables());
        group("triangles drawables:\n", r->triangles_drawables());
    }
    model->property_stats(std::cout);
}
