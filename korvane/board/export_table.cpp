// The export table: every family's rows, look-up by ordinal and the by-ordinal exports.
#include "korvane/board/export_table.h"

#include "korvane/board/connection.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace korvane::board {

namespace {

// Rows without a name in the Windows export directory; cmake/KorvaneDef.cmake reads this list.
constexpr int kOrdinalOnly[] = {2,  3,  12, 13, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                41, 43, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 659};

} // namespace

const std::vector<ExportRow> &exportTable() {
    static const std::vector<ExportRow> table = [] {
        std::vector<ExportRow> rows;
        addConnectionExports(rows);
        addStatusExports(rows);
        addRunControlExports(rows);
        addListExports(rows);
        addCorrectionExports(rows);
        // correction files, string cipher, FPGA image, board correction switch
        addStringCipherExports(rows);
        addCorrectionFileExports(rows);
        addFirmwareExports(rows);
        addBoardCorrectionExports(rows);
        // laser, IO and AD, step motors, pens
        addLaserExports(rows);
        addIoExports(rows);
        addStepMotorExports(rows);
        addPenExports(rows);
        addListCommandExports(rows);
        std::sort(rows.begin(), rows.end(),
                  [](const ExportRow &a, const ExportRow &b) { return a.ordinal < b.ordinal; });
        return rows;
    }();
    return table;
}

const ExportRow *exportByOrdinal(int ordinal) {
    const auto &t = exportTable();
    const auto it = std::lower_bound(t.begin(), t.end(), ordinal,
                                     [](const ExportRow &row, int o) { return row.ordinal < o; });
    return it != t.end() && it->ordinal == ordinal ? &*it : nullptr;
}

const ExportRow *rowByOrdinal(int ordinal) {
    try {
        return exportByOrdinal(ordinal);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool exportedByOrdinalOnly(int ordinal) {
    return std::find(std::begin(kOrdinalOnly), std::end(kOrdinalOnly), ordinal) != std::end(kOrdinalOnly);
}

} // namespace korvane::board

extern "C" {

// The table is made at the first call: without memory for it, no export is found, and errno says
// why, so that a caller can tell that from an ordinal the table does not have.
KORVANE_API KorvaneProc Korvane64_ProcByOrdinal(int ordinal) {
    return korvane::board::guardedExport(KorvaneProc{nullptr}, [&] {
        const auto *row = korvane::board::rowByOrdinal(ordinal);
        return row ? row->proc : nullptr;
    });
}

KORVANE_API const char *Korvane64_NameByOrdinal(int ordinal) {
    return korvane::board::guardedExport(static_cast<const char *>(nullptr), [&] {
        const auto *row = korvane::board::rowByOrdinal(ordinal);
        return row ? row->name : nullptr;
    });
}

} // extern "C"
