// Conversions of computed doubles to board integers.
#pragma once

#include "korvane/board/saturate.h"

#include <cstdint>

namespace korvane {

/// Cuts towards zero to a 32-bit integer; values beyond the range saturate and NaN gives 0
/// (a plain cast of those is undefined).
inline std::int32_t truncToInt32(double v) {
    return truncSat<std::int32_t>(v);
}

/// Rounds half away from zero, saturating like truncToInt32.
inline std::int32_t roundHalfAwayToInt32(double v) {
    if (v > 0) return truncToInt32(v + 0.5);
    if (v < 0) return truncToInt32(v - 0.5);
    return 0;
}

} // namespace korvane
