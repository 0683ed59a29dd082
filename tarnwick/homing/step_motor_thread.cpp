// The UI-thread homing object: shows, hides and ends the homing window and passes starts and stops on.
#include "homing/step_motor_thread.h"

namespace tarnwick::homing {

CStepMotorThread::~CStepMotorThread() {
    DestroyReturnZeroWindow();
}

std::shared_ptr<CReturnZeroWindow> CStepMotorThread::Window() {
    std::lock_guard lock(m_mutex);
    return m_pReturnZeroDlg;
}

void CStepMotorThread::ShowReturnZeroWindow() {
    auto window = Window();
    if (!window) {
        // Made without the lock held: a Qt dialog is made on the application's thread, which may be
        // waiting for this lock itself.
#ifdef _WIN32
        std::shared_ptr<CReturnZeroWindow> made = createWin32ReturnZeroWindow();
#else
        std::shared_ptr<CReturnZeroWindow> made = createQtReturnZeroWindow();
#endif
        if (!made) made = createHeadlessReturnZeroWindow();
        std::unique_lock lock(m_mutex);
        if (!m_pReturnZeroDlg) m_pReturnZeroDlg = made;
        window = m_pReturnZeroDlg;
        lock.unlock();
    }
    window->Show();
}

void CStepMotorThread::HideReturnZeroWindow() {
    if (auto window = Window()) window->Hide();
}

void CStepMotorThread::ExitReturnZeroWindow() {
    if (auto window = Window()) window->Exit();
}

void CStepMotorThread::StartReturnZero(int axis) {
    if (auto window = Window()) window->StartReturnZero(axis);
}

void CStepMotorThread::StopReturnZero() {
    if (auto window = Window()) window->StopReturnZero();
}

void CStepMotorThread::DestroyReturnZeroWindow() {
    std::shared_ptr<CReturnZeroWindow> window;
    {
        std::lock_guard lock(m_mutex);
        window.swap(m_pReturnZeroDlg);
    }
    window.reset();
}

} // namespace tarnwick::homing
