// Motor home speeds from the environment or a small INI file.
#include "ostrivel.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Letters of the INI keys and environment suffixes, by axis index; file keys also match in lower
// case.
constexpr char kAxisNames[4] = {'X', 'Y', 'Z', 'R'};

// Strips spaces, tabs and line ends; blank text gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

/// A whole number or decimal, independent of the locale; nothing else on the line.
std::optional<float> parseSpeed(std::string_view text) {
    text = trim(text);
    float value = 0;
    // from_chars ignores the locale and rejects a leading '+'.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end-pointer check rejects trailing text, so "1000 pps" gives no speed.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

#ifdef _WIN32
std::string executableFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // n equal to MAX_PATH means the path was cut off, so the current folder is used.
    if (n == 0 || n >= MAX_PATH) return ".\\";
    const std::string text(path, n);
    const auto slash = text.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : text.substr(0, slash + 1);
}
#else
std::string executableFolder() {
    std::string path(4096, '\0');
    // readlink does not terminate the text; its returned length sizes the string.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "./";
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}
#endif

std::optional<float> fromEnvironment(int axis) {
    const std::string name = std::string("OSTRIVEL_HOME_SPEED_") + kAxisNames[axis];
    const char *value = std::getenv(name.c_str());
    // A variable that does not parse counts as unset, so the caller tries the file next.
    return value ? parseSpeed(value) : std::nullopt;
}

std::optional<float> fromFile(int axis) {
    const char *configured = std::getenv("OSTRIVEL_CONFIG");
    // If the file cannot be opened, the stream fails and the loop reads nothing, giving no speed.
    std::ifstream in(configured ? std::string(configured) : executableFolder() + "ostrivel.ini");
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() == ';' || l.front() == '#') continue;
        if (l.front() == '[') {
            // Any other header ends the section; repeated HomeSpeed sections all count.
            inSection = l == "[HomeSpeed]";
            continue;
        }
        const auto eq = l.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        const auto key = trim(l.substr(0, eq));
        // The first matching key decides; a value that does not parse gives no speed instead of
        // reading on.
        if (key.size() == 1 && (key[0] == kAxisNames[axis] || key[0] == kAxisNames[axis] + ('a' - 'A')))
            return parseSpeed(l.substr(eq + 1));
    }
    return std::nullopt;
}

} // namespace

// No memory to read the settings: no speed (0), as for an axis without one; nothing leaves as an
// exception, which a C caller could not catch.
extern "C" int GetMotorHomeSpeed(int axis, float *speed) {
    if (axis < 0 || axis > 3 || !speed) return 0;
    try {
        auto value = fromEnvironment(axis);
        // Environment first, file only when that gives nothing.
        if (!value) value = fromFile(axis);
        if (!value) return 0;
        *speed = *value;
        return 1;
    } catch (...) {
        return 0;
    }
}
