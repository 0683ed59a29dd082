#pragma once
// The texture of an opened model: finding it next to the model, reading a picture as the model
// page keeps textures, and the gray range shown in the dock.

#include <QDateTime>
#include <QImage>
#include <QString>

namespace velmora {

/// The picture that belongs to a model file, or empty. The material file is the model's name
/// without its last suffix plus ".mtl" (cup.final.obj: cup.final.mtl), else the name up to the
/// first dot (cup.mtl); without one no texture is looked for. Each "map_Kd" name is tried in
/// order: the file it names ("\\" counts as a separator, letter case ignored), then a picture of
/// the model's folder with the same name up to the first dot. Failing those, a picture named like
/// the material file (tif, tiff, png, jpg, jpeg, bmp in this order). The path returned is the
/// file's real name on disk.
QString findTextureForModel(const QString &modelPath);

/// Reads a texture file as the model page keeps textures: RGBA8888, mirrored vertically (the
/// first row of the result is the picture's bottom row). Null when the file does not load or the
/// picture does not fit in memory. Its density is the one the file records, else 96 DPI.
QImage readTextureFile(const QString &path);

/// Gives a texture the density `recorded` (dots per metre, from the file), or 96 DPI on each
/// axis the file records none for.
void keepRecordedDensity(QImage &texture, const QSize &recorded);

/// Lowest and highest gray (0..255, cut towards zero) over the pixels that are neither pure black
/// nor pure white; a picture of only such pixels gives 255 and 0.
struct GrayRange {
    int min = 255;
    int max = 0;
};
GrayRange textureGrayRange(const QImage &texture);

/// "<name>_yyyyMMdd_hhmmss" with the model's name without its last suffix ("model" when there is
/// no model path).
QString outputFolderName(const QString &modelPath, const QDateTime &when);

} // namespace velmora
