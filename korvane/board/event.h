// In-process events with manual or automatic reset, named per connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace korvane::board {

class Event {
public:
    Event(std::string name, bool manualReset);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    /// Creates the event under `pattern` (ending in "%d") with the first suffix not in use in this process.
    static std::unique_ptr<Event> create(const std::string &pattern, bool manualReset);

    const std::string &name() const { return m_name; }
    void set();
    void reset();
    /// Tests without waiting; an automatic-reset event is consumed by a successful test.
    bool test();
    /// Waits up to `timeout` for the event; consumes it when it resets automatically.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::string m_name;
    bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

} // namespace korvane::board
