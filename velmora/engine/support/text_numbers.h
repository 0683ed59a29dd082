#pragma once
// Locale-independent number reading and writing for the model and export text formats.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

/// Reads a decimal number at the start of `text` the way atof does (leading blanks and '+'
/// allowed, trailing junk ignored), independent of the locale; 0 when there is no number.
double parseLeadingDouble(std::string_view text);

/// Appends `value` with `decimals` digits after the point ("%.*f" in the C locale).
void appendFixed(std::string &out, double value, int decimals);

/// Appends `value` the way "%g" does in the C locale.
void appendGeneral(std::string &out, double value);

/// Splits `line` at blanks, tabs and carriage returns.
std::vector<std::string_view> splitTokens(std::string_view line);

/// Calls `f` with each line of `text`, accepting LF and CRLF (the CR is dropped).
template <typename F> void forEachLine(std::string_view text, F &&f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        start = end + 1;
    }
}

} // namespace velmora::engine
