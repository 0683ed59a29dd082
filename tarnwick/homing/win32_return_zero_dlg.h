// The homing window "回零" with its "停止" button, as a Win32 dialog on the thread that first shows it.
#pragma once

#include "homing/return_zero_controller.h"

#include <windows.h>

namespace tarnwick::homing {

/// Modeless, topmost at (0, 0), not centred; polls the home switch with timer 11 (100 ms) on the
/// message loop of the thread that made it.
class CTarnReturnZeroDlg final : public CReturnZeroController::Window {
public:
    /// Made on the calling thread; Handle() is null when the dialog could not be made.
    CTarnReturnZeroDlg();
    /// Destroys the window (its axis is stopped) on its own thread.
    ~CTarnReturnZeroDlg() override;
    CTarnReturnZeroDlg(const CTarnReturnZeroDlg &) = delete;
    CTarnReturnZeroDlg &operator=(const CTarnReturnZeroDlg &) = delete;

    HWND Handle() const { return m_hWnd; }
    CReturnZeroController &Controller() { return m_controller; }

    /// "停止", the close box and Escape: stop the axis, then hide.
    void OnCancel();

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    void SetHomingTimer() override;
    void KillHomingTimer() override;
    void EndHoming() override;

    HWND m_hWnd = nullptr;
    CReturnZeroController m_controller{*this};
};

} // namespace tarnwick::homing
