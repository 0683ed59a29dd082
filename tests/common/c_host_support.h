/* Helpers of the plain C hosts: bind an export by its name, typed by the header's own prototype,
 * and end the host with a message at the first failed check. */
#ifndef TESTS_C_HOST_SUPPORT_H
#define TESTS_C_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static inline void* c_host_bind(void* lib, const char* name)
{
    void* p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        exit(2);
    }
    return p;
}

#define BIND_FROM(lib, var, name)                                                                                      \
    __typeof__(&name) var;                                                                                             \
    *(void**)(&var) = c_host_bind(lib, #name)

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);                                               \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

#endif
