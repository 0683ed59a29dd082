// Read-only RGB pixel access: the picture kept in, or converted to, a 32-bit format.
#include "engine/layers/rgb_pixels.h"

namespace velmora::engine {

RgbPixels::RgbPixels(const QImage &image) : image_(image) {
    switch (image_.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    case QImage::Format_ARGB32_Premultiplied:
        premultiplied_ = true;
        break;
    default:
        if (!image_.isNull()) image_ = image_.convertToFormat(QImage::Format_ARGB32);
        break;
    }
    if (!image_.isNull()) {
        bits_ = image_.constBits();
        stride_ = image_.bytesPerLine();
        width_ = image_.width();
        height_ = image_.height();
    }
}

} // namespace velmora::engine
