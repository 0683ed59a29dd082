// Exports: pens.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

KORVANE_API int SetMarkParameter(int pen, int repeatCount, int mode, float markSpeed, float jumpSpeed,
                                 float jumpDelay, float cornerDelay, float laserOnDelay, float laserOffDelay,
                                 float postCornerDelay, float frequency, float power, float valueC,
                                 float pulseWidth, float percentA, float percentB, float markStep) {
    // The order must match the Value enum of the pen table, from mark speed at index 0 to mark
    // step at 13; a swap here would, for example, divide by jump speed where mark speed is meant.
    const float values[14] = {markSpeed,     jumpSpeed,       jumpDelay, cornerDelay, laserOnDelay,
                              laserOffDelay, postCornerDelay, frequency, power,       valueC,
                              pulseWidth,    percentA,        percentB,  markStep};
    return withLockedControl(0, [&](C &c) { return c.SetMarkParameter(pen, repeatCount, mode, values); });
}

// The control refuses this while a job is under way, and after the table it selects pen 0, which
// resets the board.
KORVANE_API bool DownloadMarkParameters(void) {
    return withLockedControl(false, [](C &c) { return c.DownloadMarkParameters(); });
}

// A pen outside the 256-entry table yields false before anything is sent.
KORVANE_API bool SetFirstMarkParameter(int pen) {
    return withLockedControl(false, [&](C &c) { return c.SetFirstMarkParameter(pen); });
}

// Only stored: lead-in and lead-out step counts follow from these at the pen's next
// SetMarkParameter.
KORVANE_API int SetOptimizeParameters(int pen, double leadInTime, double leadOutTime, int minJumpDelay,
                                      double variableJumpDistance, int compensation, int endDelay) {
    return withLockedControl(0, [&](C &c) {
        return c.SetOptimizeParameters(pen, leadInTime, leadOutTime, minJumpDelay, variableJumpDistance,
                                       compensation, endDelay);
    });
}

} // extern "C"

namespace korvane::board {

void addPenExports(std::vector<ExportRow> &rows) {
    // Appends after rows already gathered, leaving earlier ones in place.
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(546, SetMarkParameter),
                                KORVANE_EXPORT_ROW(547, DownloadMarkParameters),
                                KORVANE_EXPORT_ROW(540, SetFirstMarkParameter),
                                KORVANE_EXPORT_ROW(641, SetOptimizeParameters),
                            });
}

} // namespace korvane::board
