#pragma once
// Motion-line text: "G0<digit> X.. Y.. Z..", its numbers rounded to six decimals, locale-free.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::engine {

/// Longest motion line formatMove can produce (three numbers of up to 21 characters each).
inline constexpr std::size_t kMaxMoveLine = 96;

/// Longest number formatFixed6 can produce.
inline constexpr std::size_t kMaxFixed6 = 21;

/// Writes value rounded half away from zero to six decimals ("-12.345679"); returns the length.
/// Locale-free; never writes "-" for a value that rounds to zero.
inline int formatFixed6(char *dest, double value);

/// Writes one motion line "G0<digit> X.. Y.. Z..\n"; returns its length (at most kMaxMoveLine).
int formatMove(char *dest, int digit, double x, double y, double z);

namespace detail {

// "000" .. "999", built at compile time.
inline constexpr auto kThreeDigits = [] {
    std::array<std::array<char, 3>, 1000> table{};
    for (int i = 0; i < 1000; ++i) {
        table[static_cast<std::size_t>(i)] = {static_cast<char>('0' + i / 100),
                                              static_cast<char>('0' + i / 10 % 10),
                                              static_cast<char>('0' + i % 10)};
    }
    return table;
}();

inline char *putThree(char *dest, std::uint64_t value) {
    std::memcpy(dest, kThreeDigits[static_cast<std::size_t>(value)].data(), 3);
    return dest + 3;
}

} // namespace detail

// Inline: the layer scan formats tens of millions of numbers per run.
inline int formatFixed6(char *dest, double value) {
    double scaled = value * 1000000.0;
    scaled = value >= 0 ? scaled + 0.5 : scaled - 0.5;
    // Coordinates never come near these; keep the cast defined for anything that does.
    if (std::isnan(scaled)) scaled = 0;
    scaled = std::clamp(scaled, -9.2e18, 9.2e18);
    const auto a = static_cast<std::int64_t>(scaled);
    char *p = dest;
    if (a < 0) *p++ = '-';
    const std::uint64_t magnitude = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    const std::uint64_t whole = magnitude / 1000000;
    const std::uint64_t frac = magnitude % 1000000;
    // Whole parts below 1000, nearly all coordinates, come from the table without leading zeros.
    if (whole < 1000) {
        const char *digits = detail::kThreeDigits[static_cast<std::size_t>(whole)].data();
        const std::size_t skip = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
        std::memcpy(p, digits + skip, 3 - skip);
        p += 3 - skip;
    } else {
        p = std::to_chars(p, p + 20, whole).ptr;
    }
    *p++ = '.';
    p = detail::putThree(p, frac / 1000);
    p = detail::putThree(p, frac % 1000);
    return static_cast<int>(p - dest);
}

} // namespace velmora::engine
