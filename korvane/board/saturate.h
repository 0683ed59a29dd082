// Conversions of doubles to integers that cannot overflow: out-of-range values saturate, NaN gives 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace korvane {

/// The integer part of `v` (toward zero), saturated to the range of T.
template <typename T> T truncSat(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

/// Every value is a number, neither NaN nor infinite: what a setter may store.
inline bool finiteValues(std::initializer_list<double> values) {
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace korvane
