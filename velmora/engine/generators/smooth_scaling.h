#pragma once
// Smooth scaling of a picture on the calling thread, with the pixels Qt's smooth scaling gives.

#include <QImage>
#include <QSize>

namespace velmora::engine {

/// image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), worked out without Qt's
/// thread pool (rows shared among threads of our own, done without those that cannot start): Qt
/// hands a large picture to its pool and waits for ever when the pool cannot start a thread. Area sampling
/// down, bilinear up, in the fixed point Qt uses, so that layer files stay as they were; the result is in the
/// format Qt scales in (32-bit RGB, or 64-bit for pictures of 16 bits a channel, premultiplied where the
/// picture has alpha). Null when the picture cannot be allocated.
QImage smoothScaled(const QImage &image, const QSize &target);

} // namespace velmora::engine
