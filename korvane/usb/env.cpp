// The library's environment variables: text, numbers, lists and hex bytes.
#include "korvane/usb/env.h"

#include <charconv>
#include <cstdlib>

namespace korvane::env {

std::optional<std::string> text(const char *name) {
    const char *value = std::getenv(name);
    // Unset and empty variables both count as absent, so number and list then use their fallback.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<double> parseNumber(const std::string &s) {
    const char *first = s.data();
    const char *last = s.data() + s.size();
    // Hex needs the 0x prefix plus at least one digit; in both branches from_chars is
    // locale-independent and must consume the whole string, so "12ms" yields nothing.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        unsigned long long v = 0;
        const auto r = std::from_chars(first + 2, last, v, 16);
        if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
        return static_cast<double>(v);
    }
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
    return v;
}

double number(const char *name, double fallback) {
    const auto t = text(name);
    if (!t) return fallback;
    return parseNumber(*t).value_or(fallback);
}

std::vector<std::string> split(const std::string &s, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs while start <= size so that a piece after the last separator is still read;
    // empty pieces are dropped, so "a,,b," gives ["a", "b"].
    while (start <= s.size()) {
        const auto end = s.find(separator, start);
        const auto piece = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) out.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> list(const char *name) {
    const auto t = text(name);
    return t ? split(*t, ',') : std::vector<std::string>{};
}

std::vector<std::uint8_t> hexBytes(const std::string &s) {
    std::vector<std::uint8_t> out;
    // Odd lengths are rejected before parsing, so each step reads exactly two characters; "0A1"
    // gives an empty result.
    if (s.size() % 2 != 0) return out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        // from_chars rejects signs and non-hex digits, and the pointer check rejects a pair where
        // only the first character parsed, such as "0g".
        if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return {};
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

} // namespace korvane::env
