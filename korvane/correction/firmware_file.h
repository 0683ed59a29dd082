// Enciphered FPGA image files: int32 plaintext length (little-endian), then the image in AES-128-CBC
// with a zero initial chain, zero-padded to whole blocks.
#pragma once

#include "korvane/correction/cipher_key.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::correction {

/// The image of a file's bytes, or nothing when the layout is broken: fewer than 4 bytes, a cipher
/// text that is not a nonzero multiple of 16 bytes, or a length field outside 0..cipher text length.
std::optional<std::vector<std::uint8_t>> decryptFirmwareImage(const std::uint8_t *data, std::size_t size,
                                                              const CipherKey &key);

/// Reads and deciphers the file with the configured key: the image length, or -1 when the file does
/// not open, its layout is broken or no key is configured.
int DecryptFirmwareFile(const char *path, std::vector<std::uint8_t> &image);

} // namespace korvane::correction
