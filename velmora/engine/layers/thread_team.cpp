// How many threads a layer run works with.
#include "engine/layers/thread_team.h"

#include <sched.h>

#include <cstdlib>

namespace velmora::engine {

namespace {

std::atomic<int> chosenThreads{0};

int defaultThreadCount() {
    // The first number of the list, as OpenMP read it before.
    if (const char *text = std::getenv("OMP_NUM_THREADS")) {
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && n > 0) return static_cast<int>(std::min(n, 4096L));
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof(cpus), &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

} // namespace

int threadCount() {
    const int chosen = chosenThreads.load(std::memory_order_relaxed);
    if (chosen > 0) return chosen;
    static const int byDefault = defaultThreadCount();
    return byDefault;
}

void setThreadCount(int threads) {
    chosenThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

} // namespace velmora::engine
