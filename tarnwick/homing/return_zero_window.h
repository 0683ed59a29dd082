// The homing window as the UI-thread object sees it: a Qt dialog when the host runs a QApplication,
// otherwise the same controller on a window-less timer thread. Every call is carried to the thread
// that owns the window.
#pragma once

#include <memory>

namespace tarnwick::homing {

class CReturnZeroWindow {
public:
    /// Destroying the window stops its axis and its poll.
    virtual ~CReturnZeroWindow() = default;
    /// Shows the window (hidden first when visible, so that it comes up again) and repaints it.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    /// Ends the dialog with OK: the window hides, a running homing still completes.
    virtual void Exit() = 0;
    virtual void StartReturnZero(int axis) = 0;
    virtual void StopReturnZero() = 0;

    virtual bool IsVisible() = 0;
    virtual bool IsHoming() = 0;
    virtual int Axis() = 0;
};

/// A Qt dialog on the QApplication's thread; null when the process has no QApplication.
std::unique_ptr<CReturnZeroWindow> createQtReturnZeroWindow();
/// Windows: a Win32 dialog on the calling thread; null when that thread runs no message loop.
std::unique_ptr<CReturnZeroWindow> createWin32ReturnZeroWindow();
/// The window-less form: the controller and its 100 ms poll on a thread of its own.
std::unique_ptr<CReturnZeroWindow> createHeadlessReturnZeroWindow();

} // namespace tarnwick::homing
