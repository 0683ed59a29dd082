// Drawables: colouring, buffer upload at the first draw after a change, and drawing.
#include "view3d/drawable.h"

#include "view3d/camera.h"
#include "view3d/drawable_data.h"
#include "view3d/manipulator.h"
#include "view3d/model.h"
#include "view3d/shader_manager.h"
#include "view3d/texture.h"
#include "view3d/view_settings.h"

#include <QOpenGLExtraFunctions>

namespace easy3d {

// The model pointer is not owned; a null model makes this a drawable that only draws data given
// through the update_*_buffer calls.
Drawable::Drawable(std::string name, Model *model) : name_(std::move(name)), model_(model) {}

// GL objects are destroyed here only if their context is current at destruction; otherwise only
// the wrappers go.
Drawable::~Drawable() {
    release_gl();
}

void Drawable::set_uniform_coloring(const vec4 &color) {
    color_ = color;
    // A new colour alone needs no rebuild, since it reaches the shader as a uniform; switching
    // from property or texture colouring does, because the model's colour or texture-coordinate
    // buffers must be rebuilt without them.
    if (method_ != UNIFORM_COLOR) update_needed_ = true;
    method_ = UNIFORM_COLOR;
}

void Drawable::set_property_coloring(Location location, const std::string &name) {
    method_ = COLOR_PROPERTY;
    location_ = location;
    property_ = name;
    update_needed_ = true;
}

void Drawable::set_texture_coloring(Location location, const std::string &texcoords,
                                    std::shared_ptr<Texture> texture, float repeat, float repeat_fraction) {
    method_ = TEXTURE;
    location_ = location;
    property_ = texcoords;
    texture_ = std::move(texture);
    repeat_ = repeat;
    repeat_fraction_ = repeat_fraction;
    update_needed_ = true;
}

// Each setter moves the data in, records its size in counts_ and marks only that buffer dirty, so
// the next prepare() re-sends just that one.
void Drawable::update_vertex_buffer(std::vector<vec3> v) {
    vertices_ = std::move(v);
    counts_[kVertex] = vertices_.size();
    dirty_[kVertex] = true;
}
void Drawable::update_color_buffer(std::vector<vec3> c) {
    colors_ = std::move(c);
    counts_[kColor] = colors_.size();
    dirty_[kColor] = true;
}
void Drawable::update_normal_buffer(std::vector<vec3> n) {
    normals_ = std::move(n);
    counts_[kNormal] = normals_.size();
    dirty_[kNormal] = true;
}
void Drawable::update_texcoord_buffer(std::vector<vec2> t) {
    texcoords_ = std::move(t);
    counts_[kTexcoord] = texcoords_.size();
    dirty_[kTexcoord] = true;
}
void Drawable::update_element_buffer(std::vector<unsigned int> e) {
    elements_ = std::move(e);
    counts_[kElement] = elements_.size();
    dirty_[kElement] = true;
}

void Drawable::buffer_stats(std::ostream &out) const {
    out << "\t" << name_ << ": vertices " << counts_[kVertex] << ", colors " << counts_[kColor]
        << ", normals " << counts_[kNormal] << ", texcoords " << counts_[kTexcoord] << ", indices "
        << counts_[kElement] << "\n";
}

void Drawable::release_gl() {
    // GL objects may only be destroyed while the context that made them is current; in any other
    // case the wrappers are dropped without GL calls.
    if (context_ && QOpenGLContext::currentContext() == context_) {
        if (vao_) vao_->destroy();
        for (auto &b : buffers_)
            if (b) b->destroy();
    }
    vao_.reset();
    for (auto &b : buffers_)
        b.reset();
    context_ = nullptr;
    // Every buffer is marked dirty so that the next upload() sends all of them again into the new
    // vertex array.
    for (bool &d : dirty_)
        d = true;
    // Drawables of a model keep no copy of what they uploaded: they build it again.
    if (model_) update_needed_ = true;
}

void Drawable::upload() {
    // The context is recorded so that prepare() can tell when the buffers belong to another
    // context.
    context_ = QOpenGLContext::currentContext();
    if (!vao_) {
        vao_ = std::make_unique<QOpenGLVertexArrayObject>();
        vao_->create();
    }
    // The vertex array must be bound before any buffer is sent, so that the attribute pointers and
    // the element buffer binding are stored in it.
    vao_->bind();
    QOpenGLFunctions *f = context_->functions();
    auto send = [&](Buffer which, const void *data, std::size_t bytes, int attribute, int components) {
        // A clean buffer stays bound in the vertex array from its earlier upload, so it is
        // skipped.
        if (!dirty_[which]) return;
        dirty_[which] = false;
        auto &buffer = buffers_[which];
        // Empty data destroys the buffer and disables its attribute array, so stale data from an
        // earlier upload is never read.
        if (bytes == 0) {
            if (buffer) buffer->destroy();
            buffer.reset();
            if (attribute >= 0) f->glDisableVertexAttribArray(GLuint(attribute));
            return;
        }
        if (!buffer) {
            buffer = std::make_unique<QOpenGLBuffer>(which == kElement ? QOpenGLBuffer::IndexBuffer
                                                                       : QOpenGLBuffer::VertexBuffer);
            buffer->create();
        }
        buffer->bind();
        buffer->allocate(data, int(bytes));
        // Counts only non-empty uploads: a first draw of faces with positions, texture coordinates
        // and indices adds 3.
        ++uploads_;
        if (attribute >= 0) {
            f->glEnableVertexAttribArray(GLuint(attribute));
            // Tightly packed floats (stride 0) starting at offset 0 of the buffer just bound.
            f->glVertexAttribPointer(GLuint(attribute), components, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
    };
    send(kVertex, vertices_.data(), vertices_.size() * sizeof(vec3), ShaderProgram::POSITION, 3);
    send(kColor, colors_.data(), colors_.size() * sizeof(vec3), ShaderProgram::COLOR, 3);
    send(kNormal, normals_.data(), normals_.size() * sizeof(vec3), ShaderProgram::NORMAL, 3);
    send(kTexcoord, texcoords_.data(), texcoords_.size() * sizeof(vec2), ShaderProgram::TEXCOORD, 2);
    // Indices have no attribute (-1); binding the index buffer while the vertex array is bound
    // records it there.
    send(kElement, elements_.data(), elements_.size() * sizeof(unsigned int), -1, 0);
    // Drawables of a model drop their CPU copies after upload; counts_ keep the sizes, so drawing
    // and buffer_stats still work.
    if (model_) {
        vertices_ = {};
        colors_ = {};
        normals_ = {};
        texcoords_ = {};
        elements_ = {};
    }
}

bool Drawable::prepare() {
    // Buffers of another context cannot be used here: start again in this one.
    if (context_ && context_ != QOpenGLContext::currentContext()) release_gl();
    if (update_needed_ && model_) {
        // update_from_model refills the buffers through the update_*_buffer setters, which set the
        // dirty flags checked below.
        update_from_model(*this);
        update_needed_ = false;
    }
    // Drawables without a model have nothing to rebuild, so the flag is cleared for them as well.
    update_needed_ = false;
    bool dirty = !vao_ || context_ != QOpenGLContext::currentContext();
    for (bool d : dirty_)
        dirty = dirty || d;
    if (dirty)
        upload();
    else
        vao_->bind();
    // The vertex array is bound on both paths, so callers call release_vao() even when this
    // returns false.
    return counts_[kVertex] > 0;
}

void Drawable::release_vao() {
    if (vao_) vao_->release();
}

mat4 Drawable::manipulation() const {
    // Without a model or manipulator the result is a default-constructed mat4.
    if (model_ && model_->manipulator()) return model_->manipulator()->matrix();
    return mat4();
}

void Drawable::draw_elements(unsigned int mode) {
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    // With indices the index count is drawn; without them each vertex is used in order, so 4
    // vertices drawn as GL_LINES give 2 segments.
    if (counts_[kElement] > 0)
        f->glDrawElements(mode, GLsizei(counts_[kElement]), GL_UNSIGNED_INT, nullptr);
    else
        f->glDrawArrays(mode, 0, GLsizei(counts_[kVertex]));
}

// ---------------------------------------------------------------------------------------------

PointsDrawable::PointsDrawable(std::string name, Model *model) : Drawable(std::move(name), model) {}

void PointsDrawable::draw(const Camera &camera) {
    ShaderProgram *program = lines_or_points_program("points/points_color");
    // If the program cannot be made or there are no vertices, nothing is drawn; release_vao()
    // tolerates a vertex array that was never made.
    if (!program || !prepare()) {
        release_vao();
        return;
    }
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    // Lets the shader set the point size from the point_size uniform.
    f->glEnable(GL_PROGRAM_POINT_SIZE);
    program->bind();
    program->set_uniform("MVP", camera.modelview_projection_matrix());
    program->set_uniform("MANIP", manipulation());
    // Per-vertex colour is used only when colours were actually uploaded; otherwise every point
    // takes default_color.
    program->set_uniform("per_vertex_color", method_ == COLOR_PROPERTY && counts_[kColor] > 0);
    program->set_uniform("default_color", color_);
    program->set_uniform("point_size", point_size_);
    draw_elements(GL_POINTS);
    program->release();
    release_vao();
}

LinesDrawable::LinesDrawable(std::string name, Model *model) : Drawable(std::move(name), model) {}

void LinesDrawable::draw(const Camera &camera) {
    draw(camera, camera.modelview_projection_matrix(), manipulation());
}

void LinesDrawable::draw(const Camera &, const mat4 &mvp, const mat4 &manip) {
    ShaderProgram *program = lines_or_points_program("lines/lines_color");
    if (!program || !prepare()) {
        release_vao();
        return;
    }
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    GLint viewport[4] = {0, 0, 1, 1};
    // The viewport keeps its 1 by 1 default if the query writes nothing.
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    program->bind();
    program->set_uniform("MVP", mvp);
    program->set_uniform("MANIP", manip);
    program->set_uniform("per_vertex_color", method_ == COLOR_PROPERTY && counts_[kColor] > 0);
    program->set_uniform("default_color", color_);
    program->set_uniform("width", line_width_);
    // The viewport size is given in pixels, clamped to at least 1 so that a zero-size view never
    // sends a zero.
    program->set_uniform("viewport", vec2(float(std::max(1, viewport[2])), float(std::max(1, viewport[3]))));
    draw_elements(GL_LINES);
    program->release();
    release_vao();
}

TrianglesDrawable::TrianglesDrawable(std::string name, Model *model) : Drawable(std::move(name), model) {}

void TrianglesDrawable::draw(const Camera &camera) {
    ShaderProgram *program = surface_program();
    if (!program || !prepare()) {
        release_vao();
        return;
    }
    const mat4 manip = manipulation();
    // Texturing needs all four: texture colouring, a texture, a non-zero texture id and uploaded
    // texture coordinates; failing any one, the surface takes default_color.
    const bool textured = method_ == TEXTURE && texture_ && texture_->id() && counts_[kTexcoord] > 0;
    program->bind();
    // set_surface_uniforms sets defaults for every uniform; the lines after it must follow it,
    // since they override smooth_shading, per_vertex_color and use_texture.
    set_surface_uniforms(*program, camera, camera.modelview_projection_matrix(), manip);
    program->set_uniform("smooth_shading", smooth_shading_);
    program->set_uniform("per_vertex_color", method_ == COLOR_PROPERTY && counts_[kColor] > 0);
    program->set_uniform("default_color", color_);
    program->set_uniform("use_texture", textured);
    if (textured) {
        // Texture unit 0 matches the textureID sampler value set on the next line.
        texture_->bind(0);
        program->set_uniform("textureID", 0);
        program->set_uniform("texture_repeat", repeat_);
        program->set_uniform("fractional_repeat", repeat_fraction_);
    }
    draw_elements(GL_TRIANGLES);
    if (textured) texture_->release(0);
    program->release();
    release_vao();
}

void TrianglesDrawable::draw_triangles() {
    // No program or uniforms are touched here; prepare() still uploads what changed and binds the
    // vertex array.
    if (prepare()) draw_elements(GL_TRIANGLES);
    release_vao();
}

} // namespace easy3d
