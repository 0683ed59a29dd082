// Field and scanner parameters, the Z table, and the software correction settings of the
// board-control object.
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr tagZData kBuiltInZTable[] = {
    {200, 10.9}, {250, 10.4}, {300, 9.9}, {350, 8.5},  {400, 7.5},  {450, 7.0},
    {500, 6.35}, {550, 5.82}, {600, 5.1}, {660, 4.64}, {700, 4.4},  {750, 4.2},
    {800, 4.0},  {850, 3.5},  {900, 3.0}, {1000, 2.4}, {1200, 1.5},
};
constexpr double kBuiltInZTableBase = 9.0;

// A field size every scale can divide by, whose half the scanner position (a float) can report.
bool usableField(double size) {
    return std::isfinite(size) && size > 0 && size <= std::numeric_limits<float>::max() &&
           std::isfinite(double{0xFFFFF} / size);
}

} // namespace

int CDax_USBControl::SetSystemParameters(double fieldX, double fieldY, bool swapXY, bool mirrorX,
                                         bool mirrorY, int startMode) {
    // Every scale, the half diagonal and the correction normalisers divide by the field size.
    if (!usableField(fieldX) || !usableField(fieldY)) return -1;
    m_dFieldSizeX = fieldX;
    m_dFieldSizeY = fieldY;
    UpdateFieldScale();
    m_dMarkStep = 0.02;
    m_dJumpStep = 0.2;
    m_bSwapXY = swapXY ? 1 : 0;
    m_bMirrorX = mirrorX ? 1 : 0;
    m_bMirrorY = mirrorY ? 1 : 0;
    if (m_bZFormula) {
        m_ZData.assign(std::begin(kBuiltInZTable), std::end(kBuiltInZTable));
        m_dZTableBase = kBuiltInZTableBase;
        UpdateZScale();
    } else {
        m_dZScale = 1.0;
    }
    m_nStartMode = startMode;
    m_dHalfDiagonal = std::sqrt(fieldX * fieldX + fieldY * fieldY) * 0.5;
    m_CorrectManager.SetRange(fieldX, fieldY);
    return 1;
}

void CDax_USBControl::UpdateFieldScale() {
    const double max = m_nGalvoProtocol == 4 ? 0xFFFFF : 0xFFFF;
    m_dBitsPerMmX = max / m_dFieldSizeX;
    m_dBitsPerMmY = max / m_dFieldSizeY;
    m_dMmPerBitX = m_dFieldSizeX / max;
    m_dMmPerBitY = m_dFieldSizeY / max;
}

namespace {

double zScaleOf(const tagZData &e, double base, int protocol) {
    const double k = protocol == 4 ? 1048040 : 65000;
    return e.z * k / (e.fieldSize * e.fieldSize * 0.5 * base);
}

} // namespace

void CDax_USBControl::UpdateZScale() {
    // Entries without a positive field size would divide by zero; they are passed over.
    const tagZData *chosen = nullptr;
    for (const tagZData &e : m_ZData) {
        if (!(e.fieldSize > 0)) continue;
        chosen = &e;
        if (e.fieldSize + 0.5 > m_dFieldSizeX) break;
    }
    if (!chosen || !(m_dZTableBase > 0)) {
        m_dZScale = 1.0;
        return;
    }
    m_dZScale = zScaleOf(*chosen, m_dZTableBase, m_nGalvoProtocol);
}

int CDax_USBControl::SetScannerType(int scannerType, const char *path) {
    if (!path || scannerType < 0) return -1;
    const auto file = korvane::correction::readScannerZFile(path, scannerType);
    if (!file) return -1;
    const double base = m_dZTableBase > 0                                         ? m_dZTableBase
                        : file->headerBase > 0 && std::isfinite(file->headerBase) ? file->headerBase
                                                                                  : kBuiltInZTableBase;
    // Any entry may be chosen for some field size: each must give a Z scale that is a number, in
    // either galvo range (a tiny field size or base divides by almost nothing).
    for (const tagZData &e : file->entries)
        if (e.fieldSize > 0 && !korvane::finiteValues({zScaleOf(e, base, 1), zScaleOf(e, base, 4)}))
            return -1;
    m_dZTableBase = base;
    if (file->found) {
        m_ZData = file->entries;
        UpdateZScale();
    }
    return 1;
}

void CDax_USBControl::SetScanAngle(int fThetaMode, double scanAngleDegrees) {
    if (!korvane::finiteValues({scanAngleDegrees})) return;
    m_nFThetaMode = fThetaMode;
    m_dScanAngle = scanAngleDegrees * 3.1415926 / 180;
}

void CDax_USBControl::SetExtraParameters(double a, double b, double c, double d, double e) {
    if (!korvane::finiteValues({a, b, c, d, e})) return;
    const double values[] = {a, b, c, d, e};
    std::copy(std::begin(values), std::end(values), m_dExtraParameters);
}

int CDax_USBControl::SetCorrectParameters_0(double barrelX, double barrelY, double parallelX,
                                            double parallelY, double trapezoidX, double trapezoidY,
                                            double scaleX, double scaleY, double zCoefX, double zCoefY) {
    // A coefficient that is not a number would carry into every corrected coordinate.
    if (!korvane::finiteValues(
            {barrelX, barrelY, parallelX, parallelY, trapezoidX, trapezoidY, scaleX, scaleY, zCoefX, zCoefY}))
        return -1;
    // The f-theta angles scale the scan angle.
    if (!korvane::finiteValues({m_dScanAngle * scaleX, m_dScanAngle * scaleY})) return -1;
    AllocatePointBuffer(100000);
    m_dCorrectScaleX = scaleX;
    m_dCorrectScaleY = scaleY;
    m_nCorrectMode = 0;
    m_dZCoefX = zCoefX;
    m_dZCoefY = zCoefY;
    m_dFThetaAngleX = m_dScanAngle * scaleX;
    m_dFThetaAngleY = m_dScanAngle * scaleY;
    m_dFThetaDistX = 0.5 * m_dFieldSizeX / std::tan(m_dFThetaAngleX);
    m_dFThetaDistY = 0.5 * m_dFieldSizeY / std::tan(m_dFThetaAngleY);
    m_CorrectManager.SetScaleAndDistortion(scaleX, scaleY, barrelX, barrelY);
    m_CorrectManager.SetShearAndTrapezoid(parallelX, parallelY, trapezoidX, trapezoidY);
    return 1;
}

int CDax_USBControl::SetCorrectParameters_1(double scaleX, double scaleY, double zCoefX,
                                            const char *pointFile, double parallelX, double parallelY,
                                            double trapezoidX, double trapezoidY, double zCoefY) {
    return SetFileCorrection(1, pointFile, scaleX, scaleY, zCoefX, zCoefY, parallelX, parallelY, trapezoidX,
                             trapezoidY);
}

int CDax_USBControl::SetCorrectParameters_2(const char *tableFile, double scaleX, double scaleY,
                                            double zCoefX, double parallelX, double parallelY,
                                            double trapezoidX, double trapezoidY, double zCoefY) {
    return SetFileCorrection(2, tableFile, scaleX, scaleY, zCoefX, zCoefY, parallelX, parallelY, trapezoidX,
                             trapezoidY);
}

int CDax_USBControl::SetCorrectParameters_3(const char *iniFile, double scaleX, double scaleY, double zCoefX,
                                            double parallelX, double parallelY, double trapezoidX,
                                            double trapezoidY, double zCoefY) {
    return SetFileCorrection(3, iniFile, scaleX, scaleY, zCoefX, zCoefY, parallelX, parallelY, trapezoidX,
                             trapezoidY);
}

// The settings are kept even when the file is then refused; only the mode waits for the file.
int CDax_USBControl::SetFileCorrection(int mode, const char *path, double scaleX, double scaleY,
                                       double zCoefX, double zCoefY, double parallelX, double parallelY,
                                       double trapezoidX, double trapezoidY) {
    if (!korvane::finiteValues(
            {scaleX, scaleY, zCoefX, zCoefY, parallelX, parallelY, trapezoidX, trapezoidY}))
        return -1;
    AllocatePointBuffer(100000);
    m_dCorrectScaleX = scaleX;
    m_dCorrectScaleY = scaleY;
    m_dZCoefX = zCoefX;
    m_dZCoefY = zCoefY;
    if (mode != 1) // the point list has no use for scale and barrel; the others run without barrel
        m_CorrectManager.SetScaleAndDistortion(scaleX, scaleY, 0, 0);
    m_CorrectManager.SetShearAndTrapezoid(parallelX, parallelY, trapezoidX, trapezoidY);
    if (path) {
        const bool loaded = mode == 1   ? LoadCorrectPointFile(path)
                            : mode == 2 ? LoadCorrectTableFile(path)
                                        : LoadCorrectIniFile(path);
        if (!loaded) return -1;
    }
    m_nCorrectMode = mode;
    return 1;
}

bool CDax_USBControl::InstallCorrectPoints(int mode, std::vector<tagCorrectPoint> points, int side) {
    if (side < 0 || points.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side))
        return false;
    // A node that is no number (a value of the file, or one its scale carried beyond the doubles)
    // would spoil every point corrected near it.
    for (const tagCorrectPoint &p : points)
        if (!korvane::finiteValues({p.x, p.y, p.z, p.cx, p.cy, p.cz})) return false;
    int built = 0;
    if (mode == 1)
        built = m_CorrectManager.BuildPointListCorrection(points.data(), side);
    else if (mode == 3)
        built = m_CorrectManager.BuildCorrectionGrid(points.data(), side);
    if (!built) return false;
    const tagCorrectPoint &centre = points[static_cast<std::size_t>(double(points.size()) * 0.5)];
    m_dCorrectCenterX = centre.cx;
    m_dCorrectCenterY = centre.cy;
    m_pCorrectPoints = std::move(points);
    return true;
}

void CDax_USBControl::InstallCorrectTable(std::unique_ptr<tagCorrectTableEntry[]> table) {
    m_pCorrectTable = std::move(table);
    // The table carries no centre of its own: the measured grid loaded before it gives one.
    if (m_pCorrectPoints.size() > 32) {
        m_dCorrectCenterX = m_pCorrectPoints[32].cx;
        m_dCorrectCenterY = m_pCorrectPoints[32].cy;
    } else {
        m_dCorrectCenterX = 0;
        m_dCorrectCenterY = 0;
    }
}

namespace {

/// The grid's Z correction divides the ratios' distance from 1 by the Z range: that must stay a number.
bool usable3DFactors(double c, double d, double range) {
    return !(std::fabs(range) > 0) || korvane::finiteValues({(1 - c) / range, (1 - d) / range});
}

} // namespace

int CDax_USBControl::Set3DXYRatio(double a, double b, double c, double d) {
    if (!korvane::finiteValues({a, b, c, d}) || !usable3DFactors(c, d, m_dZParamRange)) return -1;
    m_d3DXYRatio[0] = a;
    m_d3DXYRatio[1] = b;
    m_d3DXYRatio[2] = c;
    m_d3DXYRatio[3] = d;
    m_CorrectManager.Set3DXYRatio(c, d, m_dZParamRange);
    return 1;
}

int CDax_USBControl::Set3DZParameters(const double *values, int count, double range) {
    // No table and no count asks for nothing; a count without its table cannot be set.
    if (!values) return count > 0 ? -1 : 1;
    // The positions are spread over count - 1 intervals.
    if (count < 2) return -1;
    const auto n = static_cast<std::size_t>(count);
    if (!std::all_of(values, values + n, [](double v) { return std::isfinite(v); }) ||
        !korvane::finiteValues({range}) || !usable3DFactors(m_d3DXYRatio[2], m_d3DXYRatio[3], range))
        return -1;
    m_pZParam.assign(values, values + n);
    m_nZParamCount = count;
    m_dZParamRange = range;
    m_pZParamPos.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        m_pZParamPos[j] = double(j) * range / (count - 1);
    m_CorrectManager.Set3DXYRatio(m_d3DXYRatio[2], m_d3DXYRatio[3], m_dZParamRange);
    return 1;
}

void CDax_USBControl::SetCornerRatio(double ratio) {
    if (!korvane::finiteValues({ratio})) return;
    m_dCornerRatio = ratio;
}
