// Homing one axis at a time: start at its home speed, poll until it is home, stop.
#include "homing/return_zero_controller.h"

#include "homing/motor_calls.h"
#include "misc/no_throw.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnwick::homing {

using tarnwick::guarded;

namespace {

bool knownAxis(int axis) {
    return axis >= 0 && axis <= 3;
}

} // namespace

int homingSpeed(float speed) {
    if (std::isnan(speed)) return 0;
    if (speed >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (speed <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(speed);
}

// The three run on the window's thread (a timer, a message loop): a call that fails by an exception
// (no memory) is a call that did nothing, never the end of that thread.

void CReturnZeroController::StartReturnZero(int axis) {
    MotorCalls &calls = motorCalls();
    // One axis homes at a time: the one running is stopped before another starts.
    if (m_bHoming && axis != m_nAxis && knownAxis(m_nAxis)) guarded([&] { calls.stop(m_nAxis); });
    m_nAxis = axis;
    m_window.SetHomingTimer();
    m_bHoming = true;
    guarded([&] {
        calls.pause(kStartPauseMs);
        float speed = 0.0f;
        calls.homeSpeed(m_nAxis, &speed);
        const int s = homingSpeed(speed);
        // A speed of 0 or less is no move; the poll still runs until the host stops it.
        if (knownAxis(m_nAxis) && s > 0) calls.returnHome(m_nAxis, s);
    });
}

void CReturnZeroController::StopReturnZero() {
    m_window.KillHomingTimer();
    m_bHoming = false;
    if (knownAxis(m_nAxis)) guarded([&] { motorCalls().stop(m_nAxis); });
}

bool CReturnZeroController::OnTimer() {
    MotorCalls &calls = motorCalls();
    std::uint8_t flags[4] = {0, 0, 0, 0};
    // A poll that fails finds the axis not home: the next one asks again.
    if (!guarded(false, [&] {
            calls.homeStatus(&flags[0], &flags[1], &flags[2], &flags[3]);
            return true;
        }))
        return false;
    if (!knownAxis(m_nAxis) || flags[m_nAxis] == 0) return false;
    m_window.KillHomingTimer();
    m_bHoming = false;
    guarded([&] {
        calls.stop(m_nAxis);
        calls.zeroCounter(m_nAxis);
    });
    m_window.EndHoming();
    return true;
}

} // namespace tarnwick::homing
