/* The few POSIX calls the board and homing tests use, on Windows (force-included by the Windows
 * test build). /tmp/... names resolve to the current drive's \tmp, made on first use. */
#ifndef TESTS_WINDOWS_POSIX_SHIM_H
#define TESTS_WINDOWS_POSIX_SHIM_H

#ifdef _WIN32
#define _USE_MATH_DEFINES /* M_PI */
#define _CRT_RAND_S       /* rand_s */
#include <direct.h>
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

static inline int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

static inline int unsetenv(const char *name) {
    return _putenv_s(name, "") == 0 ? 0 : -1; /* an empty value removes the variable */
}

#ifdef __cplusplus
#include <filesystem>
/* A path's text on Windows is wide. */
static inline int setenv(const char *name, const wchar_t *value, int overwrite) {
    return setenv(name, std::filesystem::path(value).string().c_str(), overwrite);
}
#endif

/* Random letters, not the process id: Wine gives a new prefix's processes the same ids run after run. */
static inline char *mkdtemp(char *pattern) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (strncmp(pattern, "/tmp/", 5) == 0) _mkdir("/tmp");
    const size_t n = strlen(pattern);
    if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return NULL;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = n - 6; i < n; ++i) {
            unsigned int r = 0;
            if (rand_s(&r) != 0) return NULL;
            pattern[i] = letters[r % (sizeof letters - 1)];
        }
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return NULL;
    }
    return NULL;
}
#endif

#endif
