// Homing of one step-motor axis, independent of any window toolkit: the window that holds it arms
// and kills its 100 ms poll and hides when the axis is home.
#pragma once

namespace tarnwick::homing {

constexpr int kHomingTimerId = 11;
constexpr int kHomingPeriodMs = 100;
constexpr int kStartPauseMs = 150;

/// The speed an axis is homed at: cut toward zero, saturated, NaN as 0.
int homingSpeed(float speed);

class CReturnZeroController {
public:
    /// What the controller needs from the window that holds it.
    class Window {
    public:
        virtual ~Window() = default;
        virtual void SetHomingTimer() = 0;
        virtual void KillHomingTimer() = 0;
        /// The axis is home: end the dialog (hide the window).
        virtual void EndHoming() = 0;
    };

    explicit CReturnZeroController(Window &window) : m_window(window) {}

    /// Arms the poll, pauses, asks for the axis's speed and starts its return-home move.
    void StartReturnZero(int axis);
    /// Kills the poll and stops the window's axis (also when no homing runs).
    void StopReturnZero();
    /// One poll of the home switches; true when the axis was found home (stopped, zeroed, ended).
    bool OnTimer();

    int Axis() const { return m_nAxis; }
    bool Homing() const { return m_bHoming; }

private:
    Window &m_window;
    int m_nAxis = 0;
    bool m_bHoming = false;
};

} // namespace tarnwick::homing
