// The printf-based number text the printer must keep matching byte for byte: "%1.15g", read back
// with "%lg" and checked within the relative epsilon, else "%1.17g"; the locale's decimal point
// becomes '.'. Kept as the reference for the printer's own formatter.
#pragma once

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarn::test {

// Writes the text (no terminator) into `out` (at least 26 bytes); returns its length.
inline std::size_t ReferenceFormatNumber(double d, char *out) {
    if (std::isnan(d) || std::isinf(d)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    char text[26] = {0};
    int length = std::snprintf(text, sizeof(text), "%1.15g", d);
    double test = 0.0;
    // A text that reads back as infinity (the largest few doubles at 15 digits) fails too.
    const bool readBack = std::sscanf(text, "%lg", &test) == 1 && !std::isinf(test);
    const double larger = std::fabs(test) > std::fabs(d) ? std::fabs(test) : std::fabs(d);
    if (!readBack || !(std::fabs(test - d) <= larger * DBL_EPSILON)) {
        length = std::snprintf(text, sizeof(text), "%1.17g", d);
    }
    const char point = *std::localeconv()->decimal_point;
    for (int i = 0; i < length; ++i) {
        out[i] = text[i] == point ? '.' : text[i];
    }
    return static_cast<std::size_t>(length);
}

inline std::string ReferenceNumberText(double d) {
    char text[26];
    return std::string(text, ReferenceFormatNumber(d, text));
}

} // namespace tarn::test
