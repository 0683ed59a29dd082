// Working size and scaling of a picture for its dots per millimetre.
#include "engine/generators/picture_scaling.h"

#include "engine/generators/smooth_scaling.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <new>

namespace velmora::engine {

namespace {

// Qt's smooth scaler keeps side << 14 and 0x8000 * side in an int.
constexpr double kMaxScaledSide = 65535;
// A QImage holds at most 2^31 - 1 bytes of pixel data.
constexpr qint64 kMaxImageBytes = (qint64(1) << 31) - 1;

double sourceDensity(int dotsPerMeter) {
    const double d = dotsPerMeter / 1000.0;
    return d > 0 ? d : 100.0;
}

} // namespace

QSize imageScaleTarget(const QImage &image, double dotsPerMM) {
    return imageScaleTarget(image, dotsPerMM, sourceDensity(image.dotsPerMeterX()),
                            sourceDensity(image.dotsPerMeterY()));
}

QSize imageScaleTarget(const QImage &image, double dotsPerMM, double densityX, double densityY) {
    const double w = image.width() * (dotsPerMM / densityX);
    const double h = image.height() * (dotsPerMM / densityY);
    if (!(w >= 1 && h >= 1 && w <= kMaxScaledSide && h <= kMaxScaledSide)) return {};
    if (image.width() > kMaxScaledSide || image.height() > kMaxScaledSide) return {};
    const QSize target(static_cast<int>(w), static_cast<int>(h));
    // Qt scales through a 32-bit format (64-bit for deeper pictures).
    const qint64 bytesPerPixel = image.depth() > 32 ? 8 : 4;
    if (qint64(target.width()) * bytesPerPixel * target.height() > kMaxImageBytes) return {};
    return target;
}

ScaleOutcome scaleWorkingImage(const QImage &image, const QSize &target, double dotsPerMM, QImage &out) {
    try {
        out = smoothScaled(image, target);
    } catch (const std::bad_alloc &) {
        out = QImage();
    } catch (...) {
        out = QImage();
        return ScaleOutcome::Failed;
    }
    // Qt reports an allocation it could not make with a null image, not an exception.
    if (out.isNull()) return ScaleOutcome::OutOfMemory;
    const int dpm = static_cast<int>(std::min(dotsPerMM * 1000, double(INT_MAX)));
    out.setDotsPerMeterX(dpm);
    out.setDotsPerMeterY(dpm);
    return ScaleOutcome::Scaled;
}

ScaleOutcome scaleToDensity(const QImage &image, double dotsPerMM, double densityX, double densityY,
                            QImage &out, QSizeF *tooLarge) {
    const QSizeF size(image.width() * (dotsPerMM / densityX), image.height() * (dotsPerMM / densityY));
    if (!(size.width() >= 1 && size.height() >= 1)) return ScaleOutcome::NoPixels;
    const QSize target = imageScaleTarget(image, dotsPerMM, densityX, densityY);
    if (target.isEmpty()) {
        if (tooLarge) *tooLarge = size;
        return ScaleOutcome::TooLarge;
    }
    return scaleWorkingImage(image, target, dotsPerMM, out);
}

ScaleOutcome scaleToDensity(const QImage &image, double dotsPerMM, QImage &out, QSizeF *tooLarge) {
    return scaleToDensity(image, dotsPerMM, sourceDensity(image.dotsPerMeterX()),
                          sourceDensity(image.dotsPerMeterY()), out, tooLarge);
}

} // namespace velmora::engine
