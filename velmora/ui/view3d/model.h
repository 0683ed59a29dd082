#pragma once
// Model: the base of everything the canvas shows.

#include "view3d/types.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace easy3d {

class Manipulator;
class Renderer;

/// Base of everything the canvas shows: a name, points, a bounding box, and the renderer and
/// manipulator the canvas attaches to it.
class Model {
public:
    explicit Model(std::string name = "unknown");
    virtual ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    const std::string &name() const { return name_; }
    void set_name(const std::string &name) { name_ = name; }

    virtual std::size_t n_vertices() const = 0;
    /// Vertex positions, one per vertex.
    virtual const std::vector<vec3> &points() const = 0;
    /// Box of the points; invalid for a model without vertices.
    Box3 bounding_box() const;

    Renderer *renderer() const { return renderer_.get(); }
    void set_renderer(std::shared_ptr<Renderer> renderer);
    Manipulator *manipulator() const { return manipulator_.get(); }
    void set_manipulator(std::shared_ptr<Manipulator> manipulator);

    /// Names, types and sizes of the model's properties.
    virtual void property_stats(std::ostream &out) const = 0;

private:
    std::string name_;
    // The renderer goes first: its drawables (and the textures they hold) are freed while the
    // model is still whole.
    std::shared_ptr<Manipulator> manipulator_;
    std::shared_ptr<Renderer> renderer_;
};

} // namespace easy3d
