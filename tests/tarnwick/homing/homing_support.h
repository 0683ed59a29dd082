// Scripted motor calls for the homing tests: every call is recorded with the thread it came from,
// and the home switches are set by the test.
#pragma once

#include "homing/motor_calls.h"
#include "wait_until.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

// Replaces the global motor call table with recording closures for its lifetime and restores the
// earlier table when destroyed. Copying is disabled because the closures capture this.
class ScriptedMotors {
public:
    ScriptedMotors() {
        m_saved = homing::motorCalls();
        auto &c = homing::motorCalls();
        // Each call is one poll. Switch i reads 1 once the poll count reaches its target; a target
        // of -1 keeps it open.
        c.homeStatus = [this](std::uint8_t *x, std::uint8_t *y, std::uint8_t *z, std::uint8_t *r) {
            std::lock_guard lock(m_mutex);
            ++m_polls;
            m_pollThread = std::this_thread::get_id();
            std::uint8_t *out[4] = {x, y, z, r};
            for (int i = 0; i < 4; ++i)
                *out[i] = (m_pollsUntilHome[i] >= 0 && m_polls >= m_pollsUntilHome[i]) ? 1 : 0;
        };
        // Record takes the mutex itself, so it runs before the lock is taken here; std::mutex
        // cannot be locked twice by one thread.
        c.returnHome = [this](int axis, int speed) {
            Record("home " + std::to_string(axis) + " " + std::to_string(speed));
            std::lock_guard lock(m_mutex);
            m_motorThread = std::this_thread::get_id();
        };
        c.stop = [this](int axis) { Record("stop " + std::to_string(axis)); };
        c.zeroCounter = [this](int axis) { Record("zero " + std::to_string(axis)); };
        c.homeSpeed = [this](int axis, float *speed) {
            Record("speed " + std::to_string(axis));
            std::lock_guard lock(m_mutex);
            // Without SetSpeed nothing is written, and the caller's value is left as it was.
            if (m_speedSet) *speed = m_speed;
        };
        c.pause = [this](int ms) { Record("pause " + std::to_string(ms)); };
    }
    ~ScriptedMotors() { homing::motorCalls() = m_saved; }
    ScriptedMotors(const ScriptedMotors &) = delete;
    ScriptedMotors &operator=(const ScriptedMotors &) = delete;

    /// The speed Ostrivel gives (none: it stores nothing).
    void SetSpeed(float speed) {
        std::lock_guard lock(m_mutex);
        m_speed = speed;
        m_speedSet = true;
    }
    /// The axis's switch closes at the `polls`-th poll from now (negative: never).
    void HomeAfter(int axis, int polls) {
        std::lock_guard lock(m_mutex);
        // The target is an absolute poll count. Example: after 5 polls, HomeAfter(1, 2) sets 7, so
        // poll 6 reads 0 and poll 7 reads 1. A count of 0 closes the switch at the very next poll.
        m_pollsUntilHome[axis] = polls < 0 ? -1 : m_polls + polls;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so callers can compare it after the lock is released.
        return m_calls;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    int Polls() {
        std::lock_guard lock(m_mutex);
        return m_polls;
    }
    std::thread::id PollThread() {
        std::lock_guard lock(m_mutex);
        return m_pollThread;
    }
    std::thread::id MotorThread() {
        std::lock_guard lock(m_mutex);
        return m_motorThread;
    }

private:
    void Record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    homing::MotorCalls m_saved;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    int m_polls = 0;
    int m_pollsUntilHome[4] = {-1, -1, -1, -1};
    float m_speed = 0;
    bool m_speedSet = false;
    // Both ids stay the default id until the first poll or home call.
    std::thread::id m_pollThread, m_motorThread;
};

using tests::waitUntil;

} // namespace tarnwick::test
