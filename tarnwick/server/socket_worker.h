// The listener's worker, one per platform: it accepts one client at a time and reads and drops what
// arrives until the stop flag is set or Stop fires the wake signal.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarn::server {

constexpr std::uint16_t kPort = 8123;
constexpr int kBacklog = 10;

// Never cleared: once stopped, a later worker ends as soon as it listens.
extern std::atomic<bool> g_stopFlag;

// Reports a socket failure: a message box on Windows (standard error when boxes are off),
// standard error elsewhere; never waits for the worker.
void Report(const char *format, int error);

// What Stop uses to wake a worker that waits for a client or for data.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    bool Valid() const;
    void Signal();
    std::intptr_t Handle() const { return m_handle; }
    // The error number of a failed creation.
    static int LastError();

private:
    std::intptr_t m_handle;
};

// The worker's whole life: listen, serve, close. 0 when it ended on the stop flag, 1 on a socket error.
int RunWorker(const WakeSignal &wake);

} // namespace tarn::server
