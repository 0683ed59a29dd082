// main() of the Google Benchmark programs that run on an open virtual board.
#pragma once

#include "korvane64.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace korvane::bench {

/// Opens virtual board 0, runs the registered benchmarks, prints `limit` and closes.
inline int runOnVirtualBoard(int argc, char **argv, const char *limit) {
    ::setenv("KORVANE64_USB", "virtual", 1);
    if (OpenUSB_Board(0, nullptr, nullptr) != 1 || !ReadyMark()) {
        std::fprintf(stderr, "virtual board did not open\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("%s\n", limit);
    CloseUSB_Board();
    return 0;
}

} // namespace korvane::bench
