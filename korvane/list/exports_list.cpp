// Exports: list settings and the null command.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// Each export runs its member call under withLockedControl. The leading argument matches the
// return type and serves as the fallback result: -1 here.
KORVANE_API int SetJumpOptimizeDist(double distance) {
    return withLockedControl(-1, [&](C &c) { return c.SetJumpOptimizeDist(distance); });
}

// This getter falls back to 0.0.
KORVANE_API double GetJumpOptimizeDist(void) {
    return withLockedControl(0.0, [](C &c) { return c.GetJumpOptimizeDist(); });
}

KORVANE_API int GetZBasePos(void) {
    return withLockedControl(-1, [](C &c) { return c.GetZBasePos(); });
}

KORVANE_API int SetZBasePos(int position) {
    return withLockedControl(-1, [&](C &c) { return c.SetZBasePos(position); });
}

KORVANE_API int SetPlaneCorrectMode(int mode) {
    return withLockedControl(-1, [&](C &c) { return c.SetPlaneCorrectMode(mode); });
}

// NullCommand takes no arguments and falls back to -1 like the other int exports.
KORVANE_API int NullCommand(void) {
    return withLockedControl(-1, [](C &c) { return c.NullCommand(); });
}

} // extern "C"

namespace korvane::board {

// Appends one row per export in this file. Each row pairs a number with an export, and the numbers
// need not follow the order of the rows.
void addListExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(652, SetJumpOptimizeDist),
                                KORVANE_EXPORT_ROW(653, GetJumpOptimizeDist),
                                KORVANE_EXPORT_ROW(646, GetZBasePos),
                                KORVANE_EXPORT_ROW(647, SetZBasePos),
                                KORVANE_EXPORT_ROW(648, SetPlaneCorrectMode),
                                KORVANE_EXPORT_ROW(621, NullCommand),
                            });
}

} // namespace korvane::board
