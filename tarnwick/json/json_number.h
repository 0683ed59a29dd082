// Number text of the printer: "%1.15g", or "%1.17g" when the 15-digit text does not read back
// within the relative tolerance of CompareDouble or reads back as infinity; "null" for NaN and
// infinities.
#pragma once

#include <cstddef>

namespace tarn::json {

// Room for the longest text (sign, 17 digits, point, "e-308": 24 bytes) and the formatter's
// fixed-size copies.
constexpr std::size_t kNumberTextSize = 40;

// Writes the text (no terminator) into `out`, which holds kNumberTextSize bytes; returns its length.
std::size_t FormatNumber(double number, char *out);

} // namespace tarn::json
