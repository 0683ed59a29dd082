// The process's one board-control object and the connection operations around it.
#pragma once

#include "korvane/board/dax_usb_control.h"

#include <exception>

namespace korvane::board {

/// The board-control object, or null while no connection exists.
CDax_USBControl *control();

int boardCount();
int openBoard(int index, void *window, bool direct);
int openBoardLite(int index, void *window);
int createBoardContext();
void closeBoard();
void closeBoardLite();
int readSerialByIndex(int index, char *text);

/// Holds the object for the length of one export call: a close on another thread (the homing
/// library polls from its own) waits until no call holds it before it deletes the object.
class ControlUse {
public:
    ControlUse();
    ~ControlUse();
    ControlUse(const ControlUse &) = delete;
    ControlUse &operator=(const ControlUse &) = delete;
    CDax_USBControl *get() const { return m_control; }

private:
    CDax_USBControl *m_control;
};

/// The boundary of every export: a C host cannot catch an exception, so one that reaches here (no
/// memory, no thread) gives the export's `failure` value instead.
template <typename R, typename F> R guardedExport(R failure, F &&f) noexcept {
    try {
        // The exception machinery's per-thread storage, taken now: made at the first throw, when
        // memory may already be gone, its failure would end the host. (Read into a volatile: the
        // call is pure and would otherwise be dropped.)
        [[maybe_unused]] volatile const int pending = std::uncaught_exceptions();
        return static_cast<R>(f());
    } catch (...) {
        return failure;
    }
}

template <typename F> void guardedExport(F &&f) noexcept {
    guardedExport(0, [&] {
        f();
        return 0;
    });
}

/// Runs `f` on the object, or gives `none` without a connection or when `f` fails by an exception.
template <typename R, typename F> R withControl(R none, F &&f) noexcept {
    return guardedExport(none, [&] {
        ControlUse use;
        CDax_USBControl *c = use.get();
        return c ? static_cast<R>(f(*c)) : none;
    });
}

template <typename F> void withControl(F &&f) noexcept {
    guardedExport([&] {
        ControlUse use;
        if (CDax_USBControl *c = use.get()) f(*c);
    });
}

/// As withControl, under the object's host lock (CDax_USBControl::HostLock).
template <typename R, typename F> R withLockedControl(R none, F &&f) noexcept {
    return withControl(none, [&](CDax_USBControl &c) {
        const CDax_USBControl::HostLock hold(c);
        return static_cast<R>(f(c));
    });
}

template <typename F> void withLockedControl(F &&f) noexcept {
    withControl([&](CDax_USBControl &c) {
        const CDax_USBControl::HostLock hold(c);
        f(c);
    });
}

} // namespace korvane::board
