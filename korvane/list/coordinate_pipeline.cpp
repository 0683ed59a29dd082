// The coordinate pipeline: dynamic axis, 3D XY scaling and software correction of the point
// buffer, then galvo X, Y and Z of each entry.
#include "korvane/board/dax_usb_control.h"
#include "korvane/correction/numeric.h"
#include "korvane/list/list_math.h"

#include <algorithm>
#include <cmath>

using korvane::truncToInt32;

namespace {

// The largest galvo code and the centre code for one protocol. Both are 64-bit so that the centre
// plus a rounded 32-bit offset, and the later max - X, are formed exactly before clamping.
struct GalvoRange {
    std::int64_t max, centre;
};

// Protocol 4 uses 20-bit codes (0xFFFFF, centre 0x7FFFF). Every other protocol value uses 16-bit
// codes (0xFFFF, centre 0x7FFF).
GalvoRange galvoRange(int protocol) {
    return protocol == 4 ? GalvoRange{0xFFFFF, 0x7FFFF} : GalvoRange{0xFFFF, 0x7FFF};
}

// Clamps into [1, max]. Any value below 2, including 0 and negatives, becomes 1, so code 0 is
// never produced. For example, -5 gives 1, and 0x10000 with max 0xFFFF gives 0xFFFF.
std::int64_t clampGalvo(std::int64_t v, std::int64_t max) {
    if (v < 2) return 1;
    return v > max ? max : v;
}

// Below this angle (radians) the f-theta pass is the identity, its limit: the formula itself would
// divide zero by zero.
constexpr double kTinyAngle = 1e-9;

} // namespace

// The steps run in a fixed order: dynamic-axis shift, then 3D XY scaling, then software
// correction, then a finiteness check of the first count entries. The software correction is
// skipped while a time estimate runs.
bool CDax_USBControl::CorrectPointBuffer(int count, bool is3D, int markFlag, int pulseFlag) {
    // Taken before DynamicAxisStep adds entry and wait times, so a refusal at the finiteness check
    // can roll the axis time back to its value at entry.
    const double dynamicAxisTime = m_dDynamicAxisTime;
    // DynamicAxisStep returns false only from its pre-check, before it has changed the buffer or
    // the time, so nothing needs restoring here.
    if (m_nDynamicAxisMode.load(std::memory_order_relaxed) && !DynamicAxisStep(count, markFlag, pulseFlag))
        return false;
    if (is3D) Apply3DXYCorrection(count);
    if (!m_bTimeEstimate) ApplySoftwareCorrection(count);
    // Settings that carry a point beyond the doubles (a huge scale or barrel, a depth at the 3D
    // scaling's pole) give no position: the primitive is refused, as if never placed.
    const tagCorrectPoint *const e = m_pPointBuffer.get();
    // One non-finite value among the six fields of any entry refuses the whole primitive.
    for (int i = 0; i < count; ++i)
        if (!korvane::finiteValues({e[i].x, e[i].y, e[i].z, e[i].cx, e[i].cy, e[i].cz})) {
            m_dDynamicAxisTime = dynamicAxisTime;
            return false;
        }
    return true;
}

// There are two motion models. With flag 1 (step motor), the result is the stored offset plus time
// x speed x 0.001 / period. Otherwise it is the distance so far plus time x speed x 1e-6. For
// example, time 500000 and speed 10 add 5 to the distance.
double CDax_USBControl::DynamicAxisOffset() const {
    if (m_nDynamicAxisFlag == 1) // a period of 0: no ramped move has set the axis going
        return m_dDynamicAxisOffset +
               (m_nStepMotorPeriod != 0 ? m_dDynamicAxisTime * m_dStepMotorSpeed * 0.001 / m_nStepMotorPeriod
                                        : 0.0);
    return m_dDynamicAxisTime * m_dDynamicAxisSpeed * 1e-6 + m_dDynamicAxisDistance;
}

// Shifts each entry along the moving axis by the current offset. If the work has not yet reached
// the field, it writes delay words for the remaining entries, advances the time, restores x and y
// from cx and cy, and tries again.
bool CDax_USBControl::DynamicAxisStep(int count, int markFlag, int pulseFlag) {
    // An out-of-range current pen is clamped, so it uses the timing of the first or last pen.
    const tagPenTiming &pen = m_PenTiming[std::clamp(m_nCurrentPen, 0, korvane::list::kPenCount - 1)];
    const double jumpStepTime = pen.value[0];
    const double markStepTime = pen.value[2];
    const double entryTime = markFlag == 0 ? jumpStepTime
                             : pulseFlag   ? pen.value[15] + 0.4583333333333333
                                           : markStepTime;
    // For any mark, pulsed or not, the wait for each remaining entry uses the mark step time, not
    // entryTime.
    const double waitStepTime = markFlag ? markStepTime : jumpStepTime;
    // Directions 2 and 3 move along Y. Any other value moves along X.
    const bool alongY = m_nDynamicAxisDirection == 2 || m_nDynamicAxisDirection == 3;
    const double half = (alongY ? m_dFieldSizeY : m_dFieldSizeX) / 2;
    // The sign of the speed picks the edge the work enters from: below -half when it is positive,
    // above half when it is negative.
    const double speed = m_nDynamicAxisFlag == 1 ? m_dStepMotorSpeed : m_dDynamicAxisSpeed;
    tagCorrectPoint *const e = m_pPointBuffer.get();

    // The wait, until the entry farthest from the field has come in, is known before a word is written:
    // one that a job cannot hold (work that barely moves, or a ramped axis without a period) is refused.
    // Each delay word covers at least a microsecond of it. So is a shift beyond the doubles.
    if (!m_bDynamicAxisJump) {
        // Only one offset is used for all entries. For example, with half 50, a positive speed and
        // an entry at -60, the gap is 10. A rate of 1e-4 then gives a wait of 1e5.
        const double offset = DynamicAxisOffset();
        double gap = 0;
        for (int i = 0; i < count; ++i) {
            const double v = (alongY ? e[i].y : e[i].x) + offset;
            if (!std::isfinite(v)) return false;
            if (speed > 0 && v < -half) gap = std::max(gap, -half - v);
            if (speed < 0 && v > half) gap = std::max(gap, v - half);
        }
        const double rate =
            m_nDynamicAxisFlag == 1
                ? (m_nStepMotorPeriod != 0 ? m_dStepMotorSpeed * 0.001 / m_nStepMotorPeriod : 0.0)
                : m_dDynamicAxisSpeed * 1e-6;
        // A rate of 0 makes gap/0 infinite, and the negated <= also refuses a NaN, so either case
        // returns false.
        if (gap > 0 && !(gap / std::fabs(rate) <= korvane::list::kMaxListRepeats)) return false;
    }

    // While m_bDynamicAxisJump is set, no entry is shifted or tested. A single pass then only adds
    // entryTime per entry and returns.
    for (;;) {
        if (m_hStopCalcData && m_hStopCalcData->test()) return true;
        int waitFrom = -1;
        for (int i = 0; i < count; ++i) {
            if (!m_bDynamicAxisJump) {
                double &v = alongY ? e[i].y : e[i].x;
                // The offset is read again for each entry because the time grows by entryTime
                // after each one, so later entries are shifted further.
                v = v + DynamicAxisOffset();
                if ((v < -half && speed > 0) || (v > half && speed < 0)) {
                    waitFrom = i;
                    break;
                }
            }
            m_dDynamicAxisTime += entryTime;
        }
        if (waitFrom < 0) return true;
        // The work has not reached the field yet: wait in delay words, then start over.
        const std::int32_t t = truncToInt32((count - waitFrom) * waitStepTime);
        if (t > 1) {
            for (std::int32_t k = 0; k < t / 1000; ++k)
                if (!WriteCommand(0x38000000u + 1000, 0, 0)) return true;
            if (t % 1000 != 0 && !WriteCommand(0x38000000u + static_cast<std::uint32_t>(t % 1000), 0, 0))
                return true;
        }
        // The waited time passes for the moving work too, so the next pass sees it nearer.
        m_dDynamicAxisTime += std::max(t, 1);
        // Resetting from cx and cy means the next pass shifts from the unshifted position rather
        // than stacking a second offset.
        for (int i = 0; i < count; ++i) {
            e[i].x = e[i].cx;
            e[i].y = e[i].cy;
        }
    }
}

// Skipped when |range| is below 1e-4 or NaN. With field 100, ratio 0.5, z = -10 and centre 0, the
// divisor is 110, so x = 55 scales to 50. The depth offset x3DOffsetX/range x 10 is then added. A
// divisor of 0 yields inf or NaN, which CorrectPointBuffer refuses.
void CDax_USBControl::Apply3DXYCorrection(int count) {
    const double range = m_dZParamRange;
    if (!(std::fabs(range) >= 1e-4)) return;
    tagCorrectPoint *const entries = m_pPointBuffer.get();
    for (int i = 0; i < count; ++i) {
        tagCorrectPoint &p = entries[i];
        const double e = -p.z;
        p.x = (p.x + m_dCorrectCenterX) * m_dFieldSizeX / (m_d3DXYRatio[0] * (2 * e) + m_dFieldSizeX) +
              m_d3DOffsetX / range * e - m_dCorrectCenterX;
        p.y = (p.y + m_dCorrectCenterY) * m_dFieldSizeY / (m_d3DXYRatio[1] * (2 * e) + m_dFieldSizeY) +
              m_d3DOffsetY / range * e - m_dCorrectCenterY;
        // In plane-correct mode 1, cx and cy take the scaled position here.
        if (m_nPlaneCorrect == 1) {
            p.cx = p.x;
            p.cy = p.y;
        }
    }
}

// Mode 0 runs an optional f-theta pass into cx and cy, then the geometry correction. Mode 1 uses
// the point-list correction, mode 2 the geometry correction, and mode 3 the grid correction. Mode
// 2's table lookup happens later, in ToGalvoCoordinates. Other modes leave the buffer as it is.
void CDax_USBControl::ApplySoftwareCorrection(int count) {
    tagCorrectPoint *const e = m_pPointBuffer.get();
    switch (m_nCorrectMode) {
    case 0:
        if (m_nFThetaMode) {
            const bool flatX = std::fabs(m_dFThetaAngleX) < kTinyAngle;
            const bool flatY = std::fabs(m_dFThetaAngleY) < kTinyAngle;
            for (int i = 0; i < count; ++i) {
                // cx = (field/2)/angle x atan(x/dist). With field 100, angle 0.5, dist 100 and x =
                // 50, this gives 100 x atan(0.5) ≈ 46.36.
                e[i].cx = flatX ? e[i].x
                                : 0.5 * m_dFieldSizeX / m_dFThetaAngleX * std::atan(e[i].x / m_dFThetaDistX);
                e[i].cy = flatY ? e[i].y
                                : 0.5 * m_dFieldSizeY / m_dFThetaAngleY * std::atan(e[i].y / m_dFThetaDistY);
            }
        }
        m_CorrectManager.ApplyGeometryCorrection(e, count);
        break;
    case 1:
        m_CorrectManager.ApplyPointListCorrection(e, 0, count);
        break;
    case 2:
        m_CorrectManager.ApplyGeometryCorrection(e, count);
        break;
    case 3:
        m_CorrectManager.ApplyGridCorrection(e, 0, count);
        break;
    default:
        break;
    }
}

// Converts mm to codes around the centre, rounding half away from zero, then clamps. In mode 2
// outside a time estimate, it interpolates the table and writes the result back into x and y as
// mm. Both axes are then mirrored: with 16 bits, x = 0 gives 0x7FFF, mirrored to 0x8000, so word2
// = 0x80008000.
CDax_USBControl::GalvoXY CDax_USBControl::ToGalvoCoordinates(double &x, double &y) {
    const int protocol = m_nGalvoProtocol.load(std::memory_order_relaxed);
    const auto [max, centre] = galvoRange(protocol);
    std::int64_t X = clampGalvo(centre + korvane::roundHalfAwayToInt32(x * m_dBitsPerMmX), max);
    std::int64_t Y = clampGalvo(centre + korvane::roundHalfAwayToInt32(y * m_dBitsPerMmY), max);
    if (m_nCorrectMode == 2 && !m_bTimeEstimate) {
        if (m_pCorrectTable) {
            int tx = static_cast<int>(X), ty = static_cast<int>(Y);
            m_CorrectManager.InterpolateCorrectionTable(m_pCorrectTable.get(), tx, ty);
            X = tx;
            Y = ty;
        }
        x = double(X - centre) * m_dMmPerBitX;
        y = double(Y - centre) * m_dMmPerBitY;
    }
    X = clampGalvo(max - X, max);
    Y = clampGalvo(max - Y, max);
    GalvoXY g;
    g.x = static_cast<std::int32_t>(X);
    g.y = static_cast<std::int32_t>(Y);
    const auto ux = static_cast<std::uint32_t>(X), uy = static_cast<std::uint32_t>(Y);
    if (protocol == 4) {
        // With 20-bit codes, word2 holds the upper 16 bits of X (high half) and of Y (low half).
        // word3 holds Y's low 4 bits in bits 8-11 and X's low 4 bits in bits 0-3.
        g.word2 = ((ux >> 4) << 16) + (uy >> 4);
        g.word3 = (uy & 0xF) << 8 | (ux & 0xF);
    } else {
        g.word2 = ux * 65536u + uy;
    }
    return g;
}

// Linear interpolation of m_pZParam over m_pZParamPos. It uses the smallest of the count (a
// negative count counts as 0) and the two table sizes. The search takes the positions as
// ascending. With positions {0, 10} and values {0, 0.2}, t = 5 gives 0.1 and t = 15 gives 0.3.
double CDax_USBControl::ZParameterAt(double t) const {
    const int n = static_cast<int>(std::min(
        {static_cast<std::size_t>(std::max(m_nZParamCount, 0)), m_pZParam.size(), m_pZParamPos.size()}));
    if (n < 2) return 0;
    // Beyond the table the end segments go on.
    int i = 1;
    while (i < n - 1 && !(m_pZParamPos[static_cast<std::size_t>(i)] > t))
        ++i;
    const double p0 = m_pZParamPos[static_cast<std::size_t>(i - 1)],
                 p1 = m_pZParamPos[static_cast<std::size_t>(i)];
    const double q0 = m_pZParam[static_cast<std::size_t>(i - 1)], q1 = m_pZParam[static_cast<std::size_t>(i)];
    return q0 + (t - p0) * (q1 - q0) / (p1 - p0);
}

// An index outside the point buffer gives the centre code of the current protocol.
std::int32_t CDax_USBControl::ToGalvoZ(int index, bool is3D) {
    if (index < 0 || index >= m_nPointBufferSize)
        return static_cast<std::int32_t>(galvoRange(m_nGalvoProtocol).centre);
    return ComputeGalvoZ(m_pPointBuffer[static_cast<std::size_t>(index)], is3D);
}

// The base Z comes from one of three cases: the centre when there is no formula, cz in
// dynamic-axis correct mode 1, or otherwise the curvature formula. The depth table and the energy
// ramp are then added, and the result is clamped into [1, max].
std::int32_t CDax_USBControl::ComputeGalvoZ(const tagCorrectPoint &p, bool is3D) {
    const auto [max, centre] = galvoRange(m_nGalvoProtocol.load(std::memory_order_relaxed));
    const double range = m_dZParamRange;
    std::int64_t z;
    if (!m_bZFormula) {
        z = centre;
    } else if (m_nDynamicAxisCorrect == 1) {
        z = truncToInt32(p.cz);
    } else {
        // m_dZShift is shared. It enters the base as a defocus shift only while the energy ramp is
        // off, because the ramp at the end uses the same field.
        const std::int64_t d = m_bDefocus && !m_nAdjustEnergyMode ? truncToInt32(m_dZShift) : 0;
        const double base = double(std::int64_t{m_nZBasePos} + d);
        double gx = m_dZCoefX, gy = m_dZCoefY;
        // The gains move linearly from the Z coefficients at depth 0 to m_d3DXYRatio[2] and [3] at
        // |z| = range. Beyond that range they keep changing at the same rate.
        if (is3D && range > 1e-4) {
            gx += (m_d3DXYRatio[2] - m_dZCoefX) * std::fabs(p.z) / range;
            gy += (m_d3DXYRatio[3] - m_dZCoefY) * std::fabs(p.z) / range;
        }
        // e is 1 on the field edge along an axis. With field 100, x = 50 and y = 50 give e = 2, so
        // the corner term adds m x cornerRatio. Note that e uses x and y, while m uses cx and cy.
        const double e = p.x * p.x / (m_dFieldSizeX * m_dFieldSizeX * 0.25) +
                         p.y * p.y / (m_dFieldSizeY * m_dFieldSizeY * 0.25);
        const double m = (p.cx * p.cx * gx + p.cy * p.cy * gy) * m_dZScale;
        // Converts m_dZOffset from full-scale units into codes.
        const double offset = double(max) * m_dZOffset / m_dZFullScale;
        z = e > 1 ? truncToInt32(m + m * m_dCornerRatio * (e - 1) + base + offset)
                  : truncToInt32(m + base + offset);
    }
    // Plane mode 1 discards the formula, starts from the base position, and adds the depth table
    // whenever range > 1e-4, even outside 3D.
    if (m_nPlaneCorrect == 1) {
        z = m_nZBasePos;
        if (range > 1e-4) z = truncToInt32(double(z) + double(max) * ZParameterAt(-p.z));
    } else if (is3D && range > 1e-4) {
        z = truncToInt32(double(z) + double(max) * ZParameterAt(-p.z));
    }
    // The ramp adds the shift times (1 - elapsed/time). At half the time it adds half the shift.
    // Once elapsed reaches time, the mode is cleared here, so later calls add nothing.
    if (m_nAdjustEnergyMode) {
        if (m_dAdjustEnergyTime > m_dAdjustEnergyElapsed)
            z += truncToInt32(double(max) * m_dZShift * (1 - m_dAdjustEnergyElapsed / m_dAdjustEnergyTime) /
                              m_dZFullScale);
        else
            m_nAdjustEnergyMode = 0;
    }
    return static_cast<std::int32_t>(clampGalvo(z, max));
}

bool CDax_USBControl::ZOffsetHeld(double offset) const {
    // A NaN offset or full scale gives false.
    return std::fabs(offset) <= std::fabs(m_dZFullScale);
}

// ToGalvoCoordinates runs first and, in table mode, can rewrite p.cx and p.cy, which ComputeGalvoZ
// then reads. In protocol 4, zOperand is Z's upper 16 bits, and Z's low 4 bits go to bits 16-19 of
// word3 beside the XY bits.
CDax_USBControl::PositionWords CDax_USBControl::GalvoWords(int index, bool is3D) {
    tagCorrectPoint &p = m_pPointBuffer[static_cast<std::size_t>(index)];
    const GalvoXY g = ToGalvoCoordinates(p.cx, p.cy);
    const auto z = static_cast<std::uint32_t>(ComputeGalvoZ(p, is3D));
    PositionWords w;
    w.word2 = g.word2;
    if (m_nGalvoProtocol.load(std::memory_order_relaxed) == 4) {
        w.zOperand = z >> 4;
        w.word3 = (z & 0xF) << 16 | g.word3;
    } else {
        w.zOperand = z & 0xFFFF;
    }
    return w;
}

// Sends one point through FillPointBuffer and CorrectPointBuffer as an unpulsed 2D mark. It
// returns the corrected cx and cy in mm, not galvo codes. With the dynamic axis on, this also runs
// DynamicAxisStep.
int CDax_USBControl::TransformPosition(double x, double y, double *outX, double *outY) {
    if (!outX || !outY || !korvane::finiteValues({x, y})) return -1;
    FillPointBuffer(x, y, 0);
    if (!CorrectPointBuffer(1, false, 1, 0)) return -1;
    *outX = m_pPointBuffer[0].cx;
    *outY = m_pPointBuffer[0].cy;
    return 1;
}
