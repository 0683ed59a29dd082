// Per-board lock across processes on Windows: a named semaphore per serial number, alive as long
// as its handle (the system closes it when the process dies).
#include "korvane/board/board_lock.h"

#include "korvane/usb/win32_message_box.h"

#include <map>
#include <mutex>

namespace korvane::board {

namespace {

std::mutex &tableMutex() {
    static std::mutex m;
    return m;
}

/// Serial -> semaphore handle (null once released).
std::map<std::string, HANDLE> &table() {
    static std::map<std::string, HANDLE> t;
    return t;
}

void reportHeld() {
    korvane::win32::showMessage(korvane::win32::systemMessage(ERROR_ALREADY_EXISTS), "Error",
                                MB_ICONINFORMATION);
}

} // namespace

std::string boardLockPath(const std::string &serial) {
    return serial; // the semaphore's name
}

bool acquireBoardLock(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    // The entry and the name are made before the semaphore: a failure to make them holds nothing.
    auto &slot = table()[serial];
    const auto name = korvane::win32::wide(boardLockPath(serial));
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 4, name.c_str());
    if (!semaphore) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(semaphore);
        reportHeld();
        return false;
    }
    if (slot) CloseHandle(slot);
    slot = semaphore;
    return true;
}

void releaseBoardLock(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    auto &t = table();
    if (auto it = t.find(serial); it != t.end() && it->second) {
        CloseHandle(it->second);
        it->second = nullptr;
    }
}

bool boardLockHeld(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    const auto it = table().find(serial);
    return it != table().end() && it->second;
}

} // namespace korvane::board
