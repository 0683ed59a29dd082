// Step-motor list commands: one motor word per pulse, each followed by a delay of its period.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <algorithm>
#include <cmath>

using korvane::list::clampPeriod;
using korvane::list::pulsesFit;
using korvane::list::periodOf;
using korvane::list::truncSat;
using korvane::list::truncSat64;

namespace {

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

/// The axis record can turn a distance into pulses (no zero or negative factor, unit or scale).
bool usable(const tagStepMotor &m, bool rotary) {
    return std::all_of(std::begin(m.factor), std::end(m.factor), positiveFinite) &&
           (rotary || positiveFinite(m.unitDistance));
}

/// Pulses for a linear distance: |d| / (unit / (f1 f2 f4)) in single precision, times f3.
double linearPulses(const tagStepMotor &m, double distance) {
    const float unit = static_cast<float>(m.unitDistance / (m.factor[0] * m.factor[1] * m.factor[3]));
    return std::fabs(distance) / static_cast<double>(unit) * m.factor[2];
}

/// Pulses for an angle in degrees, in single precision.
double rotaryPulses(const tagStepMotor &m, double degrees) {
    return static_cast<float>(std::fabs(degrees) * m.factor[0] * m.factor[1] * m.factor[3] * m.factor[2] /
                              360.0);
}

int directionBit(const tagStepMotor &m, bool negative) {
    return (negative ? m.direction + 1 : m.direction) & 1;
}

/// Trapezoidal period profile over `pulses` pulses: from the start period down to the cruise period over
/// the ramp length, back up over the last ramp length. A ramp length of 0 (no acceleration) has no ramp.
struct Ramp {
    double period, cruise, step;
    double accelEnd, decelStart;

    Ramp(double startPeriod, double cruisePeriod, double rampLength, double pulses)
        : period(startPeriod), cruise(cruisePeriod),
          step(rampLength > 0 && std::isfinite(rampLength) ? (startPeriod - cruisePeriod) / rampLength
                                                           : 0.0) {
        const double half = pulses / 2;
        if (!(rampLength > 0) || !std::isfinite(rampLength)) rampLength = 0;
        if (half >= rampLength) {
            accelEnd = rampLength;
            decelStart = pulses - rampLength;
        } else {
            accelEnd = decelStart = half;
        }
    }

    /// The period after pulse `i`.
    void advance(std::int64_t i) {
        if (i <= truncSat64(accelEnd - 1))
            period -= step;
        else if (i < truncSat64(decelStart - 1))
            period = cruise;
        else
            period += step;
        period = clampPeriod(period);
    }
};

} // namespace

// Word plus a delay of one period less a microsecond.
static bool writePulse(CDax_USBControl &c, std::uint32_t word, int period) {
    return c.WriteCommand(word + static_cast<std::uint32_t>(period), 0, 0) && c.DelayCommand(period - 1) == 1;
}

int CDax_USBControl::MoveStepMotorCommand_Z(double from, double to) {
    const tagStepMotor &m = m_StepMotor[2];
    if (!usable(m, false)) return -1;
    const double c = linearPulses(m, to - from);
    if (!(c >= 0.5)) return std::isnan(c) ? -1 : 1;
    if (!pulsesFit(c)) return -1;
    const double ps = periodOf(m.startSpeed), pm = periodOf(m.maxSpeed);
    Ramp ramp(ps, pm, m.acceleration * 2000 / (ps + pm), c);
    const std::uint32_t base =
        0xD0800000u + (static_cast<std::uint32_t>(directionBit(m, to - from < 0)) << 22);
    const std::int64_t n = truncSat64(c + 0.5);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!writePulse(*this, base, truncSat(ramp.period))) return -1;
        ramp.advance(i);
    }
    return 1;
}

int CDax_USBControl::RotateStepMotorCommand_R(float angle) {
    const tagStepMotor &m = m_StepMotor[3];
    if (!usable(m, true)) return -1;
    const double c = rotaryPulses(m, angle);
    if (!(c >= 1)) return std::isnan(c) ? -1 : 1;
    if (!pulsesFit(c)) return -1;
    const double ps = periodOf(m.startSpeed), pm = periodOf(m.maxSpeed);
    const double l = static_cast<float>(m.acceleration * 2000 / (ps + pm));
    Ramp ramp(ps, pm, l, c);
    const bool negative = angle < 0;
    const std::uint32_t base = 0xD0200000u + (static_cast<std::uint32_t>(directionBit(m, negative)) << 20);
    const std::int64_t n = truncSat64(c + 0.5);
    const double turned = m.unitsPerPulse * static_cast<double>(n);
    const double angleAfter = m_dRotateAngleR + (negative ? -turned : turned);
    // The angle is read back in single precision: a turn it cannot hold is refused.
    if (!std::isfinite(static_cast<float>(angleAfter))) return -1;
    m_dRotateAngleR = angleAfter;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!writePulse(*this, base, truncSat(ramp.period))) return -1;
        ramp.advance(i);
    }
    return 1;
}

int CDax_USBControl::MoveStepMotorCommand_XY(double x0, double y0, double x1, double y1) {
    const tagStepMotor &mx = m_StepMotor[0];
    const tagStepMotor &my = m_StepMotor[1];
    if (!usable(mx, false) || !usable(my, false)) return -1;
    const double g = linearPulses(mx, x1 - x0), h = linearPulses(my, y1 - y0);
    if (std::isnan(g) || std::isnan(h) || !pulsesFit(g) || !pulsesFit(h)) return -1;
    if (g < 0.5 && h < 0.5) return 1;
    const double rs = periodOf(mx.startSpeed), rm = periodOf(mx.maxSpeed);
    const double us = periodOf(my.startSpeed), um = periodOf(my.maxSpeed);
    Ramp rampX(rs, rm, mx.acceleration * 2000 / (rs + rm), g);
    Ramp rampY(us, um, my.acceleration * 2000 / (us + um), h);
    const std::uint32_t dirs = (static_cast<std::uint32_t>(directionBit(mx, x1 - x0 < 0)) << 26) +
                               (static_cast<std::uint32_t>(directionBit(my, y1 - y0 < 0)) << 24);
    const std::uint32_t xOnly = 0xD8000000u + dirs, yOnly = 0xD2000000u + dirs, both = 0xDA000000u + dirs;
    const std::int64_t nx = truncSat64(g + 0.5), ny = truncSat64(h + 0.5);

    // One axis alone, or both in step.
    auto run = [&](std::uint32_t word, std::int64_t n, Ramp &ramp) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (!writePulse(*this, word, truncSat(ramp.period))) return -1;
            ramp.advance(i);
        }
        return 1;
    };
    if (nx == ny) return run(both, nx, rampX);
    if (nx < 1) return run(yOnly, ny, rampY);
    if (ny < 1) return run(xOnly, nx, rampX);

    // The slower axis paces the move: each of its pulses goes with one of the faster axis, and the
    // faster axis' remaining pulses are spread between them by whole-pulse counts, so none is lost.
    const bool xLeads = nx < ny;
    const std::int64_t fewer = xLeads ? nx : ny, more = xLeads ? ny : nx;
    const std::uint32_t alone = xLeads ? yOnly : xOnly;
    Ramp &ramp = xLeads ? rampX : rampY;
    for (std::int64_t i = 0; i < fewer; ++i) {
        const std::int64_t k = (i + 1) * more / fewer - i * more / fewer;
        const int period = truncSat(ramp.period);
        if (!writePulse(*this, both, period)) return -1;
        for (std::int64_t j = 1; j < k; ++j)
            if (!writePulse(*this, alone, period)) return -1;
        ramp.advance(i);
    }
    return 1;
}

int CDax_USBControl::MoveStepMotorCommand_Ramp(int axis, int directionFlag, int single, int *period,
                                               double distance) {
    if (axis < 0 || axis > 3) return -1;
    const tagStepMotor &m = m_StepMotor[axis];
    if (!usable(m, false) || !std::isfinite(distance)) return -1;
    const double product = m.factor[0] * m.factor[3] * m.factor[1] * m.factor[2];
    const double pulses = distance * product / m.unitDistance;
    if (!pulsesFit(pulses)) return -1;
    const double ps = periodOf(m.startSpeed), pm = periodOf(m.maxSpeed);
    const double k = static_cast<float>(m.acceleration * 2000 / (ps + pm));
    // The parity of direction + flag, taken bit by bit: the sum itself may leave the ints.
    const int bit = (m.direction ^ directionFlag) & 1;
    static constexpr std::uint32_t kBase[4] = {0xD8000000u, 0xD2000000u, 0xD0800000u, 0xD0200000u};
    static constexpr int kShift[4] = {26, 24, 22, 20};
    const std::uint32_t base = kBase[axis] + (static_cast<std::uint32_t>(bit) << kShift[axis]);
    const int cruise = truncSat(pm);
    if (single) return writePulse(*this, base, cruise) ? 1 : -1;
    // The dynamic axis takes this speed: one beyond the doubles would move every later point to infinity.
    const double speed =
        (directionFlag == 0 ? 1 : -1) * m.unitDistance * 1000 * m_dStepMotorListTiming / product;
    if (!std::isfinite(speed)) return -1;

    // Ramp down from the start period; without acceleration, or with a start period not above the
    // cruise period, the move runs at the cruise period from its first pulse.
    int p = cruise;
    std::int64_t count = 0;
    if (k > 0 && std::isfinite(k) && ps > pm) {
        const double dp = (ps - pm) / k;
        p = truncSat(ps + dp);
        while (p > cruise) {
            // At least one count a pulse: a step below the rounding of the period would never arrive.
            p = std::clamp(std::min(truncSat(p - dp), p - 1), cruise, truncSat(ps));
            if (!writePulse(*this, base, p)) return -1;
            ++count;
        }
        p = cruise;
    }
    for (; static_cast<double>(count) < pulses; ++count)
        if (!writePulse(*this, base, cruise)) return -1;
    if (period) *period = p;
    m_nStepMotorPeriod = p;
    m_dStepMotorSpeed = speed;
    // The closing word tells the board the axis keeps moving at this period; no delay follows it.
    return WriteCommand(base + 0x80000u + static_cast<std::uint32_t>(p), 0, 0) ? 1 : -1;
}

int CDax_USBControl::MoveStepMotorCommand_Axis(int axis, double distance) {
    if (axis < 0 || axis > 3) return -1;
    const tagStepMotor &m = m_StepMotor[axis];
    if (!usable(m, axis == 3) || !std::isfinite(distance)) return -1;
    const int p = truncSat(periodOf(m.maxSpeed));
    const double pulses = axis == 3 ? rotaryPulses(m, distance) : linearPulses(m, distance);
    if (pulses < 0.6) return 0;
    if (!pulsesFit(pulses)) return -1;
    static constexpr std::uint32_t kPositive[4] = {0xD8000000u, 0xD2000000u, 0xD0800000u, 0xD0200000u};
    static constexpr std::uint32_t kNegative[4] = {0xDC000000u, 0xD3000000u, 0xD0C00000u, 0xD0300000u};
    const std::uint32_t word = distance < 0 ? kNegative[axis] : kPositive[axis];
    const std::int64_t n = truncSat64(pulses + 0.5);
    for (std::int64_t i = 0; i < n; ++i)
        if (!writePulse(*this, word, p)) return -1;
    return 1;
}

double CDax_USBControl::GetStepMotorUnitRatio(int axis) const {
    if (axis < 0 || axis > 2) return 1;
    const tagStepMotor &m = m_StepMotor[axis];
    return m.unitDistance / (m.factor[0] * m.factor[3] * m.factor[1] * m.factor[2]);
}
