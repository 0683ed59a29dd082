// The window-less homing window: a thread that runs the calls carried to it and the 100 ms poll,
// as a window's message loop would.
#include "homing/return_zero_controller.h"
#include "homing/return_zero_window.h"
#include "korvane/board/thread_start.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <pthread.h>
#include <windows.h>
#endif

namespace tarnwick::homing {

namespace {

class HeadlessReturnZeroWindow final : public CReturnZeroWindow, CReturnZeroController::Window {
public:
    HeadlessReturnZeroWindow() : m_thread(korvane::board::startThread([this] { Run(); })) {}

    ~HeadlessReturnZeroWindow() override {
#ifdef _WIN32
        // At process exit Windows has ended every other thread before the library's destructors run.
        if (WaitForSingleObject(pthread_gethandle(m_thread.native_handle()), 0) == WAIT_OBJECT_0) {
            m_thread.detach();
            return;
        }
#endif
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join(); // the thread stops the axis on its way out: nothing here needs memory
    }

    void Show() override {
        Call([this] { m_visible = true; });
    }
    void Hide() override {
        Call([this] { m_visible = false; });
    }
    void Exit() override {
        Call([this] { m_visible = false; });
    }
    void StartReturnZero(int axis) override {
        Call([this, axis] { m_controller.StartReturnZero(axis); });
    }
    void StopReturnZero() override {
        Call([this] { m_controller.StopReturnZero(); });
    }
    bool IsVisible() override {
        return Call([this] { return m_visible; });
    }
    bool IsHoming() override {
        return Call([this] { return m_controller.Homing(); });
    }
    int Axis() override {
        return Call([this] { return m_controller.Axis(); });
    }

private:
    using Clock = std::chrono::steady_clock;

    // Controller's window, on the window's thread.
    void SetHomingTimer() override {
        m_timerArmed = true;
        m_nextTick = Clock::now() + std::chrono::milliseconds(kHomingPeriodMs);
    }
    void KillHomingTimer() override {
        m_timerArmed = false;
    }
    void EndHoming() override {
        m_visible = false;
    } // OnOK: the dialog ends and hides

    /// Runs `f` on the window's thread and waits for it.
    template <typename F> auto Call(F f) -> decltype(f()) {
        if (std::this_thread::get_id() == m_thread.get_id()) return f();
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto done = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.emplace_back([&task] { task(); });
        }
        m_cv.notify_all();
        return done.get();
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task(); // a packaged task: what it throws goes to its caller
                lock.lock();
                continue;
            }
            if (m_quit) {
                lock.unlock();
                m_controller.StopReturnZero();
                return;
            }
            if (!m_timerArmed) {
                m_cv.wait(lock);
                continue;
            }
            if (Clock::now() < m_nextTick) {
                m_cv.wait_until(lock, m_nextTick);
                continue;
            }
            m_nextTick = Clock::now() + std::chrono::milliseconds(kHomingPeriodMs);
            lock.unlock();
            m_controller.OnTimer();
            lock.lock();
        }
    }

    // Touched only on the window's thread.
    CReturnZeroController m_controller{*this};
    bool m_visible = false;
    bool m_timerArmed = false;
    Clock::time_point m_nextTick;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
    std::thread m_thread; // last: the thread starts once everything it uses exists
};

} // namespace

std::unique_ptr<CReturnZeroWindow> createHeadlessReturnZeroWindow() {
    return std::make_unique<HeadlessReturnZeroWindow>();
}

} // namespace tarnwick::homing
