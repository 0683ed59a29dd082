// Reader of the scanner Z-data file: Z tables of several scanner types.
#pragma once

#include <optional>
#include <vector>

/// One entry of the scanner Z table: field size in mm and Z value.
struct tagZData {
    double fieldSize = 200.0, z = 6.0;
};

namespace korvane::correction {

struct ScannerZTable {
    /// The double after the file's first int32 (the counterpart of the built-in table's base 9.0).
    double headerBase = 0;
    /// Whether a record of the wanted type was found; entries of the last such record.
    bool found = false;
    std::vector<tagZData> entries;
};

/// Reads the records of `path` (little-endian: int32, double, then records of int32 type, int32
/// count and count entries of two doubles). A negative count or a record cut by the end of the file
/// ends the reading; a cut record of the wanted type keeps its whole entries. Empty when the file
/// does not open, is not a regular file of at most kScannerZFileLimit bytes, or an entry of the
/// wanted type is not finite or too large for a Z scale.
std::optional<ScannerZTable> readScannerZFile(const char *path, int scannerType);

} // namespace korvane::correction
