// Korvane64.dll as a Windows host binds it: every row of the export table by its ordinal, the named
// rows by name as well, the ordinal-only rows by number alone, and nothing else in the table's range.
#include "korvane/board/export_table.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using ProcByOrdinal = KorvaneProc (*)(int);

// Loads Korvane64.dll through the normal DLL search and fetches its Korvane64_ProcByOrdinal. That
// function reports which function the export table holds for an ordinal, and the tests compare it
// against what Windows binds. TearDown frees the DLL only if it was loaded.
class DllExports : public ::testing::Test {
protected:
    void SetUp() override {
        m_dll = LoadLibraryA("Korvane64.dll");
        ASSERT_NE(m_dll, nullptr);
        m_procByOrdinal = reinterpret_cast<ProcByOrdinal>(GetProcAddress(m_dll, "Korvane64_ProcByOrdinal"));
        ASSERT_NE(m_procByOrdinal, nullptr);
    }
    void TearDown() override {
        if (m_dll) FreeLibrary(m_dll);
    }
    // MAKEINTRESOURCEA passes the ordinal in place of a name, so GetProcAddress looks the export
    // up by number.
    FARPROC ByOrdinal(int ordinal) const { return GetProcAddress(m_dll, MAKEINTRESOURCEA(ordinal)); }
    FARPROC ByName(const char *name) const { return GetProcAddress(m_dll, name); }

    HMODULE m_dll = nullptr;
    ProcByOrdinal m_procByOrdinal = nullptr;
};

// Each of the 178 rows must resolve by ordinal to the same address that the DLL's own lookup
// returns.
TEST_F(DllExports, EveryRowIsBoundByItsOrdinalToTheFunctionTheTableHolds) {
    const auto &table = korvane::board::exportTable();
    ASSERT_EQ(table.size(), 178u);
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const FARPROC proc = ByOrdinal(row.ordinal);
        ASSERT_NE(proc, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(proc), reinterpret_cast<void *>(m_procByOrdinal(row.ordinal)));
    }
}

// Ordinal-only rows must not be found by name. Every other row must resolve by name to the same
// address as by its ordinal. Exactly 38 rows are ordinal-only.
TEST_F(DllExports, NamedRowsByNameOrdinalOnlyRowsByNumberAlone) {
    int ordinalOnly = 0;
    for (const auto &row : korvane::board::exportTable()) {
        SCOPED_TRACE(row.name);
        if (korvane::board::exportedByOrdinalOnly(row.ordinal)) {
            ++ordinalOnly;
            EXPECT_EQ(ByName(row.name), nullptr);
        } else {
            EXPECT_EQ(ByName(row.name), ByOrdinal(row.ordinal));
        }
    }
    EXPECT_EQ(ordinalOnly, 38);
}

// Every ordinal from 1 to 999 that the table lacks must resolve to nothing.
TEST_F(DllExports, NoOtherOrdinalInTheTablesRange) {
    for (int ordinal = 1; ordinal < 1000; ++ordinal)
        if (!korvane::board::exportByOrdinal(ordinal)) EXPECT_EQ(ByOrdinal(ordinal), nullptr) << ordinal;
}

} // namespace
