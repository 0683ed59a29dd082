#pragma once
// ShaderProgram: a linked GLSL program and its uniforms.

#include "view3d/types.h"

#include <QOpenGLShaderProgram>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace easy3d {

/// A linked GLSL program with fixed attribute locations.
class ShaderProgram {
public:
    enum AttribType { POSITION = 0, COLOR = 1, NORMAL = 2, TEXCOORD = 3 };
    using Attribute = std::pair<AttribType, std::string>;

    explicit ShaderProgram(std::string name) : name_(std::move(name)) {}
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram &) = delete;
    ShaderProgram &operator=(const ShaderProgram &) = delete;
    const std::string &name() const { return name_; }

    /// Builds from sources; false (with the log kept) on a compile or link error.
    bool load(const QByteArray &vert, const QByteArray &geom, const QByteArray &frag,
              const std::vector<Attribute> &attributes);
    const std::string &log() const { return log_; }

    void bind();
    void release();
    QOpenGLShaderProgram *program() { return program_.get(); }

    // Uniforms that the program does not have are skipped.
    void set_uniform(const char *name, const mat4 &m);
    void set_uniform(const char *name, const mat3 &m);
    void set_uniform(const char *name, const vec4 &v);
    void set_uniform(const char *name, const vec3 &v);
    void set_uniform(const char *name, const vec2 &v);
    void set_uniform(const char *name, float v);
    void set_uniform(const char *name, int v);
    void set_uniform(const char *name, bool v);
    /// Member `member` of uniform block `block` (a std140 block is set through its members).
    void set_block_uniform(const char *block, const char *member, const vec3 &v);
    void set_block_uniform(const char *block, const char *member, float v);

private:
    std::string name_;
    std::string log_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    unsigned int block_buffer_ = 0;
};

} // namespace easy3d
