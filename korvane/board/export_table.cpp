// The export table: every family's rows, look-up by ordinal and the by-ordinal exports.
#include "korvane/board/export_table.h"

#include <algorithm>

namespace korvane::board {

const std::vector<ExportRow>& exportTable()
{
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
        std::sort(rows.begin(), rows.end(), [](const ExportRow& a, const ExportRow& b) { return a.ordinal < b.ordinal; });
        return rows;
    }();
    return table;
}

const ExportRow* exportByOrdinal(int ordinal)
{
    const auto& t = exportTable();
    const auto it = std::lower_bound(t.begin(), t.end(), ordinal,
                                     [](const ExportRow& row, int o) { return row.ordinal < o; });
    return it != t.end() && it->ordinal == ordinal ? &*it : nullptr;
}

} // namespace korvane::board

extern "C" {

KORVANE_API KorvaneProc Korvane64_ProcByOrdinal(int ordinal)
{
    const auto* row = korvane::board::exportByOrdinal(ordinal);
    return row ? row->proc : nullptr;
}

KORVANE_API const char* Korvane64_NameByOrdinal(int ordinal)
{
    const auto* row = korvane::board::exportByOrdinal(ordinal);
    return row ? row->name : nullptr;
}

} // extern "C"
