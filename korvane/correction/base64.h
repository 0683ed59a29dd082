// Base64 text encoding (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::correction {

bool IsBase64Char(char c);
/// Text of `count` bytes, padded to a multiple of 4 characters.
std::string Base64Encode(const std::uint8_t *bytes, std::size_t count);
/// Decodes up to `length` characters; stops at '=' or at the first character outside the alphabet.
/// A last group of 2 or 3 characters gives 1 or 2 bytes; a single left-over character gives none.
std::vector<std::uint8_t> Base64Decode(const char *text, std::size_t length);

} // namespace korvane::correction
