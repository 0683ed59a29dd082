// The export table: every export with its ordinal, name, function and signature in words.
#pragma once

#include "korvane64.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace korvane::board {

struct ExportRow {
    int ordinal;
    const char *name;
    KorvaneProc proc;
    std::string arguments; ///< "int, pointer, ..." or "none"
    std::string result;    ///< "int", "bool", "byte", "int64", "double", "void", ...
};

template <typename T> std::string typeWord() {
    if constexpr (std::is_pointer_v<T>)
        return "pointer";
    else if constexpr (std::is_same_v<T, void>)
        return "void";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "byte";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "uint16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "int";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "int64";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else
        static_assert(sizeof(T) == 0, "type without a word in the export table");
}

template <typename R, typename... A> ExportRow exportRow(int ordinal, const char *name, R (*fn)(A...)) {
    std::string args;
    ((args += (args.empty() ? "" : ", ") + typeWord<A>()), ...);
    return {ordinal, name, reinterpret_cast<KorvaneProc>(fn), args.empty() ? "none" : args, typeWord<R>()};
}

#define KORVANE_EXPORT_ROW(ordinal, fn) ::korvane::board::exportRow(ordinal, #fn, &fn)

/// All rows, ordered by ordinal.
const std::vector<ExportRow> &exportTable();
const ExportRow *exportByOrdinal(int ordinal);
/// exportByOrdinal, or null with errno ENOMEM when the table could not be made.
const ExportRow *rowByOrdinal(int ordinal);
/// True for the rows a host binds by number only (no name in a Windows export directory).
bool exportedByOrdinalOnly(int ordinal);

// Each family of exports adds its rows.
void addConnectionExports(std::vector<ExportRow> &rows);
void addStatusExports(std::vector<ExportRow> &rows);
void addRunControlExports(std::vector<ExportRow> &rows);
void addListExports(std::vector<ExportRow> &rows);
// field, scanner and correction
void addCorrectionExports(std::vector<ExportRow> &rows);
// laser, IO and AD, step motors, pens
void addLaserExports(std::vector<ExportRow> &rows);
void addIoExports(std::vector<ExportRow> &rows);
void addStepMotorExports(std::vector<ExportRow> &rows);
void addPenExports(std::vector<ExportRow> &rows);
// List commands, time estimate, energy and immediate moves (korvane/list/exports_list_commands.cpp).
void addListCommandExports(std::vector<ExportRow> &rows);

// Correction files, string cipher, FPGA image, board correction switch.
void addStringCipherExports(std::vector<ExportRow> &rows);
void addCorrectionFileExports(std::vector<ExportRow> &rows);
void addFirmwareExports(std::vector<ExportRow> &rows);
void addBoardCorrectionExports(std::vector<ExportRow> &rows);

} // namespace korvane::board
