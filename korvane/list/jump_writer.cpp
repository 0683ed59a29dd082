// Jumps: with jump delay and the jump-optimise split, fast jumps, and the Z jump.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <algorithm>
#include <cmath>

using korvane::list::truncSat;
using korvane::list::truncSat64;

namespace {

double distance(const tagPoint3D &a, const tagPoint3D &b) {
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
}

constexpr std::uint32_t kJumpStep = 0x10000000;
constexpr std::uint32_t kJumpLast = 0x18000000;

} // namespace

void CDax_USBControl::Charge(double list, double adjust, double dynamic) {
    m_dListTime += list;
    if (m_nAdjustEnergyMode) m_dAdjustEnergyElapsed += adjust;
    if (m_nDynamicAxisMode) m_dDynamicAxisTime += dynamic;
}

// The pen's variable jump delay grows with the jump length up to its distance.
static int variableJumpDelay(CDax_USBControl &c, double length) {
    const tagPenOptimize &o = c.m_PenOptimize[c.m_nCurrentPen];
    if (!(o.variableJumpDistance > 1e-4)) return 1;
    const std::int64_t v = o.variableJumpDelay;
    return c.DelayCommand(std::min(truncSat64(static_cast<double>(v) * length / o.variableJumpDistance), v));
}

// Jump steps from the current position to `target`, corrected; their count (below 2: nothing to
// write), or -1 when the jump is refused.
static int fillJump(CDax_USBControl &c, const tagPoint3D &target, bool is3D) {
    const int count = c.ListFillSegment(c.m_ptCurrent, target, false, true, true);
    if (count >= 2 && !c.ListCorrect(count, is3D, 0, 0)) return -1;
    return count;
}

int CDax_USBControl::JumpWithDelay(const tagPoint3D &target, bool is3D, bool optimise) {
    if (!korvane::list::finitePoint(target)) return -1;
    const double d = distance(m_ptCurrent, target);
    const double split = m_dJumpOptimizeDist;
    if (optimise && split > 0 && d > split && split > m_dJumpStep) {
        // First to the point `split` before the target, then the rest.
        const double f = split / d;
        const tagPoint3D m{target.x + (m_ptCurrent.x - target.x) * f,
                           target.y + (m_ptCurrent.y - target.y) * f,
                           target.z + (m_ptCurrent.z - target.z) * f};
        if (JumpWithDelay(m, is3D, false) != 1) return -1;
        return JumpWithDelay(target, is3D, false);
    }
    if (d < 1e-5) return 1;
    const int count = fillJump(*this, target, is3D);
    if (count < 2) return count < 0 ? -1 : 1;
    if (!WriteCommand(0, 0, 0)) return -1;
    for (int i = 0; i < count; ++i)
        if (!WriteEntry(i + 1 < count ? kJumpStep : kJumpLast, i, is3D)) return -1;
    if (variableJumpDelay(*this, d) != 1) return -1;
    const tagPenTiming &t = m_PenTiming[m_nCurrentPen];
    const double stepTime = t.value[0], jumpDelay = t.value[1];
    const double time = stepTime * (count - 1) + jumpDelay + 5;
    Charge(time, time, jumpDelay + 5 - stepTime);
    m_ptCurrent = target;
    return 1;
}

int CDax_USBControl::JumpNoDelay(const tagPoint3D &target, bool is3D) {
    if (!korvane::list::finitePoint(target)) return -1;
    const double d = distance(m_ptCurrent, target);
    if (d < m_dJumpStep) return 1;
    const int count = fillJump(*this, target, is3D);
    if (count < 2) return count < 0 ? -1 : 1;
    // The first half runs at double step: its odd entries are left out.
    for (int i = 0; i < count; ++i) {
        if (i < count / 2 && (i & 1)) continue;
        if (!WriteEntry(kJumpStep, i, is3D)) return -1;
    }
    if (variableJumpDelay(*this, d) != 1) return -1;
    const double time = m_PenTiming[m_nCurrentPen].value[0] * count;
    Charge(time, time, 0);
    m_ptCurrent = target;
    return 1;
}

int CDax_USBControl::JumpCommand_Z(double offset) {
    // The offset stays for every later Z word: one that is not a number, or beyond the Z field,
    // would spoil them all.
    if (!ZOffsetHeld(offset)) return -1;
    ListFillPoint(m_ptCurrent);
    if (!ListCorrect(1, true, 0, 0)) return -1;
    const int protocol = m_nGalvoProtocol;
    const bool wide = protocol == 4;
    const int max = wide ? 0xFFFFF : 0xFFFF;
    // Position words of the entry, and its Z before and after the new offset.
    tagCorrectPoint &e = PointEntry(0);
    const GalvoXY xy = ToGalvoCoordinates(e.cx, e.cy);
    const std::uint32_t word2 = xy.word2, word3 = xy.word3;
    const int z0 = ToGalvoZ(0, true);
    m_dZOffset = offset;
    const int z1 = ToGalvoZ(0, true);
    const tagPenTiming &t = m_PenTiming[m_nCurrentPen];
    const double stepTime = t.value[0], jumpDelay = t.value[1];
    const int fullScale = truncSat(m_dZFullScale);
    auto write = [&](std::uint32_t opcode, int z) {
        const std::uint32_t zu = static_cast<std::uint32_t>(z);
        if (wide) return WriteCommand(opcode + (zu >> 4), word2, word3 + ((zu & 0xF) << 16));
        return WriteCommand(opcode + zu, word2, 0);
    };
    if (z0 != z1 && fullScale > 0) {
        // Upwards the step follows the galvo range; downwards it is the 16-bit step in every protocol.
        const int s = (z0 < z1 ? max : 0xFFFF) / fullScale;
        const int sign = z0 < z1 ? 1 : -1;
        const int k = s > 0 ? std::abs(z1 - z0) / s : 0;
        for (int i = 1; i <= k; ++i) {
            if (!write(kJumpStep, z0 + sign * i * s)) return -1;
            Charge(stepTime, stepTime, 0);
        }
    }
    if (z0 != z1) {
        if (!write(kJumpLast, z1)) return -1;
        Charge(stepTime + jumpDelay + 5, stepTime + jumpDelay + 5, 0);
    }
    return 1;
}
