#pragma once
// Scaling a picture to the working density of a layer run, shared by both generators.

#include <QImage>
#include <QSize>
#include <QSizeF>

namespace velmora::engine {

/// Size the working image is scaled to, or an empty size when it cannot be made (zero, too
/// large for a QImage or for Qt's scaler).
QSize imageScaleTarget(const QImage &image, double dotsPerMM);
/// The same for the picture's densities in dots per millimetre given by the caller.
QSize imageScaleTarget(const QImage &image, double dotsPerMM, double densityX, double densityY);

enum class ScaleOutcome { Scaled, NoPixels, TooLarge, OutOfMemory, Failed };
/// Scales image to target (smooth, aspect ratio ignored) into out and gives it dotsPerMM;
/// out is null unless the result is Scaled.
ScaleOutcome scaleWorkingImage(const QImage &image, const QSize &target, double dotsPerMM, QImage &out);

/// Scales image from the densities densityX, densityY (dots per millimetre) to dotsPerMM into
/// out: NoPixels when a side would be under one pixel, TooLarge when no working image can be made
/// at that size (its size, in pixels, then in *tooLarge when given).
ScaleOutcome scaleToDensity(const QImage &image, double dotsPerMM, double densityX, double densityY,
                            QImage &out, QSizeF *tooLarge = nullptr);
/// The same from the picture's own densities (100 dots per millimetre where it records none).
ScaleOutcome scaleToDensity(const QImage &image, double dotsPerMM, QImage &out, QSizeF *tooLarge = nullptr);

} // namespace velmora::engine
