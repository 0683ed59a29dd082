// Allocation and print hooks shared by every atlas of the process.
#include "atlas/atlas.h"
#include "atlas/internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace velmora::atlas {
namespace {

void *runtimeRealloc(void *p, std::size_t n) {
    return std::realloc(p, n);
}
void runtimeFree(void *p) {
    std::free(p);
}

std::atomic<ReallocFunc> g_realloc{&runtimeRealloc};
std::atomic<FreeFunc> g_free{&runtimeFree};
std::atomic<PrintFunc> g_print{nullptr};
std::atomic<bool> g_verbose{false};

} // namespace

void setAlloc(ReallocFunc realloc, FreeFunc free) {
    if (!realloc) {
        g_realloc.store(&runtimeRealloc);
        g_free.store(&runtimeFree);
        return;
    }
    g_realloc.store(realloc);
    g_free.store(free);
}

void setPrint(PrintFunc print, bool verbose) {
    g_print.store(print);
    g_verbose.store(verbose);
}

namespace detail {

ReallocFunc currentRealloc() noexcept {
    return g_realloc.load();
}
FreeFunc currentFree() noexcept {
    return g_free.load();
}

void *hookAllocate(ReallocFunc realloc, std::size_t bytes) {
    // A zero-byte request still needs a distinct pointer for the container.
    void *p = realloc(nullptr, bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void hookRelease(ReallocFunc realloc, FreeFunc free, void *p) noexcept {
    if (!p) return;
    if (free) {
        free(p);
    } else {
        (void)realloc(p, 0);
    }
}

} // namespace detail

namespace internal {

bool verbose() {
    return g_verbose.load() && g_print.load();
}

void print(const char *format, ...) {
    PrintFunc fn = g_print.load();
    if (!fn) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fn("%s", line);
}

} // namespace internal
} // namespace velmora::atlas
