// Number reading, writing and token splitting for model and export text, locale-free.
#include "engine/support/text_numbers.h"

#include <charconv>
#include <cmath>

namespace velmora::engine {

namespace {

// Out of double's range: a magnitude below 1 went to zero (underflow), anything else to
// infinity, as strtod gives them. long double's wider range tells the two apart; beyond even
// that, the sign of the exponent does.
double outOfRange(std::string_view number) {
    const bool negative = !number.empty() && number.front() == '-';
    long double wide = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), wide);
    bool underflow = false;
    if (ec == std::errc()) {
        underflow = std::fabs(wide) < 1.0L;
    } else {
        const std::size_t e = number.find_first_of("eE");
        underflow = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    }
    if (underflow) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
}

} // namespace

double parseLeadingDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    const char *start = text.data() + i;
    const auto [ptr, ec] = std::from_chars(start, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return outOfRange(std::string_view(start, static_cast<std::size_t>(ptr - start)));
    return ec == std::errc() ? value : 0.0;
}

void appendFixed(std::string &out, double value, int decimals) {
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, r.ptr);
}

void appendGeneral(std::string &out, double value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, r.ptr);
}

std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

} // namespace velmora::engine
