// Number formatting without printf: the same bytes as "%1.15g" / "%1.17g" in the C locale, with the
// read-back test done by from_chars (correctly rounded, like the C library's scanf).
#include "json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "json_internal.h"

namespace tarn::json {

namespace {

constexpr int kPrecision = 15;
constexpr std::uint64_t kPrecisionLimit = 1000000000000000ULL;  // 10^15

// Exact powers of ten (10^22 is the largest a double holds exactly).
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^-8 .. 10^14: the decimal exponents the exact way covers.
constexpr double kBounds[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2, 1e3,
                              1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of n (n < 10^17) at the end of out[0..count); returns count.
int WriteDigits(std::uint64_t n, char *out)
{
    char scratch[20];
    char *end = scratch + sizeof(scratch);
    char *p = end;
    while (n >= 100) {
        const unsigned pair = static_cast<unsigned>(n % 100) * 2;
        n /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (n >= 10) {
        const unsigned pair = static_cast<unsigned>(n) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + n);
    }
    const int count = static_cast<int>(end - p);
    std::memcpy(out, p, static_cast<std::size_t>(count));
    return count;
}

// Lays out `count` significant digits (no trailing zero) with decimal exponent `exponent` the way
// "%.15g" does: fixed notation for exponents -4..14, otherwise d.ddde+XX.
std::size_t Layout(bool negative, const char *digits, int count, int exponent, char *out)
{
    char *p = out;
    if (negative) {
        *p++ = '-';
    }
    if (exponent < -4 || exponent >= kPrecision) {
        *p++ = digits[0];
        if (count > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
            p += count - 1;
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) {
            *p++ = static_cast<char>('0' + magnitude / 100);
        }
        *p++ = kDigitPairs[(magnitude % 100) * 2];
        *p++ = kDigitPairs[(magnitude % 100) * 2 + 1];
    } else if (exponent >= 0) {
        const int whole = exponent + 1;
        if (count <= whole) {
            std::memcpy(p, digits, static_cast<std::size_t>(count));
            std::memset(p + count, '0', static_cast<std::size_t>(whole - count));
            p += whole;
        } else {
            std::memcpy(p, digits, static_cast<std::size_t>(whole));
            p += whole;
            *p++ = '.';
            std::memcpy(p, digits + whole, static_cast<std::size_t>(count - whole));
            p += count - whole;
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<std::size_t>(-exponent - 1));
        p += -exponent - 1;
        std::memcpy(p, digits, static_cast<std::size_t>(count));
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
    // 10^e <= magnitude < 10^(e+1); the powers below 1 are inexact, and a miss at a boundary only
    // sends the value the slow way.
    const int e = static_cast<int>(std::upper_bound(std::begin(kBounds), std::end(kBounds), magnitude) -
                                   std::begin(kBounds)) -
                  9;
    const int scale = kPrecision - 1 - e;
    const double scaled = magnitude * kPowers[scale];
    const auto rounded = static_cast<std::uint64_t>(scaled + 0.5);
    if (rounded > kPrecisionLimit || static_cast<double>(rounded) / kPowers[scale] != magnitude) {
        return false;
    }
    char digits[20];
    const int written = WriteDigits(rounded, digits);
    int count = written;
    while (count > 1 && digits[count - 1] == '0') {
        --count;
    }
    length = Layout(number < 0, digits, count, written - 1 - scale, out);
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
