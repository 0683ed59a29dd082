// Small numeric helpers of the list writers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::list {

/// trunc(v) as a 32-bit integer, saturating; NaN gives 0.
inline std::int32_t truncSat(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

/// trunc(v) as a 64-bit integer, saturating; NaN gives 0.
inline std::int64_t truncSat64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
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
