// Renderer: a surface mesh's drawables, their lookup by name, update and release.
#include "view3d/renderer.h"

#include "view3d/surface_mesh.h"
#include "view3d/view_settings.h"

namespace easy3d {
namespace {

// Linear scan returning the first drawable with that name, or null.
template <class T> T *find(const std::vector<std::unique_ptr<T>> &list, const std::string &name) {
    for (const auto &d : list)
        if (d->name() == name) return d.get();
    return nullptr;
}

} // namespace

Renderer::Renderer(Model *model, bool create_drawables) : model_(model) {
    // Only surface meshes get drawables here; other models, or a false flag, leave the renderer
    // empty for the caller to fill.
    if (!create_drawables || !dynamic_cast<SurfaceMesh *>(model)) return;
    // Faces are the only drawable left visible, and they start with flat shading.
    TrianglesDrawable *faces = add_triangles_drawable("faces");
    faces->set_uniform_coloring(setting::surface_mesh_faces_color);
    faces->set_smooth_shading(false);
    LinesDrawable *edges = add_lines_drawable("edges");
    edges->set_uniform_coloring(setting::surface_mesh_edges_color);
    edges->set_visible(false);
    PointsDrawable *vertices = add_points_drawable("vertices");
    vertices->set_uniform_coloring(setting::surface_mesh_vertices_color);
    vertices->set_point_size(5.0f);
    vertices->set_visible(false);
    LinesDrawable *borders = add_lines_drawable("borders");
    borders->set_uniform_coloring(setting::surface_mesh_borders_color);
    borders->set_line_width(2.0f);
    borders->set_visible(false);
    PointsDrawable *locks = add_points_drawable("locks");
    locks->set_uniform_coloring(setting::surface_mesh_locks_color);
    // Lock points are set larger than vertex points (7 against 5).
    locks->set_point_size(7.0f);
    locks->set_visible(false);
}

Renderer::~Renderer() = default;

// Only sets each drawable's update flag; nothing is rebuilt here.
void Renderer::update() {
    for (auto &d : points_)
        d->set_update();
    for (auto &d : lines_)
        d->set_update();
    for (auto &d : triangles_)
        d->set_update();
}

// Each kind is searched in its own list, so a name found among lines is not seen by
// get_points_drawable.
PointsDrawable *Renderer::get_points_drawable(const std::string &name) const {
    return find(points_, name);
}
LinesDrawable *Renderer::get_lines_drawable(const std::string &name) const {
    return find(lines_, name);
}
TrianglesDrawable *Renderer::get_triangles_drawable(const std::string &name) const {
    return find(triangles_, name);
}

PointsDrawable *Renderer::add_points_drawable(const std::string &name) {
    // A taken name returns the existing drawable, so names are unique within each kind, while a
    // points and a lines drawable may share one.
    if (auto *d = get_points_drawable(name)) return d;
    // Drawables live behind unique_ptr, so pointers returned earlier stay valid when the vector
    // grows.
    points_.push_back(std::make_unique<PointsDrawable>(name, model_));
    return points_.back().get();
}
LinesDrawable *Renderer::add_lines_drawable(const std::string &name) {
    if (auto *d = get_lines_drawable(name)) return d;
    lines_.push_back(std::make_unique<LinesDrawable>(name, model_));
    return lines_.back().get();
}
TrianglesDrawable *Renderer::add_triangles_drawable(const std::string &name) {
    if (auto *d = get_triangles_drawable(name)) return d;
    triangles_.push_back(std::make_unique<TrianglesDrawable>(name, model_));
    return triangles_.back().get();
}

// Frees GPU buffers only; the drawables stay in their lists.
void Renderer::release_gl() {
    for (auto &d : points_)
        d->release_gl();
    for (auto &d : lines_)
        d->release_gl();
    for (auto &d : triangles_)
        d->release_gl();
}

} // namespace easy3d
