// Number text of the printer: "%1.15g", or "%1.17g" when the 15-digit text does not read back
// within the relative tolerance of CompareDouble; "null" for NaN and infinities.
#pragma once

#include <cstddef>

namespace tarn::json {

// Longest text: sign, 17 digits, point, "e-308".
constexpr std::size_t kNumberTextSize = 32;

// Writes the text (no terminator) into `out`, which holds kNumberTextSize bytes; returns its length.
std::size_t FormatNumber(double number, char *out);

}  // namespace tarn::json
