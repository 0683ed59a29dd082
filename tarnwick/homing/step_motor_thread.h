// The UI-thread object of homing: it holds the homing window, created at the first show.
#pragma once

#include "homing/return_zero_window.h"

#include <memory>
#include <mutex>

namespace tarnwick::homing {

class CStepMotorThread {
public:
    /// Destroys the window (its axis is stopped).
    ~CStepMotorThread();

    void ShowReturnZeroWindow();
    void HideReturnZeroWindow();
    void ExitReturnZeroWindow();
    void StartReturnZero(int axis);
    void StopReturnZero();
    void DestroyReturnZeroWindow();

    /// The window, or null before the first show.
    std::shared_ptr<CReturnZeroWindow> Window();

private:
    std::mutex m_mutex;
    std::shared_ptr<CReturnZeroWindow> m_pReturnZeroDlg;
};

} // namespace tarnwick::homing
