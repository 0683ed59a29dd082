// The engine's last failure text under its own mutex, cut at a character boundary.
#include "engine/support/engine_error.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace velmora::engine {
namespace {

std::mutex &errorMutex() {
    static std::mutex m;
    return m;
}

std::string &errorText() {
    static std::string text;
    return text;
}

// Drops a UTF-8 sequence that the cut at `length` left incomplete.
void cutToCharacterBoundary(char *text, std::size_t length) {
    std::size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t need = 1;
    if ((lead & 0xE0) == 0xC0)
        need = 2;
    else if ((lead & 0xF0) == 0xE0)
        need = 3;
    else if ((lead & 0xF8) == 0xF0)
        need = 4;
    if (length - (start - 1) < need) text[start - 1] = '\0';
}

} // namespace

void reportEngineError(const char *format, ...) {
    char buffer[kEngineErrorCapacity] = {};
    if (format) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n >= static_cast<int>(sizeof buffer)) cutToCharacterBoundary(buffer, sizeof buffer - 1);
    }
    std::lock_guard lock(errorMutex());
    errorText() = buffer;
}

std::string engineErrorText() {
    std::lock_guard lock(errorMutex());
    return errorText();
}

} // namespace velmora::engine
