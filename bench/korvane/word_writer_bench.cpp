// Command words encoded per second by the word writer, against 100 million per second.
#include "korvane/board/connection.h"
#include "virtual_board_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

void wordWriter(benchmark::State &state) {
    auto &c = *korvane::board::control();
    constexpr std::uint32_t kWords = 4 << 20; // 16 MiB: half the ring, no wrap
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kWords; ++i)
            c.WriteCommandWord(i & 0x0FFFFFFF);
        benchmark::DoNotOptimize(c.m_pStreamBuffer.get()[4]);
        c.ZeroCounter();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWords);
}
BENCHMARK(wordWriter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return korvane::bench::runOnVirtualBoard(
        argc, argv, "limit: 100 million words per second on one core (items_per_second above)");
}
