// Homing exports: the UI-thread object and its window, driven by the host.
#include "homing/motor_calls.h"
#include "homing/step_motor_thread.h"
#include "misc/no_throw.h"
#include "tarnwick/tarnwick.h"

#include <memory>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick::homing {

namespace {

std::mutex g_mutex;
std::shared_ptr<CStepMotorThread> g_thread;

std::shared_ptr<CStepMotorThread> thread() {
    std::lock_guard lock(g_mutex);
    return g_thread;
}

/// Unloading the library destroys the window, so that no poll outlives the code it runs.
struct Library {
    Library() { motorCalls(); } // bound first, so that it is still there when the window goes
    ~Library() {
        std::shared_ptr<CStepMotorThread> t;
        {
            std::lock_guard lock(g_mutex);
            t.swap(g_thread);
        }
        if (t) t->DestroyReturnZeroWindow();
    }
} g_library;

} // namespace

} // namespace tarnwick::homing

using tarnwick::guarded;
using tarnwick::homing::thread;

extern "C" {

// No export reports a failure: one that meets no memory or no thread does nothing (no object, no
// window), and the host goes on.

void Tarn_StartMotorReturnZeroThread(void) {
    guarded([] {
        std::lock_guard lock(tarnwick::homing::g_mutex);
#ifdef _WIN32
        // The window's thread cannot be joined while the loader unloads the library: once homing has
        // started, the library stays until the process ends.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&Tarn_StartMotorReturnZeroThread), &self);
#endif
        if (!tarnwick::homing::g_thread)
            tarnwick::homing::g_thread = std::make_shared<tarnwick::homing::CStepMotorThread>();
    });
}

void Tarn_CloseMotorReturnZeroThread(void) {
    guarded([] {
        std::shared_ptr<tarnwick::homing::CStepMotorThread> t;
        {
            std::lock_guard lock(tarnwick::homing::g_mutex);
            t.swap(tarnwick::homing::g_thread);
        }
        if (t) t->DestroyReturnZeroWindow();
    });
}

void Tarn_ShowMotorReturnZeroWindow(void) {
    guarded([] {
        if (auto t = thread()) t->ShowReturnZeroWindow();
    });
}

void Tarn_HideMotorReturnZeroWindow(void) {
    guarded([] {
        if (auto t = thread()) t->HideReturnZeroWindow();
    });
}

void Tarn_ExitMotorReturnZeroWindow(void) {
    guarded([] {
        if (auto t = thread()) t->ExitReturnZeroWindow();
    });
}

void Tarn_StartMotorReturnZero(int axis) {
    guarded([axis] {
        if (auto t = thread()) t->StartReturnZero(axis);
    });
}

void Tarn_StopMotorReturnZero(void) {
    guarded([] {
        if (auto t = thread()) t->StopReturnZero();
    });
}

} // extern "C"
