// Exports: run control.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// ReadyMark, ReadyPreview, ResetDataStream, ZeroCounter and GetRotateAngle_R go through
// withLockedControl; the other run exports go through withControl.
KORVANE_API bool ReadyMark(void) {
    return withLockedControl(false, [](C &c) { return c.ReadyMark(); });
}

KORVANE_API bool ReadyPreview(void) {
    return withLockedControl(false, [](C &c) { return c.ReadyPreview(); });
}

// Ordinal 45 is in kOrdinalOnly, so hosts bind this export by number only.
KORVANE_API bool ResetDataStream(void) {
    return withLockedControl(false, [](C &c) { return c.ResetDataStream(); });
}

KORVANE_API bool StartReadDataThread(void) {
    return withControl(false, [](C &c) { return c.StartReadDataThread(); });
}

KORVANE_API bool StartMark(void) {
    return withControl(false, [](C &c) { return c.StartMark(); });
}

// WriteDataEnd and SetOverallMarkCounts return nothing, so the caller is never told when either
// one fails.
KORVANE_API void WriteDataEnd(void) {
    withControl([](C &c) { c.WriteDataEnd(); });
}

KORVANE_API void SetOverallMarkCounts(int count) {
    withControl([&](C &c) { c.SetOverallMarkCounts(count); });
}

// Placed at ordinal 100, apart from the 54x ordinals of the exports around it.
KORVANE_API bool IsReadDataEnd(void) {
    return withControl(false, [](C &c) { return c.IsReadDataEnd(); });
}

KORVANE_API bool IsMarkEnd(void) {
    return withControl(false, [](C &c) { return c.IsMarkEnd(); });
}

// The fallback is written as std::int64_t so that it has the export's result type; the row's
// result word is "int64".
KORVANE_API int64_t GetProducedData(void) {
    return withControl(std::int64_t{0}, [](C &c) { return c.GetProducedData(); });
}

// The fallback is -1, unlike the bool exports around it, which fall back to false.
KORVANE_API int ZeroCounter(void) {
    return withLockedControl(-1, [](C &c) { return c.ZeroCounter(); });
}

KORVANE_API bool StopMark(void) {
    return withControl(false, [](C &c) { return c.StopMark(); });
}

KORVANE_API bool StopPreview(void) {
    return withControl(false, [](C &c) { return c.StopPreview(); });
}

KORVANE_API bool StopCalcData(void) {
    return withControl(false, [](C &c) { return c.StopCalcData(); });
}

// SuspendMarking and ResumeMarking fall back to 0, not -1.
KORVANE_API int SuspendMarking(void) {
    return withControl(0, [](C &c) { return c.SuspendMarking(); });
}

KORVANE_API int ResumeMarking(void) {
    return withControl(0, [](C &c) { return c.ResumeMarking(); });
}

// The first argument is passed on as it is and not read here. Ordinal 53 is in kOrdinalOnly, and
// the row's arguments read "int, pointer".
KORVANE_API int GetRotateAngle_R(int unused, float *angle) {
    return withLockedControl(-1, [&](C &c) { return c.GetRotateAngle_R(unused, angle); });
}

} // extern "C"

namespace korvane::board {

// The ordinals here are not in ascending order. exportTable sorts all rows, so the list can stay
// grouped by call.
void addRunControlExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(548, ReadyMark),
                                KORVANE_EXPORT_ROW(549, ReadyPreview),
                                KORVANE_EXPORT_ROW(45, ResetDataStream),
                                KORVANE_EXPORT_ROW(551, StartReadDataThread),
                                KORVANE_EXPORT_ROW(544, StartMark),
                                KORVANE_EXPORT_ROW(541, WriteDataEnd),
                                KORVANE_EXPORT_ROW(542, SetOverallMarkCounts),
                                KORVANE_EXPORT_ROW(100, IsReadDataEnd),
                                KORVANE_EXPORT_ROW(543, IsMarkEnd),
                                KORVANE_EXPORT_ROW(545, GetProducedData),
                                KORVANE_EXPORT_ROW(552, ZeroCounter),
                                KORVANE_EXPORT_ROW(553, StopMark),
                                KORVANE_EXPORT_ROW(554, StopPreview),
                                KORVANE_EXPORT_ROW(555, StopCalcData),
                                KORVANE_EXPORT_ROW(634, SuspendMarking),
                                KORVANE_EXPORT_ROW(633, ResumeMarking),
                                KORVANE_EXPORT_ROW(53, GetRotateAngle_R),
                            });
}

} // namespace korvane::board
