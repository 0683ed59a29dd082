/* Helpers of the plain C hosts: bind an export by its name, typed by the header's own prototype, end
 * the host with a message at the first failed check, and keep its files in a working folder of its own
 * that goes when the host ends. */
#ifndef TESTS_C_HOST_SUPPORT_H
#define TESTS_C_HOST_SUPPORT_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
/* Not <windows.h>: its GetVersion is another than Tarnwick's. */
#include <windef.h>
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <io.h>
#include <process.h>
/* The DLL loaded by path, exports found by name or by ordinal as a Windows host finds them. */
#define dlopen(path, flags) ((void *)LoadLibraryA(path))
#define dlclose(lib) FreeLibrary((HMODULE)(lib))
#define dlsym(lib, name) ((void *)GetProcAddress((HMODULE)(lib), (name)))
#define dlerror() c_host_load_error()
#define RTLD_NOW 0
#define RTLD_LOCAL 0

static inline const char *c_host_load_error(void) {
    static char text[64];
    snprintf(text, sizeof text, "LoadLibrary failed, error %lu", (unsigned long)GetLastError());
    return text;
}
#else
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#endif

/* The host's working folder and the process that made it (a forked child leaves it alone). */
static char c_host_dir[1024];
static long c_host_dir_owner;

/* Removes the working folder with the files in it (the hosts make no subfolders). */
static inline void c_host_remove_dir(void) {
    char path[sizeof c_host_dir + 260];
    if (!c_host_dir[0] || (long)getpid() != c_host_dir_owner) return;
#ifdef _WIN32
    struct _finddata_t entry;
    snprintf(path, sizeof path, "%s/*", c_host_dir);
    const intptr_t find = _findfirst(path, &entry);
    if (find != -1) {
        do {
            snprintf(path, sizeof path, "%s/%s", c_host_dir, entry.name);
            if (!(entry.attrib & _A_SUBDIR)) remove(path);
        } while (_findnext(find, &entry) == 0);
        _findclose(find);
    }
    if (_rmdir(c_host_dir) != 0)
#else
    DIR *d = opendir(c_host_dir);
    for (struct dirent *entry; d && (entry = readdir(d)) != NULL;) {
        snprintf(path, sizeof path, "%s/%s", c_host_dir, entry->d_name);
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) remove(path);
    }
    if (d) closedir(d);
    if (rmdir(c_host_dir) != 0)
#endif
        fprintf(stderr, "could not remove the working folder %s: %s\n", c_host_dir, strerror(errno));
}

/* Makes `<temporary folder>/<name>-XXXXXX`, removed with its files when the host exits by any road;
 * says why and exits 2 when it cannot be made. The temporary folder is TMPDIR (a Unix path, on Wine's
 * drive Z:), else on Windows TEMP, else /tmp. */
static inline const char *c_host_work_dir(const char *name) {
    const char *tmp = getenv("TMPDIR");
    const char *drive = "";
#ifdef _WIN32
    if (tmp && tmp[0] == '/') drive = "Z:";
    if (!tmp || !tmp[0]) tmp = getenv("TEMP");
#endif
    if (!tmp || !tmp[0]) tmp = "/tmp";
    snprintf(c_host_dir, sizeof c_host_dir, "%s%s/%s-XXXXXX", drive, tmp, name);
    if (!mkdtemp(c_host_dir)) {
        fprintf(stderr, "cannot make the working folder %s: %s\n", c_host_dir, strerror(errno));
        c_host_dir[0] = '\0';
        exit(2);
    }
    c_host_dir_owner = (long)getpid();
    atexit(c_host_remove_dir);
    return c_host_dir;
}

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

#ifndef _WIN32
/* Runs in a child process with little address space: an export that meets no memory must give its
 * failure value, never end the host. */
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* Sanitizers reserve more address space than any limit would leave: the limited runs are skipped. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define C_HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define C_HOST_SANITIZED 1
#endif
#endif
#ifndef C_HOST_SANITIZED
#define C_HOST_SANITIZED 0
#endif

/* Bytes of address space the process holds now. */
static inline unsigned long long c_host_address_space(void) {
    unsigned long long kib = 0;
    char line[256];
    FILE *f = fopen("/proc/self/status", "r");
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmSize:", 7) == 0) kib = strtoull(line + 7, NULL, 10);
    if (f) fclose(f);
    return kib << 10;
}

/* Grows the main stack now: under the limit a stack that grows later would end the child. */
static inline void c_host_grow_stack(void) {
    volatile char pages[512 * 1024];
    memset((char *)pages, 1, sizeof pages);
}

/* From now on `room` more bytes of address space may be taken; c_host_unlimit lifts the limit. */
static inline void c_host_limit(unsigned long long room) {
    struct rlimit limit;
    c_host_grow_stack();
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = c_host_address_space() + room;
    setrlimit(RLIMIT_AS, &limit);
}

static inline void c_host_unlimit(void) {
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

/* Takes every block malloc still gives (under a limit: all memory left); a chain for c_host_give_back. */
static inline void *c_host_exhaust(void) {
    static const size_t sizes[] = {1u << 20, 1u << 12, 256, 16};
    void *head = NULL, *p;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i)
        while ((p = malloc(sizes[i])) != NULL) {
            *(void **)p = head;
            head = p;
        }
    return head;
}

static inline void c_host_give_back(void *head) {
    while (head) {
        void *next = *(void **)head;
        free(head);
        head = next;
    }
}

static inline int c_host_run_child(const char *name, int (*step)(void), int one_arena) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (one_arena) mallopt(M_ARENA_MAX, 1);
        _exit(step());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        fprintf(stderr, "%s: no child process: %s\n", name, strerror(errno));
        return 2;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "%s: ended by signal %d\n", name, WTERMSIG(status));
        return 1000 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

/* Runs `step` in a child process with one malloc arena (a thread that cannot reserve an arena of its
 * own would retry at every allocation); its exit code, or 1000 + the signal that ended it. */
static inline int c_host_in_child(const char *name, int (*step)(void)) {
    return c_host_run_child(name, step, 1);
}

/* The same with malloc as a host finds it: each new thread tries for an arena of its own. */
static inline int c_host_in_plain_child(const char *name, int (*step)(void)) {
    return c_host_run_child(name, step, 0);
}

#if defined(C_HOST_GATED_THREADS) && !C_HOST_SANITIZED
/* The host's own pthread_create, exported to the libraries it loads (their threads start through it),
 * passes every call on. Armed by c_host_gate_next_thread, it holds the next new thread at its start
 * until the address space is limited to what the process then holds plus `room`: the thread starts
 * as one whose stack took the last of the memory. (Needs _GNU_SOURCE for RTLD_NEXT.) */
#include <pthread.h>

static struct {
    int armed, opened, started;
    unsigned long long room;
    void *(*start)(void *);
    void *arg;
    pthread_mutex_t mutex;
    pthread_cond_t cv;
} c_host_gate = {0, 0, 0, 0, NULL, NULL, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

static inline void c_host_gate_next_thread(unsigned long long room) {
    c_host_gate.room = room;
    c_host_gate.started = 0;
    c_host_gate.armed = 1;
}

/* 1 when the gate held a thread since c_host_gate_next_thread. */
static inline int c_host_gate_held(void) {
    return c_host_gate.started;
}

static void *c_host_gated(void *unused) {
    (void)unused;
    pthread_mutex_lock(&c_host_gate.mutex);
    while (!c_host_gate.opened)
        pthread_cond_wait(&c_host_gate.cv, &c_host_gate.mutex);
    pthread_mutex_unlock(&c_host_gate.mutex);
    return c_host_gate.start(c_host_gate.arg);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    static int (*next)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    if (!next) *(void **)(&next) = dlsym(RTLD_NEXT, "pthread_create");
    if (!c_host_gate.armed) return next(thread, attr, start, arg);
    c_host_gate.armed = 0;
    c_host_gate.opened = 0;
    c_host_gate.start = start;
    c_host_gate.arg = arg;
    const int r = next(thread, attr, c_host_gated, NULL);
    if (r == 0) {
        c_host_gate.started = 1;
        c_host_limit(c_host_gate.room);
    }
    pthread_mutex_lock(&c_host_gate.mutex);
    c_host_gate.opened = 1;
    pthread_cond_broadcast(&c_host_gate.cv);
    pthread_mutex_unlock(&c_host_gate.mutex);
    return r;
}
#elif defined(C_HOST_GATED_THREADS)
/* The sanitizers' own pthread_create stands first: no gate (the limited runs are skipped there). */
static inline void c_host_gate_next_thread(unsigned long long room) {
    (void)room;
}

static inline int c_host_gate_held(void) {
    return 0;
}
#endif
#endif

#endif
