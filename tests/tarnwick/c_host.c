/* A plain C host: loads the library by path and uses it through its exported names only. */
#include "c_host.h"

#ifdef _WIN32
#include "c_host_support.h"
#else
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <string.h>

#include "tarnwick/tarnwick.h"

typedef cJSON *(*ParseFn)(const char *);
typedef char *(*PrintFn)(const cJSON *, size_t *);
typedef void (*DeleteFn)(cJSON *);
typedef void (*FreeFn)(void *);
typedef void (*VersionFn)(char *);
typedef void *(*InstanceFn)(void);
/* C++ members take the object as their first argument. */
typedef void (*MemberFn)(void *);
typedef void (*LogfFn)(void *, const char *, ...);

/* Holds the first failure only: Find and the version check write to it only while it is empty, so
   the earliest problem is the one reported. RunCHost empties it at the start of each run and
   returns a pointer into it, so the text stays valid until the next run. */
static char message[256];

/* Looks up one exported name on the handle and returns its address, or null. Only the first
   missing name is recorded, so later misses leave the message alone. */
static void *Find(void *handle, const char *symbol) {
    void *address = dlsym(handle, symbol);
    if (address == NULL && message[0] == '\0') {
        snprintf(message, sizeof(message), "missing %s", symbol);
    }
    return address;
}

/* dlsym hands out functions as object pointers; copy the bits, as POSIX allows. */
#define LOAD(type, name, symbol)                                                                             \
    type name;                                                                                               \
    do {                                                                                                     \
        void *found = Find(handle, symbol);                                                                  \
        memcpy(&name, &found, sizeof(name));                                                                 \
    } while (0)

/* Resolves every name before calling any of them and returns early if a lookup failed, so no call
   ever goes through a null pointer. It then checks a JSON round trip, then the version and nTarn,
   then logging, and finally the server. */
static void UseLibrary(void *handle) {
    LOAD(ParseFn, parse, "cJSON_Parse");
    LOAD(PrintFn, print, "cJSON_PrintUnformatted");
    LOAD(DeleteFn, destroy, "cJSON_Delete");
    LOAD(FreeFn, release, "cJSON_free");
    LOAD(VersionFn, getVersion, "GetVersion");
    /* nTarn is data, not a function, so the object pointer from dlsym is used as it is, with no
       copy of its bits. */
    int *tarn = (int *)Find(handle, "nTarn");
    /* These are Itanium-mangled C++ names, so the lookup only works with libraries built for that
       ABI. */
    LOAD(InstanceFn, serverInstance, "_ZN9SingletonI10TarnServerE8instanceEv");
    LOAD(MemberFn, serverRun, "_ZN10TarnServer3RunEv");
    LOAD(MemberFn, serverStop, "_ZN10TarnServer4StopEv");
    LOAD(InstanceFn, logInstance, "_ZN4CLog11GetInstanceEv");
    /* The pointer type keeps the trailing ..., so the two calls below use the variadic calling
       convention that Logf expects. */
    LOAD(LogfFn, logRecord, "_ZN4CLog4LogfEPKcz");
    if (message[0] != '\0') {
        return;
    }

    /* The expected printed text is the input itself: it has no blanks, and 1, 2.5 and "x" all
       print back byte for byte. */
    cJSON *tree = parse("{\"a\":[1,2.5,\"x\"]}");
    size_t length = 0;
    char *text = print(tree, &length);
    if (text == NULL || strcmp(text, "{\"a\":[1,2.5,\"x\"]}") != 0 || length != strlen(text)) {
        snprintf(message, sizeof(message), "json round trip gave %s", text ? text : "null");
    }
    /* The text was allocated by the library, so it is freed through the library's own cJSON_free. */
    release(text);
    destroy(tree);

    /* The buffer has six bytes: "1.0.0" plus its terminator. Comparing all six also checks that
       the terminator is there. */
    char version[6];
    getVersion(version);
    /* The empty-message test keeps a JSON failure, if there was one, from being overwritten here. */
    if (message[0] == '\0' && (memcmp(version, "1.0.0", 6) != 0 || *tarn != 0)) {
        snprintf(message, sizeof(message), "version or nTarn wrong");
    }

    void *log = logInstance();
    logRecord(log, "from C %d", 1);
    logRecord(log, "from C %s", "again");

    void *server = serverInstance();
    serverRun(server);
    serverStop(server);
    /* A second worker is left running: unloading the library must end it. */
    serverRun(server);
}

/* Returns NULL on success, otherwise the static message. Because of that buffer, a run must finish
   before another one starts. */
const char *RunCHost(const char *library) {
    message[0] = '\0';
    /* RTLD_NOW resolves every reference when the library loads, so a missing dependency fails here
       rather than in the middle of a call. RTLD_LOCAL keeps the library's names out of the global
       scope, so the host reaches them only through this handle. */
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        snprintf(message, sizeof(message), "dlopen: %s", dlerror());
        return message;
    }
    UseLibrary(handle);
    /* The library is unloaded here while a server worker is still running. */
    dlclose(handle);
    return message[0] == '\0' ? NULL : message;
}
