// The homing window "回零" with its "停止" button, as a Qt dialog.
#pragma once

#include "homing/return_zero_controller.h"

#include <QDialog>
#include <QTimer>

class QPushButton;

namespace tarnwick::homing {

/// Topmost at (0, 0), not centred; polls the home switch with a 100 ms QTimer on its own thread.
class CTarnReturnZeroDlg final : public QDialog, public CReturnZeroController::Window {
public:
    CTarnReturnZeroDlg();
    /// OnDestroy: the window's axis is stopped.
    ~CTarnReturnZeroDlg() override;

    CReturnZeroController &Controller() { return m_controller; }
    QPushButton *StopButton() const { return m_pStopButton; }
    bool TimerActive() const { return m_timer.isActive(); }

    /// "停止", the close box and Escape: stop the axis, then hide.
    void reject() override;

private:
    void SetHomingTimer() override;
    void KillHomingTimer() override;
    void EndHoming() override;

    QTimer m_timer;
    QPushButton *m_pStopButton = nullptr;
    CReturnZeroController m_controller{*this};
};

} // namespace tarnwick::homing
