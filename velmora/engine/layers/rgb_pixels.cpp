// Read-only RGB pixel access: the picture kept in, or converted to, a 32-bit format.
#include "engine/layers/rgb_pixels.h"

#include <algorithm>
#include <cstring>

namespace velmora::engine {

QImage convertedPicture(const QImage &image, QImage::Format format) {
    if (image.isNull() || image.format() == format) return image;
    QImage out(image.size(), format);
    if (out.isNull()) return {};
    // Qt converts a picture of under 128 KiB on the calling thread; each row is converted on its
    // own, so strips give the same bytes.
    const qsizetype rowBytes = std::max<qsizetype>(image.bytesPerLine(), out.bytesPerLine());
    const int stripRows = static_cast<int>(std::max<qsizetype>(1, (qsizetype(1) << 16) / rowBytes));
    const QVector<QRgb> colors = image.colorTable();
    const auto outRowBytes = static_cast<std::size_t>(qsizetype(out.width()) * out.depth() / 8);
    for (int y = 0; y < image.height(); y += stripRows) {
        const int rows = std::min(stripRows, image.height() - y);
        QImage strip(image.constScanLine(y), image.width(), rows, image.bytesPerLine(), image.format());
        if (!colors.isEmpty()) strip.setColorTable(colors);
        const QImage converted = strip.convertToFormat(format);
        if (converted.isNull()) return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.scanLine(y + r), converted.constScanLine(r), outRowBytes);
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    out.setOffset(image.offset());
    return out;
}

RgbPixels::RgbPixels(const QImage &image) : image_(image) {
    switch (image_.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    case QImage::Format_ARGB32_Premultiplied:
        premultiplied_ = true;
        break;
    default:
        if (!image_.isNull()) {
            image_ = convertedPicture(image_, QImage::Format_ARGB32);
            outOfMemory_ = image_.isNull();
        }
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
