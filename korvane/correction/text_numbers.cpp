// atoi/atof-like number reading and fixed formatting, in any locale.
#include "korvane/correction/text_numbers.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace korvane::correction {

namespace {

std::string_view skipBlanks(std::string_view t) {
    std::size_t i = 0;
    // These are the characters C's isspace takes in the C locale.
    while (i < t.size() &&
           (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v'))
        ++i;
    return t.substr(i);
}

} // namespace

int leadingInt(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Clamping the magnitude at INT_MAX + 1 stops the long long overflowing on long digit
        // runs, yet "-2147483648" still gives INT_MIN.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    // "99999999999" gives INT_MAX, and "-99999999999" gives -(INT_MAX + 1), which is INT_MIN.
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

double leadingDouble(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars would take a second '-' itself, so "--3" would come out as 3. A second sign after
    // the first is therefore no number, as with atof.
    if (text.empty() || text[0] == '-' || text[0] == '+') return 0.0;
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Like strtod: overflow gives infinity, underflow zero.
        bool big = true;
        // On a range error r.ptr lies past the matched text, and the exponent's sign decides the
        // result: "1e400" gives HUGE_VAL and "1e-400" gives 0.
        for (const char *p = text.data(); p < r.ptr; ++p)
            if (*p == 'e' || *p == 'E') {
                big = !(p + 1 < r.ptr && p[1] == '-');
                break;
            }
        v = big ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        v = 0;
    }
    return negative ? -v : v;
}

std::string_view formatFixed(double value, int decimals, char (&buffer)[400]) {
    // In fixed form the largest double has 309 integer digits. With a sign, a point and six
    // decimals it still fits the 400 bytes.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

} // namespace korvane::correction
