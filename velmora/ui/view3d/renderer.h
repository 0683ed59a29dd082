#pragma once
// Renderer: the named drawables of one model.

#include "view3d/drawable.h"

#include <memory>
#include <string>
#include <vector>

namespace easy3d {

class Model;

/// The drawables of one model. For a surface mesh: "faces" (visible), and "edges", "vertices",
/// "borders" and "locks" (hidden).
class Renderer {
public:
    explicit Renderer(Model *model, bool create_drawables = true);
    ~Renderer();

    Model *model() const { return model_; }
    bool is_visible() const { return visible_; }
    void set_visible(bool v) { visible_ = v; }

    /// Marks every drawable to be rebuilt from the model.
    void update();

    PointsDrawable *get_points_drawable(const std::string &name) const;
    LinesDrawable *get_lines_drawable(const std::string &name) const;
    TrianglesDrawable *get_triangles_drawable(const std::string &name) const;
    PointsDrawable *add_points_drawable(const std::string &name);
    LinesDrawable *add_lines_drawable(const std::string &name);
    TrianglesDrawable *add_triangles_drawable(const std::string &name);

    const std::vector<std::unique_ptr<PointsDrawable>> &points_drawables() const { return points_; }
    const std::vector<std::unique_ptr<LinesDrawable>> &lines_drawables() const { return lines_; }
    const std::vector<std::unique_ptr<TrianglesDrawable>> &triangles_drawables() const { return triangles_; }

    /// Frees every GPU buffer of the drawables (their context must be current).
    void release_gl();

private:
    Model *model_;
    bool visible_ = true;
    std::vector<std::unique_ptr<PointsDrawable>> points_;
    std::vector<std::unique_ptr<LinesDrawable>> lines_;
    std::vector<std::unique_ptr<TrianglesDrawable>> triangles_;
};

} // namespace easy3d
