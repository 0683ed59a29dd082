// Texture: upload within the size limit, and release in its own context.
#include "view3d/texture.h"

#include <QDebug>
#include <QOpenGLFunctions>

namespace easy3d {

std::shared_ptr<Texture> Texture::create(const unsigned char *data, int width, int height, int comp,
                                         WrapMode wrap, FilterMode filter) {
    // The texture remembers this context so that release_gl deletes it only there.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        qWarning() << "no current OpenGL context: texture not created";
        return nullptr;
    }
    // comp selects the pixel formats below by comp - 1, so it must be 1 to 4.
    if (!data || width <= 0 || height <= 0 || comp < 1 || comp > 4) {
        qWarning() << "invalid texture data:" << width << "x" << height << "components" << comp;
        return nullptr;
    }
    QOpenGLFunctions *f = context->functions();
    GLint maxSize = 0;
    f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width > maxSize || height > maxSize) {
        qWarning() << "texture of" << width << "x" << height << "exceeds the maximum size" << maxSize;
        return nullptr;
    }
    static const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static const GLenum internalFormats[] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
    std::shared_ptr<Texture> texture(new Texture);
    texture->context_ = context;
    texture->width_ = width;
    texture->height_ = height;
    // Clears earlier errors so the check after the upload sees only errors from these calls.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    f->glGenTextures(1, &texture->id_);
    f->glBindTexture(GL_TEXTURE_2D, texture->id_);
    // Saves the unpack alignment and sets it to 1 because rows are tightly packed; a 3-pixel RGB
    // row is 9 bytes, not a multiple of 4. The old value is restored after the upload.
    GLint alignment = 4;
    f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLint glWrap = wrap == REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    const GLint glFilter = filter == LINEAR ? GL_LINEAR : GL_NEAREST;
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glWrap);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glWrap);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, glFilter);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, glFilter);
    // For comp 3 this uploads GL_RGB data into GL_RGB8 storage.
    f->glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormats[comp - 1]), width, height, 0, formats[comp - 1],
                    GL_UNSIGNED_BYTE, data);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (f->glGetError() != GL_NO_ERROR) {
        qWarning() << "texture upload failed:" << width << "x" << height;
        // Dropping the shared_ptr runs the destructor, and the context is still current, so the
        // name is deleted.
        return nullptr; // the destructor frees the name
    }
    return texture;
}

Texture::~Texture() {
    release_gl();
}

void Texture::release_gl() {
    if (!id_) return;
    // Only in the context that owns it; when that one is not current, the texture goes with the
    // context itself (the canvas makes its context current before it drops models).
    if (QOpenGLContext::currentContext() == context_ && context_)
        context_->functions()->glDeleteTextures(1, &id_);
    // Clearing the id makes a second call, or the destructor after an explicit release, do
    // nothing.
    id_ = 0;
}

void Texture::bind(int unit) const {
    // Needs a current context; unit 2 binds to GL_TEXTURE2.
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    f->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    f->glBindTexture(GL_TEXTURE_2D, id_);
}

void Texture::release(int unit) const {
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    f->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // Leaves unit 0 active, whichever unit was released.
    f->glActiveTexture(GL_TEXTURE0);
}

} // namespace easy3d
