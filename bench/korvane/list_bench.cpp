// Polylines encoded through the whole pipeline (fill, correction, galvo words, stream), in commands per
// second, against the commands per second a USB 2.0 bulk pipe carries (53.248 MB/s: 6.66 M two-word
// commands in protocol 1, 4.44 M three-word commands in protocol 4).
// Job: 1,000 polylines of 50 mm (squares of 12.5 mm side, three corners each) spread over the field.
#include "korvane/board/connection.h"
#include "virtual_board_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kUsbBytesPerSecond = 53248000.0;
constexpr int kPolylines = 1000;

/// Modes 0 (geometry) and 2 (geometry and the 65 x 65 table, here a gentle warp).
void setCorrection(CDax_USBControl &c, int mode) {
    c.SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    if (mode == 2) {
        auto table = std::make_unique<tagCorrectTableEntry[]>(korvane::correction::kTableEntries);
        for (int i = 0; i < korvane::correction::kTableEntries; ++i)
            table[i] = {static_cast<std::int16_t>(i % 7 - 3), static_cast<std::int16_t>(i % 5 - 2), 0};
        c.InstallCorrectTable(std::move(table));
        c.m_nCorrectMode = 2;
    }
}

/// Writes the job; its number of commands.
std::int64_t writeJob(CDax_USBControl &c) {
    std::int64_t commands = 0;
    for (int i = 0; i < kPolylines; ++i) {
        const double x0 = -45 + (i % 7) * 13, y0 = -45 + (i / 7 % 7) * 13;
        const double x[] = {x0, x0 + 12.5, x0 + 12.5, x0, x0};
        const double y[] = {y0, y0, y0 + 12.5, y0 + 12.5, y0};
        const auto before = c.m_nProducedBytes.load();
        if (c.MarkCommand_Vector(5, x, y, nullptr) != 1) return -1;
        commands += (c.m_nProducedBytes.load() - before) / (c.m_nGalvoProtocol == 4 ? 12 : 8);
    }
    return commands;
}

void vectors(benchmark::State &state) {
    const int protocol = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool dryRun = state.range(2) != 0;
    auto &c = *korvane::board::control();
    SetGalvaProtocol(protocol);
    c.UpdateFieldScale();
    setCorrection(c, mode);
    // The job's command count, from one stored run (a dry run stores nothing to count).
    ResetDataStream();
    const std::int64_t commands = writeJob(c);
    if (commands <= 0) {
        state.SkipWithError("the job was refused");
        return;
    }
    for (auto _ : state) {
        ResetDataStream();
        c.m_ptCurrent = {};
        if (dryRun) BeginTimeEstimate();
        benchmark::DoNotOptimize(writeJob(c));
        if (dryRun) benchmark::DoNotOptimize(EndTimeEstimate());
    }
    const double usbCommands = kUsbBytesPerSecond / (protocol == 4 ? 12 : 8);
    state.SetItemsProcessed(state.iterations() * commands);
    state.counters["usb_ratio"] = benchmark::Counter(static_cast<double>(commands) / usbCommands,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(dryRun ? "dry run" : "store") + ", protocol " + std::to_string(protocol) +
                   ", correction mode " + std::to_string(mode));
}
BENCHMARK(vectors)
    ->ArgNames({"protocol", "mode", "dry"})
    ->ArgsProduct({{1, 4}, {0, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return korvane::bench::runOnVirtualBoard(
        argc, argv,
        "limit: items_per_second (commands) at least the USB 2.0 bulk rate, usb_ratio >= 1 "
        "(6.66 M/s in protocol 1, 4.44 M/s in protocol 4); target: modes 0 and 2");
}
