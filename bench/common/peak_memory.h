#pragma once
// Peak resident memory of this process, for the benches' reports.

#include <sys/resource.h>

namespace velmora::bench {

/// Largest resident set so far, in MiB.
inline double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace velmora::bench
