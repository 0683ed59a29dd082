// Small numeric helpers of the list writers.
#pragma once

#include "korvane/board/saturate.h"

#include <cmath>
#include <cstdint>

namespace korvane::list {

inline std::int32_t truncSat(double v) {
    return korvane::truncSat<std::int32_t>(v);
}

inline std::int64_t truncSat64(double v) {
    return korvane::truncSat<std::int64_t>(v);
}

/// A step-motor pulse period in microseconds, kept within 4..0xFFFF (NaN: the slowest).
inline double clampPeriod(double p) {
    if (std::isnan(p) || p > 65535.0) return 65535.0;
    return p < 4.0 ? 4.0 : p;
}

/// Period of a speed in pulses per second, clamped.
inline double periodOf(double speed) {
    return clampPeriod(1e6 / speed);
}

/// Most pulses of one step-motor move, and most delay words of one wait, that a job holds: an
/// axis's position counter on the board is a signed 32-bit count. Larger ones are refused.
constexpr double kMaxListRepeats = 2147483647.0;

/// Most steps of one segment, and entries of one corner dwell: the stream of one pass holds no more.
inline int stepLimit(int protocol) {
    return protocol == 4 ? 1600000 : 100000;
}

/// The delay count field of a delay word is bits 0-26; longer delays take several words.
constexpr std::int64_t kMaxDelayPerWord = 0x7FFFFFF;

/// A pulse count a move may write (NaN: no).
inline bool pulsesFit(double pulses) {
    return pulses + 0.5 <= kMaxListRepeats;
}

/// A delay in microseconds whose words a job holds (NaN: no).
inline bool delayFits(double microseconds) {
    return microseconds / static_cast<double>(kMaxDelayPerWord) <= kMaxListRepeats;
}

/// The first `count` values are all finite (a null array has none to check).
inline bool allFinite(const double *v, int count) {
    if (!v) return true;
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

/// A point the pipeline can place: no coordinate NaN or infinite.
template <typename Point> bool finitePoint(const Point &p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;

/// Direction of (dx, dy) in 0..2pi; 0 for a vector shorter than 1e-8.
inline double direction(double dx, double dy) {
    const double l = std::sqrt(dx * dx + dy * dy);
    if (l < 1e-8) return 0;
    const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, dx / l)));
    return dy / l >= 0 ? a : kTwoPi - a;
}

/// Angle at corner c between the legs towards a and b: pi is a straight line, 0 a full reversal.
inline double cornerAngle(double ax, double ay, double cx, double cy, double bx, double by) {
    double angle = std::fabs(direction(bx - cx, by - cy) - direction(ax - cx, ay - cy));
    if (angle > kPi) angle = kTwoPi - angle;
    return angle;
}

} // namespace korvane::list
