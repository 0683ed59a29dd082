// Immediate scanner moves: positions through the coordinate pipeline, sent with the position command.
#include "korvane/board/dax_usb_control.h"
#include "korvane/correction/numeric.h"
#include "korvane/list/list_math.h"

#include <cmath>

using korvane::list::finitePoint;

namespace {

/// Immediate positions are 16 bits: the top 16 of the 20-bit values in protocol 4.
int immediateZ(int z, int protocol) {
    return protocol == 4 ? z >> 4 : z & 0xFFFF;
}

} // namespace

// Galvo X, Y and Z of entry `index` as the position command takes them.
static void immediatePosition(CDax_USBControl &c, int index, bool is3D, int &x, int &y, int &z) {
    tagCorrectPoint &e = c.PointEntry(index);
    const auto xy = c.ToGalvoCoordinates(e.cx, e.cy);
    x = static_cast<int>(xy.word2 >> 16);
    y = static_cast<int>(xy.word2 & 0xFFFF);
    z = immediateZ(c.ToGalvoZ(index, is3D), c.m_nGalvoProtocol);
}

// Corrects the entries with the dynamic axis held off: an immediate move is not part of a moving job.
// False when a position is no number.
static bool correctStill(CDax_USBControl &c, int count, bool is3D) {
    const int mode = c.m_nDynamicAxisMode;
    c.m_nDynamicAxisMode = 0;
    const bool corrected = c.CorrectPointBuffer(count, is3D, 0, 0);
    c.m_nDynamicAxisMode = mode;
    return corrected;
}

// The list goes on from the moved-to point: a target that no list jump from the current point
// could reach (more steps than one segment holds) would leave every later command refused.
static bool listCanFollow(const CDax_USBControl &c, const tagPoint3D &to) {
    const double dx = to.x - c.m_ptCurrent.x, dy = to.y - c.m_ptCurrent.y, dz = to.z - c.m_ptCurrent.z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return korvane::truncToInt32(length / c.m_dJumpStep) <= korvane::list::stepLimit(c.m_nGalvoProtocol);
}

int CDax_USBControl::Goto_XY(double x, double y, double z, bool is3D) {
    if (!finitePoint(tagPoint3D{x, y, z})) return -1;
    tagPoint3D from = m_ptCurrent, to{x, y, z};
    const tagPoint3D target = to;
    if (!listCanFollow(*this, target)) return -1;
    ApplyAxisTransform(from);
    ApplyAxisTransform(to);
    PointEntry(1) = {to.x, to.y, to.z, to.x, to.y, to.z};
    PointEntry(0) = {from.x, from.y, from.z, from.x, from.y, from.z};
    if (!correctStill(*this, 2, is3D)) return -1;
    int x0, y0, z0, x1, y1, z1;
    immediatePosition(*this, 0, is3D, x0, y0, z0);
    immediatePosition(*this, 1, is3D, x1, y1, z1);
    if (!SetImmediateMoveStep(10) || !WriteScannerPosition(x0, y0, x1, y1, z0, z1)) return -1;
    m_ptCurrent = target;
    return 1;
}

int CDax_USBControl::Goto_XYZ(double x, double y, double z) {
    if (!finitePoint(tagPoint3D{x, y, z}) || !listCanFollow(*this, tagPoint3D{x, y, z})) return -1;
    tagPoint3D to{x, y, z};
    ApplyAxisTransform(to);
    PointEntry(0) = {to.x, to.y, to.z, to.x, to.y, to.z};
    if (!correctStill(*this, 1, false)) return -1;
    int x0, y0, z0;
    if (!ReadScannerPosition(x0, y0, z0, nullptr)) return -1;
    int x1, y1, z1;
    immediatePosition(*this, 0, false, x1, y1, z1);
    if (!SetImmediateMoveStep(10)) return -1;
    // Two steps: the whole tens of the way first, then the rest.
    const int xi = x0 + 10 * ((x1 - x0) / 10), yi = y0 + 10 * ((y1 - y0) / 10),
              zi = z0 + 10 * ((z1 - z0) / 10);
    if (!WriteScannerPosition(x0, y0, xi, yi, z0, zi) || !WriteScannerPosition(xi, yi, x1, y1, zi, z1))
        return -1;
    m_ptCurrent = tagPoint3D{x, y, z};
    return 1;
}

int CDax_USBControl::Offset_Z(double offset) {
    if (!ZOffsetHeld(offset)) return -1;
    tagPoint3D at = m_ptCurrent;
    ApplyAxisTransform(at);
    PointEntry(0) = {at.x, at.y, at.z, at.x, at.y, at.z};
    ApplySoftwareCorrection(1);
    const tagCorrectPoint &e = PointEntry(0);
    if (!korvane::finiteValues({e.cx, e.cy, e.cz})) return -1;
    int x, y, z0;
    immediatePosition(*this, 0, true, x, y, z0);
    // The new offset stays only with the move that was sent.
    const double before = m_dZOffset;
    m_dZOffset = offset;
    const int z1 = immediateZ(ToGalvoZ(0, true), m_nGalvoProtocol);
    m_dZOffset = before;
    if (!SetImmediateMoveStep(10)) return -1;
    const int zi = z0 + 10 * ((z1 - z0) / 10);
    if (!WriteScannerPosition(x, y, x, y, z0, zi) || !WriteScannerPosition(x, y, x, y, zi, z1)) return -1;
    m_dZOffset = offset;
    return 1;
}
