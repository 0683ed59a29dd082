// The library's cipher key: one 16-character key for FPGA image files and the string exports.
// It comes from configuration (KORVANE64_KEY_FILE: a file whose first line is the key) and is
// never written to any log or message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::correction {

constexpr std::size_t kCipherKeyLength = 16;
using CipherKey = std::array<std::uint8_t, kCipherKeyLength>;

/// The configured key, or nothing when none is configured or it is not 16 characters.
std::optional<CipherKey> cipherKey();

/// Takes `key` instead of the configuration for this process (tests); clearCipherKey goes back.
void setCipherKey(const std::string &key);
void clearCipherKey();

} // namespace korvane::correction
