// Number formatting without printf: the same bytes as "%1.15g" / "%1.17g" in the C locale, with the
// read-back test done by from_chars (correctly rounded, like the C library's scanf).
#include "json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "json_internal.h"

namespace tarn::json {

namespace {

constexpr int kPrecision = 15;
constexpr std::uint64_t kPrecisionLimit = 1000000000000000ULL;  // 10^15

// Exact powers of ten (10^22 is the largest a double holds exactly).
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^-8 .. 10^15, the powers below 1 as their nearest doubles.
constexpr double kBounds[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,
                              1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digit field of the exact way: 16 digits with leading zeros, then '0' bytes that pad integers
// and give room for the fixed-size copies of Layout.
constexpr std::size_t kFieldSize = 48;
constexpr std::size_t kFieldDigits = 16;

// Eight digits of v (below 10^8), with leading zeros.
void WriteEight(std::uint32_t v, char *out)
{
    const std::uint32_t high = v / 10000;
    const std::uint32_t low = v % 10000;
    std::memcpy(out, kDigitPairs + (high / 100) * 2, 2);
    std::memcpy(out + 2, kDigitPairs + (high % 100) * 2, 2);
    std::memcpy(out + 4, kDigitPairs + (low / 100) * 2, 2);
    std::memcpy(out + 6, kDigitPairs + (low % 100) * 2, 2);
}

// Trailing decimal zeros of v (0 < v < 10^8).
int TrailingZeros(std::uint32_t v)
{
    int zeros = 0;
    if (v % 10000 == 0) {
        v /= 10000;
        zeros += 4;
    }
    if (v % 100 == 0) {
        v /= 100;
        zeros += 2;
    }
    return v % 10 == 0 ? zeros + 1 : zeros;
}

// Lays out `count` significant digits (at most 15, from `digits` in the field) with decimal
// exponent `exponent` the way "%.15g" does: fixed notation for exponents -4..14, otherwise
// d.ddde+XX. The copies are 16 bytes wide whatever the count; the field's '0' bytes pad integers.
std::size_t Layout(bool negative, const char *digits, int count, int exponent, char *out)
{
    char *p = out;
    *p = '-';
    p += negative ? 1 : 0;
    if (exponent < -4 || exponent >= kPrecision) {
        p[0] = digits[0];
        p[1] = '.';
        std::memcpy(p + 2, digits + 1, 16);
        p += count > 1 ? count + 1 : 1;
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) {
            *p++ = static_cast<char>('0' + magnitude / 100);
        }
        std::memcpy(p, kDigitPairs + (magnitude % 100) * 2, 2);
        p += 2;
    } else if (exponent >= 0) {
        const int whole = exponent + 1;
        std::memcpy(p, digits, 16);
        p += whole;
        if (count > whole) {
            *p++ = '.';
            std::memcpy(p, digits + whole, 16);
            p += count - whole;
        }
    } else {
        std::memcpy(p, "0.000", 5);
        p += 2 - exponent - 1;
        std::memcpy(p, digits, 16);
        p += count;
    }
    return static_cast<std::size_t>(p - out);
}

// Values in [1e-8, 1e15) whose rounding to 15 significant digits reads back as the value itself.
// For a normal double, any decimal of at most 15 significant digits that reads back exactly lies
// closer than half a 15-digit step, so it is the "%.15g" rounding; the check below proves the read
// back (both operands of the division are exact, so the quotient is the correctly rounded value).
bool FormatExact(double number, char *out, std::size_t &length)
{
    const double magnitude = std::fabs(number);
    if (!(magnitude >= 1e-8 && magnitude < 1e15)) {
        return false;
    }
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
    const auto rounded = static_cast<std::int64_t>(magnitude * kPowers[scale] + 0.5);
    constexpr auto kLimit = static_cast<std::int64_t>(kPrecisionLimit);
    if (rounded > kLimit || rounded < kLimit / 100 ||
        static_cast<double>(rounded) / kPowers[scale] != magnitude) {
        return false;
    }
    const auto high = static_cast<std::uint32_t>(rounded / 100000000);
    const auto low = static_cast<std::uint32_t>(rounded % 100000000);
    char field[kFieldSize];
    WriteEight(high, field);
    WriteEight(low, field + 8);
    std::memset(field + kFieldDigits, '0', kFieldSize - kFieldDigits);
    const int written = rounded >= kLimit ? 16 : rounded >= kLimit / 10 ? 15 : 14;
    const int zeros = low == 0 ? 8 + TrailingZeros(high) : TrailingZeros(low);
    length = Layout(number < 0, field + kFieldDigits - written, written - zeros, written - 1 - scale, out);
    return true;
}

// The read-back of a "%.15g" text as scanf gives it: out of range means infinity (too large) or zero.
double ReadBack(const char *text, const char *end, bool &ok)
{
    double value = 0.0;
    const auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        const char *exponent = std::find(text, end, 'e');
        const bool huge = exponent != end && exponent[1] == '+';
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
        ok = true;
        return text[0] == '-' ? -value : value;
    }
    ok = result.ec == std::errc() && result.ptr == end;
    return value;
}

}  // namespace

std::size_t FormatNumber(double number, char *out)
{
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
    if (FormatExact(number, out, length)) {
        return length;
    }
    char *const last = out + kNumberTextSize;
    auto written = std::to_chars(out, last, number, std::chars_format::general, kPrecision);
    bool ok = false;
    const double test = ReadBack(out, written.ptr, ok);
    if (!ok || !CompareDouble(test, number)) {
        written = std::to_chars(out, last, number, std::chars_format::general, 17);
    }
    return static_cast<std::size_t>(written.ptr - out);
}

}  // namespace tarn::json
