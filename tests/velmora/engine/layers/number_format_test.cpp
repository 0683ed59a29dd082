// The number formatter against the one it replaced, kept here as the reference: whole parts of
// every length, both signs, the rounding edges of the last decimal, and random values over every
// magnitude that can be written. The image generator's gray tables against its gray values.
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/layers/gcode_layer_writer.h"
#include "engine/layers/gray_layer_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace velmora::engine;

namespace {

std::string referenceFixed6(double value) {
    char dest[64];
    double scaled = value * 1000000.0;
    scaled = value >= 0 ? scaled + 0.5 : scaled - 0.5;
    if (std::isnan(scaled)) scaled = 0;
    scaled = std::clamp(scaled, -9.2e18, 9.2e18);
    auto a = static_cast<std::int64_t>(scaled);
    char *p = dest;
    if (a < 0) {
        *p++ = '-';
        a = -a;
    }
    p = std::to_chars(p, p + 20, a / 1000000).ptr;
    *p++ = '.';
    const std::int64_t frac = a % 1000000;
    for (std::int64_t d :
         {frac / 100000, frac / 10000 % 10, frac / 1000 % 10, frac / 100 % 10, frac / 10 % 10, frac % 10})
        *p++ = static_cast<char>('0' + d);
    return std::string(dest, p);
}

std::string fixed6(double value) {
    char dest[kMaxFixed6 + 8];
    const int n = formatFixed6(dest, value);
    EXPECT_LE(static_cast<std::size_t>(n), kMaxFixed6);
    return std::string(dest, static_cast<std::size_t>(n));
}

} // namespace

TEST(FormatFixed6, SameTextAsTheReferenceForEveryWholePartLength) {
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int> micro(0, 999999);
    // Every whole part up to 100000 (the table's one, two and three digits and the longer ones),
    // each with a random fraction and with the halfway values around it, both signs.
    for (int whole = 0; whole <= 100000; ++whole) {
        const double base = whole + micro(rng) * 1e-6;
        for (double v : {base, base + 0.5e-6, base - 0.5e-6, std::nextafter(base + 0.5e-6, 0.0),
                         std::nextafter(base + 0.5e-6, 1e300)}) {
            ASSERT_EQ(fixed6(v), referenceFixed6(v)) << v;
            ASSERT_EQ(fixed6(-v), referenceFixed6(-v)) << -v;
        }
    }
    // Every micro step of the first unit, where a sign may disappear.
    for (int k = -2000000; k <= 2000000; ++k) {
        const double v = k * 0.5e-6;
        ASSERT_EQ(fixed6(v), referenceFixed6(v)) << v;
    }
}

TEST(FormatFixed6, SameTextAsTheReferenceForRandomValues) {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> exponent(-9, 19);
    for (int i = 0; i < 2000000; ++i) {
        const double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? -1 : 1);
        ASSERT_EQ(fixed6(v), referenceFixed6(v)) << v;
    }
    const double specials[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               9.2e12,
                               -9.2e12,
                               9223372036854.775807};
    for (double v : specials)
        EXPECT_EQ(fixed6(v), referenceFixed6(v)) << v;
}

TEST(ImageGrayTables, SameBinAndStepAsImageGrayForEveryColour) {
    // Every colour; the sanitizer builds, tens of times slower, take every seventh.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::uint32_t kStride = 7;
#else
    constexpr std::uint32_t kStride = 1;
#endif
    for (bool invert : {false, true}) {
        const ImageGrayTables tables(invert);
        for (std::uint32_t rgb = 0; rgb < (1u << 24); rgb += kStride) {
            const QRgb p = 0xff000000u | rgb;
            const int bin = histogramBin(ImageGray::histogram(p, invert));
            const int step = grayStep(ImageGray::point255(p, invert));
            // The scan keeps a picture's steps in bytes.
            if (tables.histogramBin(p) != bin || tables.grayStep(p) != step || step > 255) {
                ADD_FAILURE() << std::hex << rgb << " invert " << invert;
                return;
            }
        }
    }
}
