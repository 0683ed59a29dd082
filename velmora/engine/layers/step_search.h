#pragma once
// Step search along a line: the next point whose gray step leaves a level's step range,
// sixteen steps at a time with SSE2.

#include "engine/layers/gray_levels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace velmora::engine::detail {

/// nextChange for formatLine that asks levelAt point by point.
template <class LevelAt> auto scanForChange(std::size_t n, LevelAt levelAt) {
    return [n, levelAt](std::size_t k, std::uint32_t level) {
        while (k < n && levelAt(k) == level)
            ++k;
        return k;
    };
}

#ifdef __SSE2__
/// Tests sixteen steps at once against a level's step range: s - first, less width with
/// saturation, is zero inside the range.
struct StepRangeTest16 {
    __m128i first;
    __m128i width;
    StepRangeTest16(std::uint8_t first8, std::uint8_t width8)
        : first(_mm_set1_epi8(static_cast<char>(first8))), width(_mm_set1_epi8(static_cast<char>(width8))) {}
    /// Bit j set where steps[j] lies outside the range.
    unsigned outside(const std::uint8_t *steps) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(steps));
        const __m128i over = _mm_subs_epu8(_mm_sub_epi8(v, first), width);
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()))) & 0xffffu;
    }
};
#endif

/// The first index in from..n-1 whose step lies outside the level's step range, or n.
inline std::size_t firstOutside(const std::uint8_t *steps, std::size_t from, std::size_t n,
                                GroupLevels::StepRange range) {
    if (range.first > 255) // no step of the line has this level
        return from;
    const auto first8 = static_cast<std::uint8_t>(range.first),
               width8 = static_cast<std::uint8_t>(range.width);
    std::size_t i = from;
#ifdef __SSE2__
    const StepRangeTest16 test(first8, width8);
    for (; i + 16 <= n; i += 16) {
        if (const unsigned outside = test.outside(steps + i))
            return i + static_cast<std::size_t>(__builtin_ctz(outside));
    }
#endif
    for (; i < n; ++i) {
        if (static_cast<std::uint8_t>(steps[i] - first8) > width8) return i;
    }
    return n;
}

/// The last index in 0..from whose step lies outside the level's step range, or -1.
inline std::ptrdiff_t lastOutside(const std::uint8_t *steps, std::ptrdiff_t from,
                                  GroupLevels::StepRange range) {
    if (range.first > 255) return from;
    const auto first8 = static_cast<std::uint8_t>(range.first),
               width8 = static_cast<std::uint8_t>(range.width);
    std::ptrdiff_t i = from;
#ifdef __SSE2__
    const StepRangeTest16 test(first8, width8);
    for (; i >= 15; i -= 16) {
        if (const unsigned outside = test.outside(steps + i - 15))
            return i - 15 + (31 - __builtin_clz(outside));
    }
#endif
    for (; i >= 0; --i) {
        if (static_cast<std::uint8_t>(steps[i] - first8) > width8) return i;
    }
    return -1;
}

} // namespace velmora::engine::detail
