/* Helpers of the plain C hosts: bind an export by its name, typed by the header's own prototype,
 * and end the host with a message at the first failed check. */
#ifndef TESTS_C_HOST_SUPPORT_H
#define TESTS_C_HOST_SUPPORT_H

#ifdef _WIN32
/* Not <windows.h>: its GetVersion is another than Tarnwick's. */
#include <windef.h>
#include <libloaderapi.h>
/* The DLL loaded by path, exports found by name or by ordinal as a Windows host finds them. */
#define dlopen(path, flags) ((void *)LoadLibraryA(path))
#define dlclose(lib) FreeLibrary((HMODULE)(lib))
#define dlsym(lib, name) ((void *)GetProcAddress((HMODULE)(lib), (name)))
#define dlerror() "LoadLibrary failed"
#define RTLD_NOW 0
#define RTLD_LOCAL 0
#else
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>

static inline void *c_host_bind(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        exit(2);
    }
    return p;
}

#define BIND_FROM(lib, var, name)                                                                            \
    __typeof__(&name) var;                                                                                   \
    *(void **)(&var) = c_host_bind(lib, #name)

#ifdef _WIN32
/* By ordinal: GetProcAddress with the number in place of a name. */
#define BIND_ORDINAL_FROM(lib, var, name, ordinal)                                                           \
    __typeof__(&name) var;                                                                                   \
    *(void **)(&var) = c_host_bind_ordinal(lib, #name, ordinal)

static inline void *c_host_bind_ordinal(void *lib, const char *name, int ordinal) {
    void *p = (void *)GetProcAddress((HMODULE)lib, (LPCSTR)(ULONG_PTR)(WORD)ordinal);
    if (!p) {
        fprintf(stderr, "missing export %s at ordinal %d\n", name, ordinal);
        exit(2);
    }
    return p;
}
#endif

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);                                      \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

#endif
