// In-process events: named per connection, set, reset, tested and waited for.
#include "korvane/board/event.h"

#include <set>

namespace korvane::board {

namespace {
// Function-local statics give every Event one name registry and its mutex, built on first use, so
// no static initialisation order is involved.
std::mutex &namesMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string> &namesInUse() {
    static std::set<std::string> names;
    return names;
}
} // namespace

Event::Event(std::string name, bool manualReset) : m_name(std::move(name)), m_manualReset(manualReset) {}

Event::~Event() {
    std::lock_guard lock(namesMutex());
    namesInUse().erase(m_name);
}

// The stem is the text before "%d", or the whole pattern when it has none; suffixes are tried from
// 0 upward, so with "stem0" and "stem1" in use the event becomes "stem2".
std::unique_ptr<Event> Event::create(const std::string &pattern, bool manualReset) {
    const auto stem = pattern.substr(0, pattern.find("%d"));
    std::lock_guard lock(namesMutex());
    for (int suffix = 0;; ++suffix) {
        auto name = stem + std::to_string(suffix);
        if (namesInUse().insert(name).second) return std::make_unique<Event>(std::move(name), manualReset);
    }
}

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    m_cv.notify_all();
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::test() {
    std::lock_guard lock(m_mutex);
    const bool was = m_signalled;
    if (!m_manualReset) m_signalled = false;
    return was;
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // notify_all wakes every waiter, but with automatic reset only the first to retake the mutex
    // sees the flag set; the others keep waiting.
    if (!m_cv.wait_for(lock, timeout, [&] { return m_signalled; })) return false;
    if (!m_manualReset) m_signalled = false;
    return true;
}

} // namespace korvane::board
