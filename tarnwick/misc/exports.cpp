// Small exports: version text, the executable's folder, a no-op and an exported integer.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstring>
#include <string>

#include "misc/no_throw.h"
#include "tarnwick/tarnwick.h"

namespace {

constexpr char kVersion[] = "1.0.0";

#ifdef _WIN32
} // namespace

// In a file of its own: <windows.h> declares a GetVersion of its own.
std::string ExecutablePath();

namespace {

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}
#else
std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}
#endif

} // namespace

void GetVersion(char *buffer) {
    if (buffer != nullptr) {
        std::memcpy(buffer, kVersion, sizeof(kVersion));
    }
}

// The same function under its plain C name.
extern "C" TARNWICK_API void GetVersionPlain(char *buffer) __asm__("GetVersion")
    __attribute__((alias("_Z10GetVersionPc")));

extern "C" {

int nTarn = 0;

// An empty text when there is no memory to make it (asked again at the next call).
const char *GetCurrentPath(void) {
    return tarnwick::guarded("", [] {
        // The executable does not change while the process runs.
        static const std::string folder = FolderOf(ExecutablePath());
        return folder.c_str();
    });
}

void Test(void) {}

} // extern "C"
