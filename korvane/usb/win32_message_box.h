// Messages the libraries show the user on Windows: a message box without an owner window, or the
// same line on standard error when the host asked for no boxes (KORVANE64_NO_BOXES set and not "0":
// tests, services, hosts without a desktop). Texts are UTF-8 and shown through the wide API, so the
// Chinese ones read right whatever the system's code page.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvane::win32 {

inline std::wstring wide(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string utf8(const std::wstring &text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

inline bool messageBoxesOff() {
    const char *value = std::getenv("KORVANE64_NO_BOXES");
    return value && *value && std::string(value) != "0";
}

/// Shows `text` with `caption` (both UTF-8) and an OK button; on standard error as "caption: text"
/// (or the text alone when the caption is empty) when boxes are off.
inline void showMessage(const std::string &text, const std::string &caption, UINT icon) {
    if (messageBoxesOff()) {
        if (caption.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | icon);
}

/// The system's text for an error code, without its line end.
inline std::string systemMessage(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

} // namespace korvane::win32

#endif
