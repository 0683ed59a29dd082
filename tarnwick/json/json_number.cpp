// Number formatting without printf: the same bytes as "%1.15g" / "%1.17g" in the C locale, with the
// read-back test done by from_chars (correctly rounded, like the C library's scanf).
#include "json_number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json_internal.h"

namespace tarn::json {

namespace {

constexpr int kPrecision = 15;

// Exact powers of ten (10^22 is the largest a double holds exactly).
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^-8 .. 10^15, the powers below 1 as their nearest doubles.
constexpr double kBounds[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,
                              1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// 10^0 .. 10^19, every power of ten a 64-bit value holds.
constexpr std::uint64_t kIntegerPowers[] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL,
                                            10000000000000ULL,
                                            100000000000000ULL,
                                            1000000000000000ULL,
                                            10000000000000000ULL,
                                            100000000000000000ULL,
                                            1000000000000000000ULL,
                                            10000000000000000000ULL};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v (v < 10^16): from its bit length, which leaves two candidates.
int DigitCount(std::uint64_t v) {
    v |= 1;
    const int estimate = ((64 - std::countl_zero(v)) * 1233) >> 12;
    return estimate + (v >= kIntegerPowers[estimate] ? 1 : 0);
}

// The `count` lowest decimal digits of v, zero-padded, into out[0..count).
[[gnu::always_inline]] inline void WriteShortDigits(std::uint32_t v, int count, char *out) {
    char *p = out + count;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, kDigitPairs + (v % 100) * 2, 2);
        v /= 100;
    }
    if (p != out) {
        *--p = static_cast<char>('0' + v % 10);
    }
}

// The `count` lowest decimal digits of v (v < 10^16), zero-padded, into out[0..count); two
// independent halves of 32-bit work.
[[gnu::always_inline]] inline void WriteDigits(std::uint64_t v, int count, char *out) {
    if (count > 8) {
        WriteShortDigits(static_cast<std::uint32_t>(v % 100000000), 8, out + count - 8);
        v /= 100000000;
        count -= 8;
    }
    WriteShortDigits(static_cast<std::uint32_t>(v), count, out);
}

// Drops the trailing decimal zeros of v (0 < v <= 10^15); returns how many there were.
int StripZeros(std::uint64_t &v) {
    int zeros = 0;
    if (v % 100000000 == 0) {
        v /= 100000000;
        zeros += 8;
    }
    if (v % 10000 == 0) {
        v /= 10000;
        zeros += 4;
    }
    if (v % 100 == 0) {
        v /= 100;
        zeros += 2;
    }
    if (v % 10 == 0) {
        v /= 10;
        zeros += 1;
    }
    return zeros;
}

// d.ddde-0X: `count` significant digits of `digits`, exponents -5 .. -8.
[[gnu::always_inline]] inline char *WriteSmallExponential(std::uint64_t digits, int count, int exponent,
                                                          char *p) {
    WriteDigits(digits, count, p + 1);
    p[0] = p[1];
    p[1] = '.';
    p += count > 1 ? count + 1 : 1;
    std::memcpy(p, "e-0", 3);
    p[3] = static_cast<char>('0' - exponent);
    return p + 4;
}

// whole.decimals, the decimals (not 0, below 10^15) given to `places` places and written without
// trailing zeros.
[[gnu::always_inline]] inline char *WriteFixed(std::uint64_t whole, std::uint64_t decimals, int places,
                                               char *p) {
    const int wholeCount = DigitCount(whole);
    WriteDigits(whole, wholeCount, p);
    p += wholeCount;
    *p++ = '.';
    if (places == 6) {
        // The six-place way's decimals as three independent pairs.
        const auto six = static_cast<std::uint32_t>(decimals);
        std::memcpy(p, kDigitPairs + (six / 10000) * 2, 2);
        std::memcpy(p + 2, kDigitPairs + (six / 100 % 100) * 2, 2);
        std::memcpy(p + 4, kDigitPairs + (six % 100) * 2, 2);
    } else {
        WriteDigits(decimals, places, p);
    }
    p += places;
    while (p[-1] == '0') {
        --p;
    }
    return p;
}

// Values in [1e-8, 1e15) whose rounding to 15 significant digits reads back as the value itself
// are written here the way "%.15g" does. Every integer there prints whole. For any other normal
// double, a decimal of at most 15 significant digits that reads back exactly lies closer to it than
// half a 15-digit step, so it is the "%.15g" rounding; the divisions below prove the read-back
// (both operands are exact, so the quotient is the correctly rounded value of the decimal). Such a
// decimal also has the value's own integer part, since an integer between them would read back as
// the value too.

// The sign, then either the integer or the value to six decimal places; false when neither holds.
bool FormatShort(double number, char *out, std::size_t &length) {
    const double magnitude = std::fabs(number);
    if (!(magnitude >= 1e-8 && magnitude < 1e15)) {
        return false;
    }
    char *p = out;
    *p = '-';
    p += number < 0 ? 1 : 0;
    const auto whole = static_cast<std::int64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) {
        const int count = DigitCount(static_cast<std::uint64_t>(whole));
        WriteDigits(static_cast<std::uint64_t>(whole), count, p);
        length = static_cast<std::size_t>(p + count - out);
        return true;
    }
    if (magnitude >= 1e9) {
        return false;
    }
    const auto micros = static_cast<std::uint64_t>(static_cast<std::int64_t>(magnitude * 1e6 + 0.5));
    const std::uint64_t decimals = micros % 1000000;
    if (decimals == 0 || static_cast<double>(static_cast<std::int64_t>(micros)) / 1e6 != magnitude) {
        return false;
    }
    if (micros < 100) {
        // 1e-06 .. 9.9e-05
        const bool tens = micros >= 10;
        const bool tensOnly = tens && micros % 10 == 0;
        p = WriteSmallExponential(tensOnly ? micros / 10 : micros, tens && !tensOnly ? 2 : 1, tens ? -5 : -6,
                                  p);
    } else {
        p = WriteFixed(micros / 1000000, decimals, 6, p);
    }
    length = static_cast<std::size_t>(p - out);
    return true;
}

// Fifteen significant digits, for the values of that range with more than six decimals.
[[gnu::noinline]] bool FormatFifteen(double number, char *out, std::size_t &length) {
    const double magnitude = std::fabs(number);
    if (!(magnitude >= 1e-8 && magnitude < 1e15)) {
        return false;
    }
    char *p = out;
    *p = '-';
    p += number < 0 ? 1 : 0;
    // 10^e <= magnitude < 10^(e+1): floor(log10(2^binary)) is e or e - 1. Near the inexact powers
    // below 1 e may come out one off; that only changes the digit count, which is checked.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int binary = static_cast<int>(bits >> 52) - 1023;
    int e = (binary * 78913) >> 18;
    if (magnitude >= kBounds[e + 9]) {
        ++e;
    }
    const int scale = kPrecision - 1 - e;
    const auto scaled = static_cast<std::int64_t>(magnitude * kPowers[scale] + 0.5);
    const auto rounded = static_cast<std::uint64_t>(scaled);
    if (rounded > kIntegerPowers[kPrecision] || rounded < kIntegerPowers[kPrecision - 2] ||
        static_cast<double>(scaled) / kPowers[scale] != magnitude) {
        return false;
    }
    const int digitCount = rounded >= kIntegerPowers[kPrecision]       ? 16
                           : rounded >= kIntegerPowers[kPrecision - 1] ? 15
                                                                       : 14;
    const int exponent = digitCount - 1 - scale;
    if (exponent < -4) {
        std::uint64_t digits = rounded;
        const int count = digitCount - StripZeros(digits);
        p = WriteSmallExponential(digits, count, exponent, p);
    } else {
        // Fixed notation means an exponent of -4 or more, so scale is at most 19 here.
        const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(magnitude));
        const std::uint64_t wholeScaled = whole * kIntegerPowers[scale];
        if (rounded <= wholeScaled) {
            return false;
        }
        p = WriteFixed(whole, rounded - wholeScaled, scale, p);
    }
    length = static_cast<std::size_t>(p - out);
    return true;
}

} // namespace

std::size_t FormatNumber(double number, char *out) {
    if (!std::isfinite(number)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    if (number == 0.0) {
        if (std::signbit(number)) {
            std::memcpy(out, "-0", 2);
            return 2;
        }
        out[0] = '0';
        return 1;
    }
    std::size_t length = 0;
    if (FormatShort(number, out, length) || FormatFifteen(number, out, length)) {
        return length;
    }
    char *const last = out + kNumberTextSize;
    auto written = std::to_chars(out, last, number, std::chars_format::general, kPrecision);
    // A 15-digit text that reads back out of range (infinity, at the very top) fails the test.
    double test = 0.0;
    const auto readBack = std::from_chars(out, written.ptr, test);
    if (readBack.ec != std::errc() || !CompareDouble(test, number)) {
        written = std::to_chars(out, last, number, std::chars_format::general, 17);
    }
    return static_cast<std::size_t>(written.ptr - out);
}

} // namespace tarn::json
