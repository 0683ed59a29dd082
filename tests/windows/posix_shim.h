/* The few POSIX calls the board and homing tests use, on Windows (force-included by the Windows
 * test build). /tmp/... names resolve to the current drive's \tmp, made on first use. */
#ifndef TESTS_WINDOWS_POSIX_SHIM_H
#define TESTS_WINDOWS_POSIX_SHIM_H

#ifdef _WIN32
#define _USE_MATH_DEFINES /* M_PI */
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

static inline char *mkdtemp(char *pattern) {
    if (strncmp(pattern, "/tmp/", 5) == 0) _mkdir("/tmp");
    const size_t n = strlen(pattern);
    if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) return NULL;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char *copy = _strdup(pattern);
        if (!copy) return NULL;
        if (_mktemp_s(copy, n + 1) == 0 && _mkdir(copy) == 0) {
            memcpy(pattern, copy, n);
            free(copy);
            return pattern;
        }
        free(copy);
    }
    return NULL;
}
#endif

#endif
