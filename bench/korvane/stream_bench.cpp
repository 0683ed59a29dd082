// Streaming a job through the virtual board: throughput, stream thread CPU share, underruns.
//   korvane_stream_bench [MB [usb_bytes_per_s [control_latency_us [consume_bytes_per_s]]]]
// Without limits the figure is judged against the 2 MiB every 10 ms the stream thread allows
// (~209.7 MB/s); with a bus limit against that limit (USB 2.0 high speed bulk: 53.248 MB/s).
#include "korvane/board/connection.h"
#include "korvane/usb/virtual_board.h"
#include "korvane64.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

// Reads the thread's own CPU clock and returns its time in seconds. If either the clock id or the
// reading fails, it returns 0, and the share printed at the end then rests on that 0.
double threadCpuSeconds(std::thread &t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads argument i as a double when it is given. strtod turns text that is not a number into 0,
// which here means no limit for the rate arguments.
double arg(int argc, char **argv, int i, double fallback) {
    return argc > i ? std::strtod(argv[i], nullptr) : fallback;
}

} // namespace

int main(int argc, char **argv) {
    const double mb = arg(argc, argv, 1, 256);
    korvane::usb::VirtualBoardConfig config;
    config.usbRate = arg(argc, argv, 2, 0);
    config.controlLatencyUs = static_cast<unsigned>(arg(argc, argv, 3, 0));
    config.consumeRate = arg(argc, argv, 4, 0);
    ::setenv("KORVANE64_USB", "virtual", 1);
    korvane::usb::resetVirtualBoards(1, config);
    auto board = korvane::usb::virtualBoard(0);

    if (OpenUSB_Board(0, nullptr, nullptr) != 1 || !ReadyMark()) {
        std::fprintf(stderr, "virtual board did not open\n");
        return 1;
    }
    auto &c = *korvane::board::control();
    // The byte figure counts each command as 8 bytes, so the default 256 MB gives 32,000,000
    // commands. The loop writes all but the last of them, and the last one is the 0xF0000000
    // command.
    const auto commands = static_cast<std::uint64_t>(mb * 1e6 / 8);
    const auto t0 = std::chrono::steady_clock::now();
    // The baseline is read before the read thread starts, so the CPU difference covers the whole
    // job.
    const double cpu0 = threadCpuSeconds(*c.m_pStreamThread);
    StartReadDataThread();
    // The low 24 bits carry i, which wraps every 16,777,216 commands. A failed write stops the
    // loop early.
    for (std::uint64_t i = 0; i + 1 < commands; ++i)
        if (!c.WriteCommand(0x10000000 | (i & 0x0FFFFFF), static_cast<std::uint32_t>(i), 0)) break;
    c.WriteCommand(0xF0000000, 0, 0);
    WriteDataEnd();
    // Polls every 1 ms until the end mark is seen, so the time includes the board draining the
    // stream, not only the writing.
    while (!IsMarkEnd())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = threadCpuSeconds(*c.m_pStreamThread) - cpu0;
    const double bytes = static_cast<double>(commands) * 8;
    const double rate = bytes / seconds / 1e6;
    // With no bus rate, the limit is 0x200000 bytes per 10 ms: 2,097,152 / 0.010 / 1e6 = 209.7152
    // MB/s.
    const double limit = config.usbRate > 0 ? config.usbRate / 1e6 : 0x200000 / 0.010 / 1e6;
    std::printf("job %.1f MB in %.3f s: %.2f MB/s, %.3f of the %.3f MB/s limit\n", bytes / 1e6, seconds, rate,
                rate / limit, limit);
    std::printf("stream thread CPU share %.2f %% (board model included), underruns %d, failed pieces %lld\n",
                100.0 * cpu / seconds, board->underruns(), static_cast<long long>(c.FailedPieces()));
    CloseUSB_Board();
    return 0;
}
