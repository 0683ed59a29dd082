#pragma once
// Read-only 8-bit RGB pixel access to a picture, shared by the threads of a layer run.

#include <QImage>

#include <cstddef>

namespace velmora::engine {

/// image converted to a format of 8 bits per channel or more (nothing is dithered), strip by
/// strip: Qt hands a larger conversion to its thread pool, and waits for ever when the pool
/// cannot start a thread. Null when the converted picture cannot be allocated.
QImage convertedPicture(const QImage &image, QImage::Format format);

/// Read-only 8-bit RGB access to a picture; safe to read from many threads.
class RgbPixels {
public:
    /// A picture that cannot be converted gives no pixels (0 x 0) and outOfMemory().
    explicit RgbPixels(const QImage &image);
    int width() const { return width_; }
    int height() const { return height_; }
    QRgb pixel(int x, int y) const {
        const QRgb p = reinterpret_cast<const QRgb *>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_)[x];
        return premultiplied_ ? qUnpremultiply(p) : p;
    }
    /// Row y as stored: premultiplied when premultiplied() says so.
    const QRgb *row(int y) const {
        return reinterpret_cast<const QRgb *>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_);
    }
    bool premultiplied() const { return premultiplied_; }
    /// The picture was not null, but its converted copy could not be allocated.
    bool outOfMemory() const { return outOfMemory_; }
    void prefetch(int x, int y) const {
        __builtin_prefetch(bits_ + static_cast<std::ptrdiff_t>(y) * stride_ +
                           static_cast<std::ptrdiff_t>(x) * 4);
    }

private:
    QImage image_; // keeps the pixels alive (a converted copy when the format is not 32-bit RGB)
    const uchar *bits_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool premultiplied_ = false;
    bool outOfMemory_ = false;
};

} // namespace velmora::engine
