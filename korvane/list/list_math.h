// Small numeric helpers of the list writers.
#pragma once

#include "korvane/board/saturate.h"

#include <cmath>
#include <cstdint>

namespace korvane::list {

inline std::int32_t truncSat(double v)
{
    return korvane::truncSat<std::int32_t>(v);
}

inline std::int64_t truncSat64(double v)
{
    return korvane::truncSat<std::int64_t>(v);
}

/// A step-motor pulse period in microseconds, kept within 4..0xFFFF (NaN: the slowest).
inline double clampPeriod(double p)
{
    if (std::isnan(p) || p > 65535.0)
        return 65535.0;
    return p < 4.0 ? 4.0 : p;
}

/// Period of a speed in pulses per second, clamped.
inline double periodOf(double speed)
{
    return clampPeriod(1e6 / speed);
}

constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;

/// Direction of (dx, dy) in 0..2pi; 0 for a vector shorter than 1e-8.
inline double direction(double dx, double dy)
{
    const double l = std::sqrt(dx * dx + dy * dy);
    if (l < 1e-8)
        return 0;
    const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, dx / l)));
    return dy / l >= 0 ? a : kTwoPi - a;
}

/// Angle at corner c between the legs towards a and b: pi is a straight line, 0 a full reversal.
inline double cornerAngle(double ax, double ay, double cx, double cy, double bx, double by)
{
    double angle = std::fabs(direction(bx - cx, by - cy) - direction(ax - cx, ay - cy));
    if (angle > kPi)
        angle = kTwoPi - angle;
    return angle;
}

} // namespace korvane::list
