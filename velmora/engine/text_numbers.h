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

/// Splits a whole text file into lines, accepting LF and CRLF (the CR is dropped).
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace velmora::engine
