// Per-board lock across processes: an exclusive flock on a lock file named by the serial number.
#pragma once

#include <string>

namespace korvane::board {

/// Lock file of a serial: $KORVANE64_LOCK_DIR (default /tmp) / "korvane64-<serial>.lock".
std::string boardLockPath(const std::string &serial);
/// Takes the board's lock for this process; when another connection holds it, says so on
/// standard error ("Error: " and the system's text for "already exists") and returns false.
bool acquireBoardLock(const std::string &serial);
/// Releases the lock if this process holds it; the entry stays in the table.
void releaseBoardLock(const std::string &serial);
bool boardLockHeld(const std::string &serial);

} // namespace korvane::board
