// Base64 encoding and decoding of byte strings.
#include "korvane/correction/base64.h"

namespace korvane::correction {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps an alphabet character to its 6-bit value; any other character gives 63, so callers check
// IsBase64Char first.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}
} // namespace

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Base64Encode(const std::uint8_t *bytes, std::size_t count) {
    std::string out;
    // Each started group of 3 bytes becomes 4 characters: 4 bytes give 8.
    out.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t n = count - i < 3 ? count - i : 3;
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> Base64Decode(const char *text, std::size_t length) {
    std::vector<std::uint8_t> out;
    if (!text) return out;
    // The extra 2 leaves room for a trailing partial group.
    out.reserve(length / 4 * 3 + 2);
    std::uint32_t group = 0;
    int have = 0;
    // Bits build up 6 at a time until 24 bits make three bytes.
    for (std::size_t i = 0; i < length && text[i] != '=' && IsBase64Char(text[i]); ++i) {
        group = (group << 6) | static_cast<std::uint32_t>(valueOf(text[i]));
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            have = 0;
        }
    }
    // A lone leftover character holds only 6 bits, less than a byte, so it is dropped.
    if (have >= 2) {
        // Left-aligns a partial group: 2 characters (12 bits) shift by 12, so the top byte is
        // complete.
        group <<= 6 * (4 - have);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (have == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    }
    return out;
}

} // namespace korvane::correction
