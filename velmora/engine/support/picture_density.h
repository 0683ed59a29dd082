#pragma once
// The density a picture file records itself. Qt gives every picture without one the density of
// the screen it is opened on, so the same file would come out at another physical size on
// another machine.

#include <QImage>
#include <QSize>
#include <QString>

#include <span>

namespace velmora::engine {

/// Dots per metre (X, Y) that the file's own density record gives: PNG pHYs in metres, JPEG JFIF
/// or Exif resolution, BMP pixels per metre, TIFF resolution tags. (0, 0) when the file records
/// no density, records only an aspect ratio, or is of another format.
QSize recordedDotsPerMetre(std::span<const unsigned char> file);

/// The same, read from a file.
QSize recordedDotsPerMetre(const QString &path);

/// Loads a picture whose density is the file's own. A picture without one gets a negative
/// density (QImage keeps no 0), which every reader of the density takes as none. Null on failure.
QImage loadPicture(const QString &path);

/// The DPI of a density in dots per metre, rounded (files store whole dots per metre, so 300 DPI
/// arrives as 11811); under 1 DPI counts as none: 0.
int wholeDpi(int dotsPerMetre);
/// True when both of the picture's densities give a DPI; a picture without is taken as 100 x 100 mm.
bool hasWholeDpi(const QImage &picture);

} // namespace velmora::engine
