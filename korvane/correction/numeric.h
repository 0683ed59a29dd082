// Conversions of computed doubles to board integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane {

/// Cuts towards zero to a 32-bit integer; values beyond the range saturate and NaN gives 0
/// (a plain cast of those is undefined).
inline std::int32_t truncToInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

/// Rounds half away from zero, saturating like truncToInt32.
inline std::int32_t roundHalfAwayToInt32(double v)
{
    if (v > 0)
        return truncToInt32(v + 0.5);
    if (v < 0)
        return truncToInt32(v - 0.5);
    return 0;
}

} // namespace korvane
