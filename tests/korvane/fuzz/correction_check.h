// One fuzz input through the INI reader and writer, the point-list and measurement readers and the
// FPGA image file parser; the first byte picks the reader. Empty result: the properties held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::test {

std::string CheckCorrectionInput(const std::uint8_t *data, std::size_t size);

} // namespace korvane::test
