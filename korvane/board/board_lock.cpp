// Board lock files: the exclusive flock per serial number, and which boards this process holds.
#include "korvane/board/board_lock.h"

#include "korvane/usb/env.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvane::board {

namespace {

std::mutex &tableMutex() {
    static std::mutex m;
    return m;
}

/// Serial -> lock file descriptor (-1 once released).
std::map<std::string, int> &table() {
    static std::map<std::string, int> t;
    return t;
}

void reportHeld() {
    std::fprintf(stderr, "Error: %s\n", std::strerror(EEXIST));
}

} // namespace

std::string boardLockPath(const std::string &serial) {
    const auto dir = env::text("KORVANE64_LOCK_DIR").value_or("/tmp");
    return dir + "/korvane64-" + serial + ".lock";
}

bool acquireBoardLock(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    // The entry is made before the lock is taken: a failure to make it (no memory) holds nothing.
    auto &fdOfSerial = table().try_emplace(serial, -1).first->second;
    if (fdOfSerial >= 0) {
        reportHeld();
        return false;
    }
    const auto path = boardLockPath(serial);
    // The folder is shared with everyone: a name planted there must neither lead the open to a
    // file elsewhere (symlink) nor hang it (FIFO).
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) reportHeld();
        return false;
    }
    fdOfSerial = fd;
    return true;
}

void releaseBoardLock(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    auto &t = table();
    if (auto it = t.find(serial); it != t.end() && it->second >= 0) {
        ::close(it->second);
        it->second = -1;
    }
}

bool boardLockHeld(const std::string &serial) {
    std::lock_guard lock(tableMutex());
    const auto it = table().find(serial);
    return it != table().end() && it->second >= 0;
}

} // namespace korvane::board
