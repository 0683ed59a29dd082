// Huge-page allocation and release of large arrays.
#include "engine/layers/large_array.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace velmora::engine {

void *allocateLarge(std::size_t bytes) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t size = std::max((bytes + kHugePage - 1) / kHugePage * kHugePage, kHugePage);
    void *memory = std::aligned_alloc(kHugePage, size);
    if (memory) ::madvise(memory, size, MADV_HUGEPAGE); // only advice
    return memory;
}

void releaseLarge(void *memory) {
    std::free(memory);
}

} // namespace velmora::engine
