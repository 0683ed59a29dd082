// Exports: field, scanner and software correction settings, and the Z corner ratio.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// The three flags arrive as bytes and turn into bools in the call, so any nonzero byte sets a swap
// or mirror. The object gives -1 for a field size that is not finite, not positive or too large
// for its scale divisions; on success it also resets the mark and jump steps and passes the field
// to the correction manager.
KORVANE_API int SetSystemParameters(double fieldX, double fieldY, uint8_t swapXY, uint8_t mirrorX,
                                    uint8_t mirrorY, int startMode) {
    return withLockedControl(
        -1, [&](C &c) { return c.SetSystemParameters(fieldX, fieldY, swapXY, mirrorX, mirrorY, startMode); });
}

// Gives -1 for a null path, a negative type, an unreadable Z file, or any file entry whose Z scale
// would not be a number; when the file holds no table, only the table base is changed.
KORVANE_API int SetScannerType(int scannerType, const char *path) {
    return withLockedControl(-1, [&](C &c) { return c.SetScannerType(scannerType, path); });
}

// An angle that is not finite is dropped silently. Otherwise it is stored in radians, and
// SetCorrectParameters_0 reads it when that call is made, so this call has to come first.
KORVANE_API void SetScanAngle(int fThetaMode, double scanAngleDegrees) {
    withLockedControl([&](C &c) { c.SetScanAngle(fThetaMode, scanAngleDegrees); });
}

// The five values are stored together, or none at all if any one is not finite.
KORVANE_API void SetExtraParameters(double a, double b, double c, double d, double e) {
    withLockedControl([&](C &o) { o.SetExtraParameters(a, b, c, d, e); });
}

// Mode 0 is the only one that keeps the barrel terms. Every value, and the scan angle times each
// scale, must be finite, or -1 comes back with nothing changed.
KORVANE_API int SetCorrectParameters_0(double barrelX, double barrelY, double parallelX, double parallelY,
                                       double trapezoidX, double trapezoidY, double scaleX, double scaleY,
                                       double zCoefX, double zCoefY) {
    return withLockedControl(-1, [&](C &c) {
        return c.SetCorrectParameters_0(barrelX, barrelY, parallelX, parallelY, trapezoidX, trapezoidY,
                                        scaleX, scaleY, zCoefX, zCoefY);
    });
}

// The file name comes fourth here but first in the two forms below. All three share one loader.
// Its scale, Z and shear settings stay even when the file is refused with -1, and a null name
// switches the mode without loading anything.
KORVANE_API int SetCorrectParameters_1(double scaleX, double scaleY, double zCoefX, const char *pointFile,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY) {
    return withLockedControl(-1, [&](C &c) {
        return c.SetCorrectParameters_1(scaleX, scaleY, zCoefX, pointFile, parallelX, parallelY, trapezoidX,
                                        trapezoidY, zCoefY);
    });
}

// Modes 2 and 3 keep the scales but set the barrel terms to zero before the table or INI grid is
// loaded.
KORVANE_API int SetCorrectParameters_2(const char *tableFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY) {
    return withLockedControl(-1, [&](C &c) {
        return c.SetCorrectParameters_2(tableFile, scaleX, scaleY, zCoefX, parallelX, parallelY, trapezoidX,
                                        trapezoidY, zCoefY);
    });
}

KORVANE_API int SetCorrectParameters_3(const char *iniFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY) {
    return withLockedControl(-1, [&](C &c) {
        return c.SetCorrectParameters_3(iniFile, scaleX, scaleY, zCoefX, parallelX, parallelY, trapezoidX,
                                        trapezoidY, zCoefY);
    });
}

// A ratio that is not finite is ignored, and the previous one stays.
KORVANE_API void SetCornerRatio(double ratio) {
    withLockedControl([&](C &c) { c.SetCornerRatio(ratio); });
}

} // extern "C"

namespace korvane::board {

// Appends this file's exports to the host table, each under the number given with it.
void addCorrectionExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(535, SetSystemParameters),
                                KORVANE_EXPORT_ROW(632, SetScannerType),
                                KORVANE_EXPORT_ROW(26, SetScanAngle),
                                KORVANE_EXPORT_ROW(25, SetExtraParameters),
                                KORVANE_EXPORT_ROW(536, SetCorrectParameters_0),
                                KORVANE_EXPORT_ROW(537, SetCorrectParameters_1),
                                KORVANE_EXPORT_ROW(639, SetCorrectParameters_2),
                                KORVANE_EXPORT_ROW(644, SetCorrectParameters_3),
                                KORVANE_EXPORT_ROW(638, SetCornerRatio),
                            });
}

} // namespace korvane::board
