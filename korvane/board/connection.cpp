// The process's board-control object: full and lite open, close, the use count that a close waits for.
#include "korvane/board/connection.h"

#include "korvane/board/serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>

namespace korvane::board {

namespace {

std::atomic<CDax_USBControl *> g_control{nullptr};
std::atomic<int> g_users{0}; // export calls holding the object

/// Ends the connection and deletes the object; the board lock goes last, once the job is
/// stopped and the device released.
void teardown() {
    CDax_USBControl *c = g_control.exchange(nullptr);
    if (!c) return;
    if (g_users.load() != 0) {
        // A call on another thread still holds the object: release a writer that waits for
        // buffer space, then let the calls leave before anything is freed.
        c->StopCalcData();
        while (g_users.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c->CloseSession();
    c->ReleaseBoardLock();
    delete c;
}

/// `failure` is the open's result when it fails by an exception (no memory, no thread for the stream).
template <typename Open> int openWith(int index, int failure, Open &&open) {
    if (index < 0) return kNoBoard;
    // One connection per process: an open replaces the one that exists.
    teardown();
    CDax_USBControl *c = nullptr;
    int r = failure;
    try {
        if (boardCount() == 0) return kNoBoard;
        c = new CDax_USBControl();
        g_control = c;
        r = open(*c);
    } catch (...) {
        r = failure;
    }
    // A refused open leaves nothing: no object, no device, no board lock.
    if (r < 0 && c) {
        g_control = nullptr;
        c->CloseSession();
        c->ReleaseBoardLock();
        delete c;
    }
    return r;
}

} // namespace

ControlUse::ControlUse() {
    g_users.fetch_add(1);
    m_control = g_control.load();
}

ControlUse::~ControlUse() {
    g_users.fetch_sub(1);
}

CDax_USBControl *control() {
    return g_control.load();
}

int boardCount() {
    return std::clamp(usb::makeBus()->count(), 0, 255);
}

int openBoard(int index, void *window, bool direct) {
    return openWith(index, kNoStreamBuffer,
                    [&](CDax_USBControl &c) { return c.OpenSession(index, window, direct); });
}

int openBoardLite(int index, void *window) {
    return openWith(index, kDeviceNotOpen,
                    [&](CDax_USBControl &c) { return c.OpenDeviceOnly(index, window); });
}

int createBoardContext() {
    if (!g_control.load()) g_control = new CDax_USBControl();
    return 1;
}

void closeBoard() {
    teardown();
}

// The lite close also ends a full connection properly: deleting the object under a running
// stream thread would crash the host.
void closeBoardLite() {
    teardown();
}

int readSerialByIndex(int index, char *text) {
    if (!text || index < 0) return -1;
    auto bus = usb::makeBus();
    if (index >= bus->count()) return -1;
    std::string serial;
    {
        auto device = bus->open(index);
        if (!device || !device->isOpen() || !device->control()) return -1;
        std::uint8_t b[16];
        if (!readSerialBytes(*device->control(), b)) return -1;
        serial = serialMissing(b) ? std::string("0000000000") : formatSerial(b);
    }
    std::memcpy(text, serial.c_str(), serial.size() + 1);
    return 1;
}

} // namespace korvane::board
