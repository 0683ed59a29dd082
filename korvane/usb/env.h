// Reading the library's environment variables (locale-independent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::env {

std::optional<std::string> text(const char *name);
/// Decimal or 0x-prefixed hexadecimal number.
std::optional<double> parseNumber(const std::string &s);
double number(const char *name, double fallback);
std::vector<std::string> split(const std::string &s, char separator);
/// Comma-separated entries of a variable, empty entries dropped.
std::vector<std::string> list(const char *name);
/// Pairs of hex digits ("010201E240"); empty on any other character.
std::vector<std::uint8_t> hexBytes(const std::string &s);

} // namespace korvane::env
