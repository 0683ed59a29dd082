#pragma once
// Smooth scaling of a picture on the calling thread, with the pixels Qt's smooth scaling gives.

#include <QImage>
#include <QSize>

namespace velmora::engine {

/// True when smoothScaled handles pictures of this format itself.
bool smoothScalesItself(QImage::Format format);

/// image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), worked out on the calling
/// thread: Qt hands a large picture to its thread pool and waits for ever when the pool cannot
/// start a thread. Area sampling down, bilinear up, in the fixed point Qt uses, so that layer files
/// stay as they were; the result is in the format Qt scales in (32-bit RGB, premultiplied where the
/// picture has alpha). Null when the picture cannot be allocated. Formats smoothScalesItself does
/// not cover are left to Qt.
QImage smoothScaled(const QImage &image, const QSize &target);

} // namespace velmora::engine
