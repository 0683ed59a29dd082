#pragma once
// Texture: a 2D texture in GPU memory, owned by its model's drawables.

#include <QOpenGLContext>

#include <memory>

namespace easy3d {

/// A 2D texture in GPU memory. Created with a current OpenGL context; freed by its destructor while
/// that context is current (and with the context itself otherwise). Held by the drawables of the
/// model that shows it, so it goes with that model.
class Texture {
public:
    enum WrapMode { CLAMP_TO_EDGE, REPEAT };
    enum FilterMode { NEAREST, LINEAR };

    /// A texture from tightly packed 8-bit pixels, rows in the given order, 1 to 4 components.
    /// Null without a current context, for a size of 0 or above the GPU's limit, or bad arguments.
    static std::shared_ptr<Texture> create(const unsigned char *data, int width, int height, int comp,
                                           WrapMode wrap = CLAMP_TO_EDGE, FilterMode filter = LINEAR);
    ~Texture();
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;

    unsigned int id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void bind(int unit = 0) const;
    void release(int unit = 0) const;
    /// Frees the GPU texture now; the context it was made in must be current.
    void release_gl();

private:
    Texture() = default;
    unsigned int id_ = 0;
    int width_ = 0, height_ = 0;
    QOpenGLContext *context_ = nullptr;
};

} // namespace easy3d
