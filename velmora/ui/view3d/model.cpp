// Model: its name, bounding box, and the renderer and manipulator attached to it.
#include "view3d/model.h"

#include "view3d/manipulator.h"
#include "view3d/renderer.h"

namespace easy3d {

Model::Model(std::string name) : name_(std::move(name)) {}

Model::~Model() = default;

Box3 Model::bounding_box() const {
    Box3 box;
    for (const vec3 &p : points())
        box.grow(p);
    return box;
}

void Model::set_renderer(std::shared_ptr<Renderer> renderer) {
    renderer_ = std::move(renderer);
}

void Model::set_manipulator(std::shared_ptr<Manipulator> manipulator) {
    manipulator_ = std::move(manipulator);
}

} // namespace easy3d
