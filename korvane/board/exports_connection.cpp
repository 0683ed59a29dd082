// Exports: connection and board identity, status and board information.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::control;
using korvane::board::guardedExport;
using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// Without memory for the bus, no board is found.
KORVANE_API int GetUSB_BoardCounts(void) {
    return guardedExport(0, [] { return korvane::board::boardCount(); });
}

// The third parameter is unnamed and never read, yet the row still lists it, so its arguments read
// "int, pointer, pointer". The fallback is kNoStreamBuffer, while OpenUSB_BoardLite falls back to
// kDeviceNotOpen.
KORVANE_API int OpenUSB_Board(int index, void *window, const char *) {
    return guardedExport(int{korvane::board::kNoStreamBuffer},
                         [&] { return korvane::board::openBoard(index, window, false); });
}

// The same open as OpenUSB_Board, but with openBoard's last argument true and no third parameter.
// Ordinal 59 is in kOrdinalOnly, so hosts bind this export by number only.
KORVANE_API int OpenUSB_BoardDirect(int index, void *window) {
    return guardedExport(int{korvane::board::kNoStreamBuffer}, [&] {
        const int r = korvane::board::openBoard(index, window, true);
        // m_bZFormula is cleared only when openBoard returns 1, inside the same guarded call. Any
        // other result is passed back unchanged and leaves the field as it was.
        if (r == 1) control()->m_bZFormula = 0;
        return r;
    });
}

// Ordinal 2 here and ordinal 3 for CloseUSB_BoardLite are both in kOrdinalOnly, so renumbering
// either one breaks hosts that bind by number.
KORVANE_API int OpenUSB_BoardLite(int index, void *window) {
    return guardedExport(int{korvane::board::kDeviceNotOpen},
                         [&] { return korvane::board::openBoardLite(index, window); });
}

// -1 when the object cannot be made (no memory): nothing exists then.
KORVANE_API int CreateBoardContext(void) {
    return guardedExport(-1, [] { return korvane::board::createBoardContext(); });
}

// Returns nothing, so the caller is never told when closeBoard fails.
KORVANE_API void CloseUSB_Board(void) {
    guardedExport([] { korvane::board::closeBoard(); });
}

KORVANE_API void CloseUSB_BoardLite(void) {
    guardedExport([] { korvane::board::closeBoardLite(); });
}

KORVANE_API int ReadUSB_BoardSN(char *text) {
    return withControl(-1, [&](C &c) { return c.ReadUSB_BoardSN(text); });
}

// Goes through guardedExport rather than withControl. The board is picked by index, and no control
// object is handed to the lambda.
KORVANE_API int ReadUSB_BoardSN_ByIndex(int index, char *text) {
    return guardedExport(-1, [&] { return korvane::board::readSerialByIndex(index, text); });
}

KORVANE_API int SetGalvaProtocol(int protocol) {
    // The protocol sets how many words a command takes: never in the middle of another thread's command.
    return withLockedControl(-1, [&](C &c) { return c.SetGalvaProtocol(protocol); });
}

KORVANE_API int GetGalvaProtocol(void) {
    return withControl(-1, [&](C &c) { return c.GetGalvaProtocol(); });
}

KORVANE_API int GetDaxInterfaceVersion(char *text) {
    return withControl(-1, [&](C &c) { return c.GetDaxInterfaceVersion(text); });
}

KORVANE_API int GetUSB_FirmwareVersion(char *text) {
    return withControl(-1, [&](C &c) { return c.GetUSB_FirmwareVersion(text); });
}

KORVANE_API int GetFPGA_FirmwareVersion(char *text) {
    return withControl(-1, [&](C &c) { return c.GetFPGA_FirmwareVersion(text); });
}

// The fallback is typed std::uint8_t so that it has the export's result type; the row's result
// word is "byte".
KORVANE_API uint8_t GetMarkStatus(void) {
    return withControl(std::uint8_t{0}, [&](C &c) { return c.GetMarkStatus(); });
}

KORVANE_API int GetMarkTime(void) {
    return withControl(0, [&](C &c) { return c.GetMarkTime(); });
}

KORVANE_API bool GetMarkCounts(uint8_t *count1, uint8_t *count2) {
    return withControl(false, [&](C &c) { return c.GetMarkCounts(count1, count2); });
}

KORVANE_API bool GetLaserAndScannerStatus(int *laser, int *scanner) {
    return withControl(false, [&](C &c) { return c.GetLaserAndScannerStatus(laser, scanner); });
}

KORVANE_API bool GetScannerPosition(float *x, float *y) {
    return withControl(false, [&](C &c) { return c.GetScannerPosition(x, y); });
}

KORVANE_API bool Read_Board_Info(uint8_t *block) {
    return withControl(false, [&](C &c) { return c.Read_Board_Info(block); });
}

KORVANE_API bool SwitchStatusRegister(uint8_t reg, uint16_t value, uint8_t readBack, uint8_t *block) {
    return withControl(false, [&](C &c) { return c.SwitchStatusRegister(reg, value, readBack, block); });
}

// Goto_Z at 60 and GetZPosition at 61 are ordinal-only rows listed in kOrdinalOnly.
KORVANE_API int Goto_Z(int target) {
    return withControl(-1, [&](C &c) { return c.Goto_Z(target); });
}

KORVANE_API int GetZPosition(void) {
    // The fallback is 32767 rather than 0 or -1, so a caller cannot tell a failed read from a
    // board that reports 32767.
    return withControl(32767, [&](C &c) { return c.GetZPosition(); });
}

} // extern "C"

namespace korvane::board {

// Rows may be appended in any order because exportTable sorts them by ordinal afterwards. Ordinals
// must stay unique across every family: exportByOrdinal returns the first row that lower_bound
// reaches, and std::sort keeps no order among equal keys, so with a duplicate it is unspecified
// which of the two stays unreachable.
void addConnectionExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(568, GetUSB_BoardCounts),
                                KORVANE_EXPORT_ROW(530, OpenUSB_Board),
                                KORVANE_EXPORT_ROW(59, OpenUSB_BoardDirect),
                                KORVANE_EXPORT_ROW(2, OpenUSB_BoardLite),
                                KORVANE_EXPORT_ROW(659, CreateBoardContext),
                                KORVANE_EXPORT_ROW(564, CloseUSB_Board),
                                KORVANE_EXPORT_ROW(3, CloseUSB_BoardLite),
                                KORVANE_EXPORT_ROW(572, ReadUSB_BoardSN),
                                KORVANE_EXPORT_ROW(573, ReadUSB_BoardSN_ByIndex),
                                KORVANE_EXPORT_ROW(105, SetGalvaProtocol),
                                KORVANE_EXPORT_ROW(106, GetGalvaProtocol),
                            });
}

// Each row's argument and result words come from typeWord applied to the function's own signature.
// For example, GetMarkCounts gives arguments "pointer, pointer" and result "bool". A parameter
// type that has no word stops the build.
void addStatusExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(561, GetDaxInterfaceVersion),
                                KORVANE_EXPORT_ROW(569, GetUSB_FirmwareVersion),
                                KORVANE_EXPORT_ROW(570, GetFPGA_FirmwareVersion),
                                KORVANE_EXPORT_ROW(565, GetMarkStatus),
                                KORVANE_EXPORT_ROW(566, GetMarkTime),
                                KORVANE_EXPORT_ROW(567, GetMarkCounts),
                                KORVANE_EXPORT_ROW(571, GetLaserAndScannerStatus),
                                KORVANE_EXPORT_ROW(622, GetScannerPosition),
                                KORVANE_EXPORT_ROW(102, Read_Board_Info),
                                KORVANE_EXPORT_ROW(104, SwitchStatusRegister),
                                KORVANE_EXPORT_ROW(60, Goto_Z),
                                KORVANE_EXPORT_ROW(61, GetZPosition),
                            });
}

} // namespace korvane::board
