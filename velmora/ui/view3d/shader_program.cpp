// ShaderProgram: linking with fixed attribute locations, uniforms and block uniforms.
#include "view3d/shader_program.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <cstring>

namespace easy3d {

// Each call builds a fresh QOpenGLShaderProgram, replacing any earlier one.
bool ShaderProgram::load(const QByteArray &vert, const QByteArray &geom, const QByteArray &frag,
                         const std::vector<Attribute> &attributes) {
    program_ = std::make_unique<QOpenGLShaderProgram>();
    bool ok = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vert);
    // An empty geometry source means the program has only vertex and fragment stages.
    if (ok && !geom.isEmpty()) ok = program_->addShaderFromSourceCode(QOpenGLShader::Geometry, geom);
    if (ok) ok = program_->addShaderFromSourceCode(QOpenGLShader::Fragment, frag);
    if (ok) {
        // Locations must be bound before link to take effect; each attribute name gets its enum
        // value, so POSITION is always location 0, the slot used with glVertexAttribPointer.
        for (const auto &[type, name] : attributes)
            program_->bindAttributeLocation(name.c_str(), int(type));
        ok = program_->link();
    }
    // The log is kept on success too, where it may hold warnings.
    log_ = program_->log().toStdString();
    // After a failure program_ is null.
    if (!ok) program_.reset();
    return ok;
}

ShaderProgram::~ShaderProgram() {
    // The block buffer is deleted only when some context is current; glDeleteBuffers acts on
    // whichever context that is.
    if (block_buffer_ && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->extraFunctions()->glDeleteBuffers(1, &block_buffer_);
}

void ShaderProgram::bind() {
    program_->bind();
}

void ShaderProgram::release() {
    program_->release();
}

void ShaderProgram::set_uniform(const char *name, const mat4 &m) {
    program_->setUniformValue(name, m);
}
void ShaderProgram::set_uniform(const char *name, const mat3 &m) {
    program_->setUniformValue(name, m);
}
void ShaderProgram::set_uniform(const char *name, const vec4 &v) {
    program_->setUniformValue(name, v);
}
void ShaderProgram::set_uniform(const char *name, const vec3 &v) {
    program_->setUniformValue(name, v);
}
void ShaderProgram::set_uniform(const char *name, const vec2 &v) {
    program_->setUniformValue(name, v);
}
void ShaderProgram::set_uniform(const char *name, float v) {
    program_->setUniformValue(name, v);
}
void ShaderProgram::set_uniform(const char *name, int v) {
    program_->setUniformValue(name, v);
}
void ShaderProgram::set_uniform(const char *name, bool v) {
    // Passed as GLint 1 or 0, the integer form in which GLSL bool uniforms are set.
    program_->setUniformValue(name, GLint(v ? 1 : 0));
}

namespace {

// Writes `size` bytes at the member's offset in the block's buffer (made on first use, bound to
// the block's own binding point).
void writeBlockMember(QOpenGLShaderProgram *program, unsigned int &buffer, const char *block,
                      const char *member, const void *data, int size) {
    // Needs a current context; every lookup below is made against the program's own id.
    QOpenGLExtraFunctions *f = QOpenGLContext::currentContext()->extraFunctions();
    const GLuint programId = program->programId();
    const GLuint blockIndex = f->glGetUniformBlockIndex(programId, block);
    // A block the program lacks, or an inactive one, is skipped without any message.
    if (blockIndex == GL_INVALID_INDEX) return;
    const QByteArray qualified = QByteArray(block) + "." + member;
    // The member is looked up by its bare name first and then as "block.member"; the first
    // spelling the program knows wins.
    const char *names[] = {member, qualified.constData()};
    GLuint index = GL_INVALID_INDEX;
    for (const char *n : names) {
        f->glGetUniformIndices(programId, 1, &n, &index);
        if (index != GL_INVALID_INDEX) break;
    }
    if (index == GL_INVALID_INDEX) return;
    GLint offset = 0, blockSize = 0;
    f->glGetActiveUniformsiv(programId, 1, &index, GL_UNIFORM_OFFSET, &offset);
    f->glGetActiveUniformBlockiv(programId, blockIndex, GL_UNIFORM_BLOCK_DATA_SIZE, &blockSize);
    // The buffer is made once, sized to the block's full data size as reported at that time.
    if (!buffer) {
        f->glGenBuffers(1, &buffer);
        f->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
        f->glBufferData(GL_UNIFORM_BUFFER, blockSize, nullptr, GL_DYNAMIC_DRAW);
    }
    f->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // Writes only this member's bytes, e.g. 12 for a vec3 at its reported offset; the rest of the
    // buffer keeps its contents.
    f->glBufferSubData(GL_UNIFORM_BUFFER, offset, size, data);
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // The binding point is the block's own index, so block 0 reads binding 0; the buffer is
    // attached there on every write.
    f->glUniformBlockBinding(programId, blockIndex, blockIndex);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, blockIndex, buffer);
}

} // namespace

void ShaderProgram::set_block_uniform(const char *block, const char *member, const vec3 &v) {
    const float data[3] = {v.x(), v.y(), v.z()};
    writeBlockMember(program_.get(), block_buffer_, block, member, data, sizeof data);
}

void ShaderProgram::set_block_uniform(const char *block, const char *member, float v) {
    writeBlockMember(program_.get(), block_buffer_, block, member, &v, sizeof v);
}

} // namespace easy3d
