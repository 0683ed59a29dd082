// Number text of the printer against the printf-based reference: chosen edge values, the fuzz
// corpus's numbers and a large run of random doubles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json_reference_number.h"
#include "tarnwick/cjson.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#if defined(NDEBUG)
// Only a release build without AddressSanitizer counts as optimised, so an address-sanitized
// release build still takes the smaller sample.
constexpr bool kOptimized = !kSanitized;
#else
constexpr bool kOptimized = false;
#endif

// The full ten million in optimised builds; debug and sanitizer builds take a sample.
constexpr std::size_t kRandomCount = kOptimized ? 10000000 : 200000;

// Lets unique_ptr release a cJSON tree through cJSON_Delete, so a tree is freed on every exit from
// a test, including a failed ASSERT.
struct TreeDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

// The numbers printed as one unformatted array by the library.
std::string LibraryText(const std::vector<double> &numbers) {
    // Once added, each number node belongs to the array, so deleting the array frees them all.
    Tree array(cJSON_CreateArray());
    for (const double d : numbers) {
        cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(d));
    }
    size_t length = 0;
    char *text = cJSON_PrintUnformatted(array.get(), &length);
    // A failed print becomes a marker text that can never equal the reference, so the comparison
    // fails instead of dereferencing null; the buffer goes back through cJSON_free.
    std::string printed = text != nullptr ? std::string(text, length) : "<print failed>";
    cJSON_free(text);
    return printed;
}

// Builds the same shape the unformatted printer gives, commas and no spaces, so both texts compare
// whole: {1, 0.1} gives "[1,0.1]".
std::string ReferenceText(const std::vector<double> &numbers) {
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += i == 0 ? "" : ",";
        text += tarn::test::ReferenceNumberText(numbers[i]);
    }
    return text + "]";
}

// First number whose text differs, with both texts; empty when all agree.
std::string FirstDifference(const std::vector<double> &numbers) {
    // One whole-array comparison settles the usual all-equal case; only on a mismatch are numbers
    // printed one by one to find the first culprit.
    if (LibraryText(numbers) == ReferenceText(numbers)) {
        return std::string();
    }
    for (const double d : numbers) {
        const std::string mine = LibraryText({d});
        const std::string reference = "[" + tarn::test::ReferenceNumberText(d) + "]";
        if (mine != reference) {
            char bits[40];
            // "%a" writes the exact bits in hexadecimal floating point, so the failing double can
            // be reproduced exactly.
            std::snprintf(bits, sizeof(bits), "%a", d);
            return std::string(bits) + ": " + mine + " instead of " + reference;
        }
    }
    // Reached when every number matches alone yet the joined arrays still differ.
    return "the arrays differ but no single number does";
}

struct NumberCase {
    double value;
    const char *text;
};

class JsonNumberText : public ::testing::TestWithParam<NumberCase> {};

// The reference is checked against the table too, so the listed texts pin the reference itself as
// well as the library.
TEST_P(JsonNumberText, MatchesTheReference) {
    const NumberCase &c = GetParam();
    EXPECT_EQ(tarn::test::ReferenceNumberText(c.value), c.text);
    EXPECT_EQ(LibraryText({c.value}), std::string("[") + c.text + "]");
}

// Also the upward target for nextafter in RandomDouble.
constexpr double kMax = std::numeric_limits<double>::max();

// As with %g, exponent form starts below 1e-4 and at 1e15, with at least two exponent digits
// (1e-05, 1e+15). 1.0/3.0 at 15 digits is 0.333333333333333, about 3.1e-16 away, more than 0.333 ×
// DBL_EPSILON ≈ 7.4e-17, so 17 digits are written.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, JsonNumberText,
    ::testing::Values(
        NumberCase{0.0, "0"}, NumberCase{-0.0, "-0"}, NumberCase{1.0, "1"}, NumberCase{-42.0, "-42"},
        NumberCase{0.1, "0.1"}, NumberCase{-300.5, "-300.5"}, NumberCase{0.333333, "0.333333"},
        NumberCase{1.0 / 3.0, "0.33333333333333331"}, NumberCase{2.0 / 3.0, "0.66666666666666663"},
        NumberCase{0.0001, "0.0001"}, NumberCase{0.00001, "1e-05"}, NumberCase{1.5e-8, "1.5e-08"},
        NumberCase{2e-5, "2e-05"}, NumberCase{1.5e-5, "1.5e-05"}, NumberCase{0.0009995, "0.0009995"},
        NumberCase{123456.000001, "123456.000001"}, NumberCase{0.000123456789012345, "0.000123456789012345"},
        NumberCase{999999999999999.0, "999999999999999"}, NumberCase{1e15, "1e+15"},
        NumberCase{999999999999999.9, "1e+15"}, NumberCase{123456789012345.6, "123456789012345.59"},
        NumberCase{1e21, "1e+21"}, NumberCase{1e100, "1e+100"}, NumberCase{1.25e-100, "1.25e-100"},
        NumberCase{1000000000000005.0, "1000000000000005"},
        NumberCase{1234567890123456.5, "1234567890123456.5"},
        // Exact halves at the 17th digit round to even.
        NumberCase{1234567890123456.25, "1234567890123456.2"},
        NumberCase{1234567890123456.75, "1234567890123456.8"},
        // Within the tolerance the 15-digit text stands although it reads back a step or two away.
        NumberCase{0.30000000000000004, "0.3"}, NumberCase{100.00000000000001, "100"},
        NumberCase{9007199254740992.0, "9.00719925474099e+15"},
        NumberCase{3.141592653589793, "3.1415926535897931"},
        // Near the top the 15-digit text reads back as infinity: those keep 17 digits.
        NumberCase{kMax, "1.7976931348623157e+308"}, NumberCase{-kMax, "-1.7976931348623157e+308"},
        NumberCase{1.7976931348623155e308, "1.7976931348623155e+308"},
        NumberCase{1.7976931348623149e308, "1.7976931348623149e+308"},
        NumberCase{DBL_MIN, "2.2250738585072014e-308"},
        NumberCase{4.9406564584124654e-324, "4.94065645841247e-324"},
        NumberCase{1e-320, "9.99988867182683e-321"}, NumberCase{-2.5e-310, "-2.50000000000002e-310"},
        NumberCase{std::numeric_limits<double>::infinity(), "null"},
        NumberCase{-std::numeric_limits<double>::infinity(), "null"},
        NumberCase{std::numeric_limits<double>::quiet_NaN(), "null"}));

// Gathers numbers at every depth with an explicit stack: each popped node is followed along its
// next siblings and each sibling's child list is pushed; a file that fails to parse yields a null
// tree and adds nothing.
TEST(JsonNumberText, CorpusNumbersMatchTheReference) {
    std::vector<double> numbers;
    for (const auto &entry : std::filesystem::directory_iterator(JSON_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Tree tree(cJSON_ParseWithLength(bytes.data(), bytes.size()));
        std::vector<const cJSON *> open = {tree.get()};
        while (!open.empty()) {
            const cJSON *node = open.back();
            open.pop_back();
            for (; node != nullptr; node = node->next) {
                if (cJSON_IsNumber(node)) {
                    numbers.push_back(node->valuedouble);
                }
                // Children are pushed even when null; a null entry pops and its loop runs zero
                // times.
                open.push_back(node->child);
            }
        }
    }
    // Keeps an empty or unreadable corpus directory from passing with nothing compared.
    EXPECT_FALSE(numbers.empty());
    EXPECT_EQ(FirstDifference(numbers), "");
}

// Doubles of several kinds: any bit pattern, short decimals, integers, values next to powers of
// ten and halves at the last digits.
double RandomDouble(std::mt19937_64 &random, std::size_t kind) {
    // kind is the running index, so the six kinds take turns and each chunk gets an even share.
    switch (kind % 6) {
    case 0: {
        double d = 0.0;
        const std::uint64_t bits = random();
        std::memcpy(&d, &bits, sizeof(d));
        // Random bits can be infinity or NaN; those turn into 1/(bits|1), a small finite value,
        // the |1 keeping the divisor nonzero.
        return std::isfinite(d) ? d : 1.0 / static_cast<double>(bits | 1);
    }
    case 1: {
        // Up to eight digits scaled by 10^-20 to 10^19 with a random sign: short decimals like
        // 1234.5678.
        const auto digits = static_cast<double>(random() % 100000000);
        const int exponent = static_cast<int>(random() % 40) - 20;
        return (random() & 1 ? -1.0 : 1.0) * digits * std::pow(10.0, exponent);
    }
    case 2:
        // Shifting a random 64-bit integer right by 0 to 63 bits spreads whole numbers over every
        // magnitude, with both signs.
        return static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64));
    case 3: {
        const int exponent = static_cast<int>(random() % 640) - 320;
        const double power = std::pow(10.0, exponent);
        // Between zero and four steps of one representable double, toward zero for a negative
        // count and upward for a positive one.
        const int steps = static_cast<int>(random() % 9) - 4;
        double d = power;
        for (int i = 0; i < std::abs(steps); ++i) {
            d = std::nextafter(d, steps < 0 ? 0.0 : kMax);
        }
        return d;
    }
    case 4: {
        const double whole = static_cast<double>(random() % 9000000000000000ULL);
        // A whole number plus one half, divided by a random power of two, puts halves at the last
        // binary digits.
        return std::ldexp(whole + 0.5, -static_cast<int>(random() % 60));
    }
    default: {
        std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
        return uniform(random);
    }
    }
}

TEST(JsonNumberText, RandomDoublesMatchTheReference) {
    // A fixed seed makes each run draw the same sequence, so a failure reported "after N numbers"
    // reproduces.
    std::mt19937_64 random(20261214);
    constexpr std::size_t kChunk = 10000;
    // One vector of kChunk is reused; both kRandomCount values are multiples of 10000, so each
    // chunk is full.
    std::vector<double> numbers(kChunk);
    for (std::size_t done = 0; done < kRandomCount; done += kChunk) {
        for (std::size_t i = 0; i < kChunk; ++i) {
            numbers[i] = RandomDouble(random, done + i);
        }
        const std::string difference = FirstDifference(numbers);
        // ASSERT ends the test at the first failing chunk rather than reporting every later one.
        ASSERT_EQ(difference, "") << "after " << done << " numbers";
    }
}

} // namespace
