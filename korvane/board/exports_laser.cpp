// Exports: laser.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// The fallback is -1. This export, SetLaserModeEx and SetIPG_DibMode go through withLockedControl;
// every other laser export goes through withControl.
KORVANE_API int SetLaserMode(int type, int standbyEnable, float frequency, float duty) {
    return withLockedControl(-1, [&](C &c) { return c.SetLaserMode(type, standbyEnable, frequency, duty); });
}

// The last two arguments are passed on in the order given, field4 before field2. The ordinal is
// 101, apart from SetLaserMode's 534.
KORVANE_API int SetLaserModeEx(int type, int standbyEnable, float frequency, float duty, int field4,
                               int field2) {
    return withLockedControl(
        -1, [&](C &c) { return c.SetLaserModeEx(type, standbyEnable, frequency, duty, field4, field2); });
}

KORVANE_API bool SetIPG_DibMode(int flag) {
    return withLockedControl(false, [&](C &c) { return c.SetIPG_DibMode(flag); });
}

// LaserSignalOn and LaserSignalOff take no arguments, so their rows' arguments read "none".
KORVANE_API bool LaserSignalOn(void) {
    return withControl(false, [](C &c) { return c.LaserSignalOn(); });
}

KORVANE_API bool LaserSignalOff(void) {
    return withControl(false, [](C &c) { return c.LaserSignalOff(); });
}

KORVANE_API bool SetFiberLaserEn(int enable) {
    return withControl(false, [&](C &c) { return c.SetFiberLaserEn(enable); });
}

// The fallback is -1, whereas the bool laser exports fall back to false.
KORVANE_API int LaserSignalOffset(int offset) {
    return withControl(-1, [&](C &c) { return c.LaserSignalOffset(offset); });
}

KORVANE_API bool OpenGuideLight(void) {
    return withControl(false, [](C &c) { return c.OpenGuideLight(); });
}

KORVANE_API bool CloseGuideLight(void) {
    return withControl(false, [](C &c) { return c.CloseGuideLight(); });
}

// The fallback 0 is typed std::uint8_t to match the result, so a failed read looks the same as a
// setting of 0.
KORVANE_API uint8_t GetLaserGalvoErrSetting(void) {
    return withControl(std::uint8_t{0}, [](C &c) { return c.GetLaserGalvoErrSetting(); });
}

// Returns nothing, so the caller is never told when the call fails.
KORVANE_API void DisableLaserGalvoErr(uint8_t setting) {
    withControl([&](C &c) { c.DisableLaserGalvoErr(setting); });
}

// flag is a byte, so the row's arguments read "byte".
KORVANE_API bool Pym2CloseLaser(uint8_t flag) {
    return withControl(false, [&](C &c) { return c.Pym2CloseLaser(flag); });
}

KORVANE_API bool Pym2Is2D(uint8_t flag) {
    return withControl(false, [&](C &c) { return c.Pym2Is2D(flag); });
}

// The only double parameter in this family; its row's arguments read "double".
KORVANE_API bool SPI_SimmerCurrent(double percent) {
    return withControl(false, [&](C &c) { return c.SPI_SimmerCurrent(percent); });
}

KORVANE_API bool SPI_ModeSelect(int mode) {
    return withControl(false, [&](C &c) { return c.SPI_ModeSelect(mode); });
}

KORVANE_API bool SPI_WaveForm(int wave) {
    return withControl(false, [&](C &c) { return c.SPI_WaveForm(wave); });
}

} // extern "C"

namespace korvane::board {

// None of these ordinals is in kOrdinalOnly, so every row here is also bound by name. The ordinals
// 101, 103 and 107 sit apart from the 5xx and 6xx ordinals of the rest.
void addLaserExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(534, SetLaserMode),
                                KORVANE_EXPORT_ROW(101, SetLaserModeEx),
                                KORVANE_EXPORT_ROW(635, SetIPG_DibMode),
                                KORVANE_EXPORT_ROW(574, LaserSignalOn),
                                KORVANE_EXPORT_ROW(575, LaserSignalOff),
                                KORVANE_EXPORT_ROW(577, SetFiberLaserEn),
                                KORVANE_EXPORT_ROW(651, LaserSignalOffset),
                                KORVANE_EXPORT_ROW(562, OpenGuideLight),
                                KORVANE_EXPORT_ROW(563, CloseGuideLight),
                                KORVANE_EXPORT_ROW(654, GetLaserGalvoErrSetting),
                                KORVANE_EXPORT_ROW(655, DisableLaserGalvoErr),
                                KORVANE_EXPORT_ROW(103, Pym2CloseLaser),
                                KORVANE_EXPORT_ROW(107, Pym2Is2D),
                                KORVANE_EXPORT_ROW(557, SPI_SimmerCurrent),
                                KORVANE_EXPORT_ROW(558, SPI_ModeSelect),
                                KORVANE_EXPORT_ROW(559, SPI_WaveForm),
                            });
}

} // namespace korvane::board
