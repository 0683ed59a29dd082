// Numbers in text files the way the C runtime's atoi and atof read them, in any locale:
// leading blanks, then the longest number prefix; no number gives 0.
#pragma once

#include <string_view>

namespace korvane::correction {

/// atoi: optional sign and decimal digits; saturated to the int range.
int leadingInt(std::string_view text);
/// atof: optional sign, decimal or exponent form, "inf", "nan".
double leadingDouble(std::string_view text);

/// "%f" (six decimals) and "%.0f", independent of the locale.
std::string_view formatFixed(double value, int decimals, char (&buffer)[400]);

} // namespace korvane::correction
