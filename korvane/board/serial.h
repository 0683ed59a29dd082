// Board serial number in board memory.
#pragma once

#include "korvane/usb/usb.h"

#include <cstdint>
#include <string>

namespace korvane::board {

constexpr unsigned kSerialAddress = 10;

/// Reads 16 bytes of board memory at the serial address through a control endpoint.
bool readSerialBytes(usb::ControlEndpoint &control, std::uint8_t *out16);
/// Five bytes 0xFF: no serial was written.
bool serialMissing(const std::uint8_t *bytes);
/// The serial text of bytes b0..b4 (10 characters, up to 14 for byte values above 99).
std::string formatSerial(const std::uint8_t *bytes);

} // namespace korvane::board
