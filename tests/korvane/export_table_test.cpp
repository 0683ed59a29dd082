// The export table against the interface: name, ordinal, arguments, result and the value without a
// connection, checked through the shared library as a host loads it.
#include "korvane/board/export_table.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

// Renders a result the way the table's none column spells it: bool as "true" or "false",
// everything else through std::to_chars. A double 0.0 gives "0", and a std::uint8_t 0 gives "0" as
// a number, not as a character.
template <typename T> std::string text(T v)
{
    if constexpr (std::is_same_v<T, bool>)
        return v ? "true" : "false";
    else {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    }
}

/// Calls an export with zero and null arguments and gives its result as text ("-" for void).
template <typename R, typename... A> std::function<std::string(KorvaneProc)> zeroCall()
{
    return [](KorvaneProc p) -> std::string {
        // The proc is cast to the signature the row lists. A{} value-initialises each argument, so
        // ints and doubles are 0 and P arguments are nullptr. A void export is only called, and
        // its result is reported as "-" to match the table.
        auto f = reinterpret_cast<R (*)(A...)>(p);
        if constexpr (std::is_same_v<R, void>) {
            f(A{}...);
            return "-";
        } else {
            return text(f(A{}...));
        }
    };
}

// One export as the interface defines it; EveryBuiltRowMatchesTheInterface compares the built
// table's name, argument and result strings against it.
struct Expected {
    int ordinal;
    const char* name;
    const char* arguments;
    const char* result;
    const char* none; ///< value without a connection; null: needs no connection (not called)
    // Empty for rows whose none is null; WithoutAConnectionEachExportGivesItsNoneValue skips those
    // rows before it reaches call, so an empty call is never invoked.
    std::function<std::string(KorvaneProc)> call;
};

using P = void*;
using u8 = std::uint8_t;

// Built once on first use and returned by reference, so the pointers the first test stores in its
// map stay valid for the whole run.
const std::vector<Expected>& expected()
{
    static const std::vector<Expected> rows = {
        // connection and board identity
        {568, "GetUSB_BoardCounts", "none", "int", nullptr, {}},
        {530, "OpenUSB_Board", "int, pointer, pointer", "int", nullptr, {}},
        {59, "OpenUSB_BoardDirect", "int, pointer", "int", nullptr, {}},
        {2, "OpenUSB_BoardLite", "int, pointer", "int", nullptr, {}},
        {659, "CreateBoardContext", "none", "int", nullptr, {}},
        {564, "CloseUSB_Board", "none", "void", "-", zeroCall<void>()},
        {3, "CloseUSB_BoardLite", "none", "void", "-", zeroCall<void>()},
        {572, "ReadUSB_BoardSN", "pointer", "int", "-1", zeroCall<int, P>()},
        {573, "ReadUSB_BoardSN_ByIndex", "int, pointer", "int", nullptr, {}},
        {105, "SetGalvaProtocol", "int", "int", "-1", zeroCall<int, int>()},
        {106, "GetGalvaProtocol", "none", "int", "-1", zeroCall<int>()},
        // status and board information
        {561, "GetDaxInterfaceVersion", "pointer", "int", "-1", zeroCall<int, P>()},
        {569, "GetUSB_FirmwareVersion", "pointer", "int", "-1", zeroCall<int, P>()},
        {570, "GetFPGA_FirmwareVersion", "pointer", "int", "-1", zeroCall<int, P>()},
        {565, "GetMarkStatus", "none", "byte", "0", zeroCall<u8>()},
        {566, "GetMarkTime", "none", "int", "0", zeroCall<int>()},
        {567, "GetMarkCounts", "pointer, pointer", "bool", "false", zeroCall<bool, P, P>()},
        {571, "GetLaserAndScannerStatus", "pointer, pointer", "bool", "false", zeroCall<bool, P, P>()},
        {622, "GetScannerPosition", "pointer, pointer", "bool", "false", zeroCall<bool, P, P>()},
        {102, "Read_Board_Info", "pointer", "bool", "false", zeroCall<bool, P>()},
        {104, "SwitchStatusRegister", "byte, uint16, byte, pointer", "bool", "false",
         zeroCall<bool, u8, std::uint16_t, u8, P>()},
        {60, "Goto_Z", "int", "int", "-1", zeroCall<int, int>()},
        {61, "GetZPosition", "none", "int", "32767", zeroCall<int>()},
        // run control
        {548, "ReadyMark", "none", "bool", "false", zeroCall<bool>()},
        {549, "ReadyPreview", "none", "bool", "false", zeroCall<bool>()},
        {45, "ResetDataStream", "none", "bool", "false", zeroCall<bool>()},
        {551, "StartReadDataThread", "none", "bool", "false", zeroCall<bool>()},
        {544, "StartMark", "none", "bool", "false", zeroCall<bool>()},
        {541, "WriteDataEnd", "none", "void", "-", zeroCall<void>()},
        {542, "SetOverallMarkCounts", "int", "void", "-", zeroCall<void, int>()},
        {100, "IsReadDataEnd", "none", "bool", "false", zeroCall<bool>()},
        {543, "IsMarkEnd", "none", "bool", "false", zeroCall<bool>()},
        {545, "GetProducedData", "none", "int64", "0", zeroCall<std::int64_t>()},
        {552, "ZeroCounter", "none", "int", "-1", zeroCall<int>()},
        {553, "StopMark", "none", "bool", "false", zeroCall<bool>()},
        {554, "StopPreview", "none", "bool", "false", zeroCall<bool>()},
        {555, "StopCalcData", "none", "bool", "false", zeroCall<bool>()},
        {634, "SuspendMarking", "none", "int", "0", zeroCall<int>()},
        {633, "ResumeMarking", "none", "int", "0", zeroCall<int>()},
        {53, "GetRotateAngle_R", "int, pointer", "int", "-1", zeroCall<int, int, P>()},
        // list settings and commands
        {652, "SetJumpOptimizeDist", "double", "int", "-1", zeroCall<int, double>()},
        {653, "GetJumpOptimizeDist", "none", "double", "0", zeroCall<double>()},
        {646, "GetZBasePos", "none", "int", "-1", zeroCall<int>()},
        {647, "SetZBasePos", "int", "int", "-1", zeroCall<int, int>()},
        {648, "SetPlaneCorrectMode", "int", "int", "-1", zeroCall<int, int>()},
        {621, "NullCommand", "none", "int", "-1", zeroCall<int>()},
        // field, scanner and correction
        {535, "SetSystemParameters", "double, double, byte, byte, byte, int", "int", "-1",
         zeroCall<int, double, double, u8, u8, u8, int>()},
        {632, "SetScannerType", "int, pointer", "int", "-1", zeroCall<int, int, P>()},
        {26, "SetScanAngle", "int, double", "void", "-", zeroCall<void, int, double>()},
        {25, "SetExtraParameters", "double, double, double, double, double", "void", "-",
         zeroCall<void, double, double, double, double, double>()},
        {536, "SetCorrectParameters_0", "double, double, double, double, double, double, double, double, double, double",
         "int", "-1", zeroCall<int, double, double, double, double, double, double, double, double, double, double>()},
        {537, "SetCorrectParameters_1", "double, double, double, pointer, double, double, double, double, double", "int",
         "-1", zeroCall<int, double, double, double, P, double, double, double, double, double>()},
        {639, "SetCorrectParameters_2", "pointer, double, double, double, double, double, double, double, double", "int",
         "-1", zeroCall<int, P, double, double, double, double, double, double, double, double>()},
        {644, "SetCorrectParameters_3", "pointer, double, double, double, double, double, double, double, double", "int",
         "-1", zeroCall<int, P, double, double, double, double, double, double, double, double>()},
        {638, "SetCornerRatio", "double", "void", "-", zeroCall<void, double>()},
    };
    return rows;
}

// Loads the library once per suite through dlopen, as a host would, and lets each test look
// exports up by name or by ordinal through the same handle.
class SharedLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every undefined symbol at load, so a library that cannot link fails
        // here rather than at its first call. RTLD_LOCAL keeps its symbols out of the global
        // scope, so every lookup must go through s_handle.
        s_handle = dlopen(KORVANE64_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        // dlerror adds the loader's own reason to the failure message.
        ASSERT_NE(s_handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite()
    {
        if (s_handle)
            dlclose(s_handle);
    }
    // dlsym gives null for a name the library does not export; the cast turns the object pointer
    // into the KorvaneProc type the table uses.
    static KorvaneProc byName(const char* name) { return reinterpret_cast<KorvaneProc>(dlsym(s_handle, name)); }
    static KorvaneProc byOrdinal(int ordinal)
    {
        // The ordinal lookup is itself an export. If the library lacks it, every ordinal lookup
        // yields nullptr, which then mismatches the named address in
        // NamesAndOrdinalsReachTheSameFunction.
        auto lookup = reinterpret_cast<KorvaneProc (*)(int)>(dlsym(s_handle, "Korvane64_ProcByOrdinal"));
        return lookup ? lookup(ordinal) : nullptr;
    }
    // Inline static, so it needs no out-of-class definition. It is null until SetUpTestSuite, and
    // TearDownTestSuite closes it only if it was set.
    static inline void* s_handle = nullptr;
};

// Checks the built table against expected(): each row must find its ordinal with the same name,
// arguments and result, and no name may appear twice.
TEST_F(SharedLibrary, EveryBuiltRowMatchesTheInterface)
{
    // Keyed by ordinal so that each built row finds its interface row in one lookup.
    std::map<int, const Expected*> byOrd;
    for (const auto& e : expected())
        byOrd[e.ordinal] = &e;
    std::set<std::string> names;
    for (const auto& row : korvane::board::exportTable()) {
        // Tags any failure in this iteration with the row's name.
        SCOPED_TRACE(row.name);
        const auto it = byOrd.find(row.ordinal);
        ASSERT_NE(it, byOrd.end()) << "ordinal " << row.ordinal << " is not in the interface";
        EXPECT_STREQ(row.name, it->second->name);
        EXPECT_EQ(row.arguments, it->second->arguments);
        EXPECT_EQ(row.result, it->second->result);
        EXPECT_TRUE(names.insert(row.name).second) << "name twice";
    }
    // Names are unique and each is tied to its ordinal's interface name, so no two built rows
    // share an ordinal. Equal sizes then mean the rows cover the interface one to one, with no
    // interface row left unbuilt.
    EXPECT_EQ(korvane::board::exportTable().size(), expected().size());
}

TEST_F(SharedLibrary, NamesAndOrdinalsReachTheSameFunction)
{
    // Every interface name must be exported, and its ordinal must reach the very same address.
    for (const auto& e : expected()) {
        SCOPED_TRACE(e.name);
        const KorvaneProc named = byName(e.name);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(byOrdinal(e.ordinal), named);
    }
    // 9999 and 0 appear in no row, so both lookups must give nullptr rather than some other
    // export.
    EXPECT_EQ(byOrdinal(9999), nullptr);
    EXPECT_EQ(byOrdinal(0), nullptr);
    auto nameOf = reinterpret_cast<const char* (*)(int)>(dlsym(s_handle, "Korvane64_NameByOrdinal"));
    ASSERT_NE(nameOf, nullptr);
    // 548 is ReadyMark's ordinal in the table, so the name lookup must agree with it; 1 belongs to
    // no row and must give null.
    EXPECT_STREQ(nameOf(548), "ReadyMark");
    EXPECT_EQ(nameOf(1), nullptr);
}

TEST_F(SharedLibrary, WithoutAConnectionEachExportGivesItsNoneValue)
{
    // Calls only rows with a none value, with zero and null arguments and no board opened, and
    // compares the text. For example, GetZPosition must give "32767", GetJumpOptimizeDist a double
    // 0 shown as "0", and CloseUSB_Board "-".
    for (const auto& e : expected()) {
        if (!e.none)
            continue;
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call(byName(e.name)), e.none);
    }
}

TEST_F(SharedLibrary, CreateBoardContextKeepsTheFirstObject)
{
    auto create = reinterpret_cast<int (*)()>(byName("CreateBoardContext"));
    auto setProtocol = reinterpret_cast<int (*)(int)>(byName("SetGalvaProtocol"));
    auto getProtocol = reinterpret_cast<int (*)()>(byName("GetGalvaProtocol"));
    auto close = reinterpret_cast<void (*)()>(byName("CloseUSB_Board"));
    // A second CreateBoardContext must return 1 without replacing the first object. The protocol
    // set to 4 in between survives it, where a fresh object would report the default 1 seen after
    // the first call.
    ASSERT_EQ(create(), 1);
    EXPECT_EQ(getProtocol(), 1);
    EXPECT_EQ(setProtocol(4), 1);
    ASSERT_EQ(create(), 1);
    EXPECT_EQ(getProtocol(), 4);
    // A context has no device: exchanges fail, the close finds nothing to release.
    auto ready = reinterpret_cast<bool (*)()>(byName("ReadyMark"));
    EXPECT_FALSE(ready());
    // Closing drops the context, so GetGalvaProtocol falls back to -1, the same value as its none
    // entry. No context is left behind for a test that runs later.
    close();
    EXPECT_EQ(getProtocol(), -1);
}

} // namespace
