#pragma once
// Drawables: points, lines and triangles with their GPU buffers and look.

#include "view3d/types.h"

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLVertexArrayObject>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace easy3d {

class Camera;
class Model;
class Texture;

/// How a drawable is coloured and where its colour or texture coordinates live.
class State {
public:
    enum Method { UNIFORM_COLOR, COLOR_PROPERTY, TEXTURE };
    enum Location { VERTEX, FACE, EDGE, HALFEDGE };
};

/// Geometry of one kind (points, lines or triangles) with its GPU buffers and look. Buffers are
/// uploaded at the first draw after a change, never per frame. Drawables of a model rebuild their
/// data from it when marked for update; drawables without a model take data as given.
class Drawable : public State {
public:
    enum Type { DT_POINTS, DT_LINES, DT_TRIANGLES };

    Drawable(std::string name, Model *model);
    virtual ~Drawable();
    Drawable(const Drawable &) = delete;
    Drawable &operator=(const Drawable &) = delete;

    virtual Type type() const = 0;
    const std::string &name() const { return name_; }
    Model *model() const { return model_; }

    bool is_visible() const { return visible_; }
    void set_visible(bool v) { visible_ = v; }

    Method coloring_method() const { return method_; }
    Location property_location() const { return location_; }
    const std::string &property_name() const { return property_; }
    const vec4 &color() const { return color_; }
    void set_uniform_coloring(const vec4 &color);
    /// Colours from a model property ("f:color" per face, "v:color" per vertex).
    void set_property_coloring(Location location, const std::string &name);
    /// Texture addressed by the texture-coordinate property `texcoords` at `location`
    /// (HALFEDGE or VERTEX). The drawable keeps the texture until it is given another one or
    /// goes with its model; other colourings leave it attached.
    void set_texture_coloring(Location location, const std::string &texcoords,
                              std::shared_ptr<Texture> texture, float repeat = 1.0f,
                              float repeat_fraction = 0.0f);
    Texture *texture() const { return texture_.get(); }
    float texture_repeat() const { return repeat_; }
    float texture_fractional_repeat() const { return repeat_fraction_; }

    /// Rebuilds the data from the model before the next draw.
    void set_update() { update_needed_ = true; }
    bool update_needed() const { return update_needed_; }

    // Data given directly (drawables without a model); each marks its buffer for upload.
    void update_vertex_buffer(std::vector<vec3> v);
    void update_color_buffer(std::vector<vec3> c);
    void update_normal_buffer(std::vector<vec3> n);
    void update_texcoord_buffer(std::vector<vec2> t);
    void update_element_buffer(std::vector<unsigned int> e);

    std::size_t num_vertices() const { return counts_[kVertex]; }
    std::size_t num_indices() const { return counts_[kElement]; }
    /// Sizes of the buffers, one line each.
    void buffer_stats(std::ostream &out) const;

    /// Draws with the camera's matrices; needs a current context.
    virtual void draw(const Camera &camera) = 0;
    /// Frees the GPU buffers (the context they were made in must be current); they are made
    /// again from the kept data at the next draw.
    void release_gl();
    /// Number of buffer uploads so far (each change uploads once).
    std::size_t upload_count() const { return uploads_; }

protected:
    /// Uploads what changed and binds the vertex array; false when there is nothing to draw.
    bool prepare();
    void release_vao();
    mat4 manipulation() const;
    /// glDrawElements when there are indices, else glDrawArrays.
    void draw_elements(unsigned int mode);

    std::string name_;
    Model *model_;
    bool visible_ = true;
    Method method_ = UNIFORM_COLOR;
    Location location_ = VERTEX;
    std::string property_;
    vec4 color_{1.0f, 0.67f, 0.5f, 1.0f};
    std::shared_ptr<Texture> texture_;
    float repeat_ = 1.0f, repeat_fraction_ = 0.0f;
    bool update_needed_ = true;

    std::vector<vec3> vertices_, colors_, normals_;
    std::vector<vec2> texcoords_;
    std::vector<unsigned int> elements_;
    enum Buffer { kVertex, kColor, kNormal, kTexcoord, kElement, kBufferCount };
    std::size_t counts_[kBufferCount] = {0, 0, 0, 0, 0};

private:
    void upload();
    bool dirty_[kBufferCount] = {true, true, true, true, true};
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;
    std::unique_ptr<QOpenGLBuffer> buffers_[kBufferCount];
    QOpenGLContext *context_ = nullptr;
    std::size_t uploads_ = 0;
};

/// Points with a size in pixels.
class PointsDrawable : public Drawable {
public:
    explicit PointsDrawable(std::string name = "", Model *model = nullptr);
    Type type() const override { return DT_POINTS; }
    float point_size() const { return point_size_; }
    void set_point_size(float s) { point_size_ = s; }
    void draw(const Camera &camera) override;

private:
    float point_size_ = 2.0f;
};

/// Line segments (pairs of indices, or pairs of vertices without indices) with a width in pixels.
class LinesDrawable : public Drawable {
public:
    explicit LinesDrawable(std::string name = "", Model *model = nullptr);
    Type type() const override { return DT_LINES; }
    float line_width() const { return line_width_; }
    void set_line_width(float w) { line_width_ = w; }
    void draw(const Camera &camera) override;
    /// Draws with the given model-view-projection and model transform.
    void draw(const Camera &camera, const mat4 &mvp, const mat4 &manip);

private:
    float line_width_ = 1.0f;
};

/// Triangles, lit, flat or smooth shaded.
class TrianglesDrawable : public Drawable {
public:
    explicit TrianglesDrawable(std::string name = "", Model *model = nullptr);
    Type type() const override { return DT_TRIANGLES; }
    bool smooth_shading() const { return smooth_shading_; }
    /// Flat shading needs no normals: they are built (and uploaded) only for smooth shading.
    void set_smooth_shading(bool s) {
        if (s != smooth_shading_ && model_) update_needed_ = true;
        smooth_shading_ = s;
    }
    void draw(const Camera &camera) override;
    /// Issues the draw call only; the caller has bound and set up the program.
    void draw_triangles();

private:
    bool smooth_shading_ = false;
};

} // namespace easy3d
