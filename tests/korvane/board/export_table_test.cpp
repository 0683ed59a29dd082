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

// Turns a result into the text the table's none column holds. A bool is spelled "true" or "false"
// because std::to_chars takes no bool. Every other type goes through std::to_chars in its shortest
// form: int -1 gives "-1", a double 0.0 gives "0", and a std::uint8_t 0 gives "0", printed as a
// number and not as a character.
template <typename T> std::string text(T v) {
    if constexpr (std::is_same_v<T, bool>)
        return v ? "true" : "false";
    else {
        // Room for any integer or shortest double form. to_chars writes no terminator, so the
        // string is cut at r.ptr.
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    }
}

/// Calls an export with zero and null arguments and gives its result as text ("-" for void).
template <typename R, typename... A> std::function<std::string(KorvaneProc)> zeroCall() {
    // The template arguments must agree with the row's arguments and result columns, since the
    // address is called through exactly R(*)(A...). Each argument is A{}: 0 for the integers, 0.0
    // or 0.0f for the floating types, and nullptr for P.
    return [](KorvaneProc p) -> std::string {
        auto f = reinterpret_cast<R (*)(A...)>(p);
        // A void export has no value to show, so the call answers "-", which is what the none
        // column holds for void rows.
        if constexpr (std::is_same_v<R, void>) {
            f(A{}...);
            return "-";
        } else {
            return text(f(A{}...));
        }
    };
}

// One export of the interface as this test knows it. Rows are compared with the table the library
// builds, and each row's export is called through the loaded library.
struct Expected {
    // Unique across all rows; TheInterfaceHas178Exports checks this through a set.
    int ordinal;
    const char *name;
    // Text types such as "int, pointer" or "none". They are matched against the built row's own
    // arguments and result fields, so the spelling ("byte", "int64", "uint16", "pointer") must be
    // the same on both sides.
    const char *arguments;
    const char *result;
    const char *none; ///< value without a connection; null: needs no connection (not called)
    // Left empty on every row whose none is null. Those rows are skipped before the call, so the
    // empty std::function is never invoked.
    std::function<std::string(KorvaneProc)> call;
};

using P = void *;
using u8 = std::uint8_t;

// Built once on first use and shared by every test through the returned reference. The rows are
// grouped by subject, not sorted by ordinal; the first test reorders them through its own map.
const std::vector<Expected> &expected() {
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
        {536, "SetCorrectParameters_0",
         "double, double, double, double, double, double, double, double, double, double", "int", "-1",
         zeroCall<int, double, double, double, double, double, double, double, double, double, double>()},
        {537, "SetCorrectParameters_1",
         "double, double, double, pointer, double, double, double, double, double", "int", "-1",
         zeroCall<int, double, double, double, P, double, double, double, double, double>()},
        {639, "SetCorrectParameters_2",
         "pointer, double, double, double, double, double, double, double, double", "int", "-1",
         zeroCall<int, P, double, double, double, double, double, double, double, double>()},
        {644, "SetCorrectParameters_3",
         "pointer, double, double, double, double, double, double, double, double", "int", "-1",
         zeroCall<int, P, double, double, double, double, double, double, double, double>()},
        {638, "SetCornerRatio", "double", "void", "-", zeroCall<void, double>()},
        // laser
        {534, "SetLaserMode", "int, int, float, float", "int", "-1", zeroCall<int, int, int, float, float>()},
        {101, "SetLaserModeEx", "int, int, float, float, int, int", "int", "-1",
         zeroCall<int, int, int, float, float, int, int>()},
        {635, "SetIPG_DibMode", "int", "bool", "false", zeroCall<bool, int>()},
        {574, "LaserSignalOn", "none", "bool", "false", zeroCall<bool>()},
        {575, "LaserSignalOff", "none", "bool", "false", zeroCall<bool>()},
        {577, "SetFiberLaserEn", "int", "bool", "false", zeroCall<bool, int>()},
        {651, "LaserSignalOffset", "int", "int", "-1", zeroCall<int, int>()},
        {562, "OpenGuideLight", "none", "bool", "false", zeroCall<bool>()},
        {563, "CloseGuideLight", "none", "bool", "false", zeroCall<bool>()},
        {654, "GetLaserGalvoErrSetting", "none", "byte", "0", zeroCall<u8>()},
        {655, "DisableLaserGalvoErr", "byte", "void", "-", zeroCall<void, u8>()},
        {103, "Pym2CloseLaser", "byte", "bool", "false", zeroCall<bool, u8>()},
        {107, "Pym2Is2D", "byte", "bool", "false", zeroCall<bool, u8>()},
        {557, "SPI_SimmerCurrent", "double", "bool", "false", zeroCall<bool, double>()},
        {558, "SPI_ModeSelect", "int", "bool", "false", zeroCall<bool, int>()},
        {559, "SPI_WaveForm", "int", "bool", "false", zeroCall<bool, int>()},
        // IO and AD
        {578, "InitAD", "none", "bool", "false", zeroCall<bool>()},
        {579, "GetAD", "none", "int", "0", zeroCall<int>()},
        {580, "Write_IO_Port", "byte", "bool", "false", zeroCall<bool, u8>()},
        {643, "Write_IO_Port_2", "byte, byte", "bool", "false", zeroCall<bool, u8, u8>()},
        {581, "GetOutputPortState", "none", "byte", "0", zeroCall<u8>()},
        {582, "Read_IO_Port", "none", "int", "0", zeroCall<int>()},
        {637, "SetInputSignalLevel", "int", "int", "0", zeroCall<int, int>()},
        {560, "SetExternalStartSignalMode", "int", "int", "-1", zeroCall<int, int>()},
        {583, "GetExternalStartStopSignal", "pointer, pointer", "bool", "false", zeroCall<bool, P, P>()},
        {584, "ResetStartStopSignal", "none", "bool", "false", zeroCall<bool>()},
        // step motors
        {587, "SetStepMotorParameters", "int, int, float, float, float, float, float, float, float, float",
         "int", "-1", zeroCall<int, int, int, float, float, float, float, float, float, float, float>()},
        {588, "SetStepMotorLimitDirect", "int", "bool", "false", zeroCall<bool, int>()},
        {636, "SetStepMotorHomeLimitValidSignalLevel", "int", "int", "0", zeroCall<int, int>()},
        {593, "StartStepMotor_X", "float, int, int, int", "bool", "false",
         zeroCall<bool, float, int, int, int>()},
        {596, "StartStepMotor_Y", "float, int, int, int", "bool", "false",
         zeroCall<bool, float, int, int, int>()},
        {599, "StartStepMotor_Z", "float, int, int, int", "bool", "false",
         zeroCall<bool, float, int, int, int>()},
        {602, "StartStepMotor_R", "float, int, int, int", "bool", "false",
         zeroCall<bool, float, int, int, int>()},
        {594, "StopStepMotor_X", "none", "bool", "false", zeroCall<bool>()},
        {597, "StopStepMotor_Y", "none", "bool", "false", zeroCall<bool>()},
        {600, "StopStepMotor_Z", "none", "bool", "false", zeroCall<bool>()},
        {603, "StopStepMotor_R", "none", "bool", "false", zeroCall<bool>()},
        {592, "ReturnHome_X", "int", "bool", "false", zeroCall<bool, int>()},
        {595, "ReturnHome_Y", "int", "bool", "false", zeroCall<bool, int>()},
        {598, "ReturnHome_Z", "int", "bool", "false", zeroCall<bool, int>()},
        {601, "ReturnHome_R", "int", "bool", "false", zeroCall<bool, int>()},
        {624, "StepMotorZeroCounter", "int", "bool", "false", zeroCall<bool, int>()},
        {589, "GetStepMotorPosition", "int, pointer", "bool", "false", zeroCall<bool, int, P>()},
        {590, "GetStepMotorHomeStatus", "pointer, pointer, pointer, pointer", "void", "-",
         zeroCall<void, P, P, P, P>()},
        {591, "GetStepMotorLimitStatus", "pointer, pointer, pointer, pointer", "void", "-",
         zeroCall<void, P, P, P, P>()},
        {623, "GetStepMotorStatus", "pointer, pointer, pointer, pointer", "void", "-",
         zeroCall<void, P, P, P, P>()},
        // pens
        {546, "SetMarkParameter",
         "int, int, int, float, float, float, float, float, float, float, float, float, float, float, float, "
         "float, "
         "float",
         "int", "0",
         zeroCall<int, int, int, int, float, float, float, float, float, float, float, float, float, float,
                  float, float, float, float>()},
        {547, "DownloadMarkParameters", "none", "bool", "false", zeroCall<bool>()},
        {540, "SetFirstMarkParameter", "int", "bool", "false", zeroCall<bool, int>()},
        {641, "SetOptimizeParameters", "int, double, double, int, double, int, int", "int", "0",
         zeroCall<int, int, double, double, int, double, int, int>()},
        // list commands: pens and energy
        {628, "SetDelayPA_MO", "float", "bool", "false", zeroCall<bool, float>()},
        {42, "SetScannerIntervalsMode", "int", "bool", "false", zeroCall<bool, int>()},
        {626, "SetEdgeEnergy", "int, double", "void", "-", zeroCall<void, int, double>()},
        {627, "GetEdgeEnergy", "pointer, pointer", "void", "-", zeroCall<void, P, P>()},
        {32, "SetEdgeEnergyRange", "int, double, double, double", "void", "-",
         zeroCall<void, int, double, double, double>()},
        {33, "GetEdgeEnergyRange", "pointer, pointer, pointer, pointer", "void", "-",
         zeroCall<void, P, P, P, P>()},
        {629, "AdjustEnergy", "int, double, double", "void", "-", zeroCall<void, int, double, double>()},
        {15, "SetDefocusOffset", "double", "int", "-1", zeroCall<int, double>()},
        // list commands (2D)
        {609, "MarkCommand_Vector", "int, pointer, pointer", "int", "-1", zeroCall<int, int, P, P>()},
        {656, "Super_MarkCommand_Vector", "int, int, pointer, pointer", "int", "-1",
         zeroCall<int, int, int, P, P>()},
        {642, "SetPolygonOptimize", "int, int, int, pointer, pointer", "void", "-",
         zeroCall<void, int, int, int, P, P>()},
        {109, "SetIsFillObject", "byte", "void", "-", zeroCall<void, u8>()},
        {615, "JumpCommand", "double, double", "bool", "false", zeroCall<bool, double, double>()},
        {55, "JumpCommandNoDelay", "double, double", "bool", "false", zeroCall<bool, double, double>()},
        {608, "MarkCommand_Point", "double, double, int, int", "int", "-1",
         zeroCall<int, double, double, int, int>()},
        {610, "MarkCommand_Bitmap", "int, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, P, P, P>()},
        {54, "MarkCommand_BitmapA", "int, int, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, int, P, P, P>()},
        {43, "MarkCommand_BitmapB", "int, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, P, P, P>()},
        {34, "MarkCommand_BitmapC", "int, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, P, P, P>()},
        {35, "MarkCommand_BitmapDot", "none", "int", "-1", zeroCall<int>()},
        {607, "DelayCommand", "int", "int", "-1", zeroCall<int, int>()},
        {611, "ChangePensCommand", "byte", "int", "-1", zeroCall<int, u8>()},
        {631, "SetPulseWidth", "int, int, int", "int", "-1", zeroCall<int, int, int, int>()},
        {585, "InputCommand", "byte", "int", "-1", zeroCall<int, u8>()},
        {586, "OutputCommand", "byte, int, int, int", "int", "-1", zeroCall<int, u8, int, int, int>()},
        {612, "EndCommand", "none", "int", "-1", zeroCall<int>()},
        {657, "TestOffsetZ", "int, double", "int", "-1", zeroCall<int, int, double>()},
        {658, "TestVectorSpeed", "double, double, double", "int", "-1",
         zeroCall<int, double, double, double>()},
        {604, "MoveStepMotorCommand_XY", "double, double, double, double", "int", "-1",
         zeroCall<int, double, double, double, double>()},
        {605, "MoveStepMotorCommand_Z", "double, double", "int", "-1", zeroCall<int, double, double>()},
        {606, "RotateStepMotorCommand_R", "float", "int", "-1", zeroCall<int, float>()},
        {36, "MoveStepMotorCommand_Ramp", "int, int, int, pointer, double", "int", "-1",
         zeroCall<int, int, int, int, P, double>()},
        {46, "MoveStepMotorCommand_Axis", "int, double", "int", "-1", zeroCall<int, int, double>()},
        {47, "GetStepMotorUnitRatio", "int", "double", "-1", zeroCall<double, int>()},
        {37, "SetStepMotorListTiming", "double", "void", "-", zeroCall<void, double>()},
        // 3D, dynamic axis and time estimate
        {16, "MarkCommand_Point_3D", "double, double, double, int, int", "int", "-1",
         zeroCall<int, double, double, double, int, int>()},
        {17, "MarkCommand_Vector_3D", "int, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, P, P, P>()},
        {18, "MarkCommand_Bitmap_3D", "int, pointer, pointer, pointer, pointer", "int", "-1",
         zeroCall<int, int, P, P, P, P>()},
        {19, "Set3DXYRatio", "double, double, double, double", "int", "-1",
         zeroCall<int, double, double, double, double>()},
        {20, "Set3DZParameters", "pointer, int, double", "int", "-1", zeroCall<int, P, int, double>()},
        {40, "Set3DOffset", "double, double", "int", "-1", zeroCall<int, double, double>()},
        {22, "JumpCommand_3D", "double, double, double", "int", "-1",
         zeroCall<int, double, double, double>()},
        {56, "JumpCommandNoDelay_3D", "double, double, double", "int", "-1",
         zeroCall<int, double, double, double>()},
        {23, "ChangePensCommand_3D", "byte", "int", "-1", zeroCall<int, u8>()},
        {24, "EndCommand_3D", "none", "int", "-1", zeroCall<int>()},
        {616, "JumpCommand_Z", "double", "int", "-1", zeroCall<int, double>()},
        {630, "SetDynamicAxisHomePos", "int", "void", "-", zeroCall<void, int>()},
        {645, "SetDynamicAxisCorrect", "int, double, double, double", "void", "-",
         zeroCall<void, int, double, double, double>()},
        {27, "SetDynamicAxisParameters", "int, int, double, double, int", "int", "-1",
         zeroCall<int, int, int, double, double, int>()},
        {28, "JumpCommand_DynamicAxis", "double, double, double, int, int, double, pointer", "int", "-1",
         zeroCall<int, double, double, double, int, int, double, P>()},
        {29, "SetDynamicAxisSpeed", "double", "int", "-1", zeroCall<int, double>()},
        {30, "SubtractDynamicAxisDistance", "double", "void", "-", zeroCall<void, double>()},
        {31, "JumpCommand_DynamicAxisReset", "double, double, double", "int", "-1",
         zeroCall<int, double, double, double>()},
        {41, "SetDynamicAxisFlag", "int", "void", "-", zeroCall<void, int>()},
        {38, "BeginTimeEstimate", "none", "void", "-", zeroCall<void>()},
        {39, "EndTimeEstimate", "none", "double", "0", zeroCall<double>()},
        // immediate moves
        {613, "Goto_XY", "double, double", "int", "-1", zeroCall<int, double, double>()},
        {21, "Goto_XY_3D", "double, double, double", "int", "-1", zeroCall<int, double, double, double>()},
        {48, "Goto_XYZ", "double, double, double", "int", "-1", zeroCall<int, double, double, double>()},
        {614, "Offset_Z", "double", "int", "-1", zeroCall<int, double>()},
        {51, "TransformPosition", "double, double, pointer, pointer", "int", "-1",
         zeroCall<int, double, double, P, P>()},
        // correction files
        {49, "ConvertCorrectFileToTable", "pointer, pointer", "int", "-1", zeroCall<int, P, P>()},
        {50, "ConvertCorrectFileToPoints", "pointer, pointer, int, int", "int", "-1",
         zeroCall<int, P, P, int, int>()},
        {52, "CorrectPoints",
         "int, int, pointer, pointer, pointer, pointer, int, int, pointer, pointer, pointer, pointer", "int",
         "-1", zeroCall<int, int, int, P, P, P, P, int, int, P, P, P, P>()},
        {57, "ResampleCorrectFile", "pointer, pointer, int, int", "int", "-1",
         zeroCall<int, P, P, int, int>()},
        {58, "RebuildCorrectFile", "pointer, pointer", "int", "-1", zeroCall<int, P, P>()},
        // a temporary object without a connection: null paths are refused
        {108, "ApplyCorrectMeasure", "pointer, pointer", "int", "-1", zeroCall<int, P, P>()},
        {110, "ApplyCorrectTransform", "pointer, double, double, double, double, double", "int", "-1",
         zeroCall<int, P, double, double, double, double, double>()},
        // FPGA image and board correction
        {533, "LoadFPGA_FirmwareProgram", "pointer", "int", "-2", zeroCall<int, P>()},
        {617, "EnableCorrect", "int", "bool", "false", zeroCall<bool, int>()},
        {618, "GetCorrectionData", "pointer, pointer, pointer", "int", "-1", zeroCall<int, P, P, P>()},
        // string cipher
        {12, "EncryptString", "pointer, int, pointer, pointer", "bool", nullptr, {}},
        {13, "DecryptString", "pointer, int, pointer, pointer", "bool", nullptr, {}},
    };
    // A reference to the function-local static, so callers never copy the 178 rows.
    return rows;
}

// Asks the built table, not the loaded library, whether the ordinal exists. Later tests skip
// absent rows with it, while the first test reports each absent row as missing.
bool present(const Expected &e) {
    return korvane::board::exportByOrdinal(e.ordinal) != nullptr;
}

// One handle is shared by the whole suite: opened once before the first test and closed after the
// last. RTLD_NOW resolves every undefined symbol at load, so a broken library fails here instead
// of at some later call. RTLD_LOCAL keeps its symbols out of the global scope, so every lookup
// below goes through this handle.
class SharedLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // KORVANE64_LIBRARY is the path of the shared library under test, the same file a host
        // would load.
        s_handle = dlopen(KORVANE64_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
    }
    // Closed only when the open succeeded, so a failed load does not pass a null handle to
    // dlclose.
    static void TearDownTestSuite() {
        if (s_handle) dlclose(s_handle);
    }
    // A plain dynamic-symbol lookup, as a host binds an export by name; null when the library has
    // no such symbol.
    static KorvaneProc byName(const char *name) {
        return reinterpret_cast<KorvaneProc>(dlsym(s_handle, name));
    }
    // Goes through the library's own Korvane64_ProcByOrdinal export. When that export is absent
    // the answer is null, so the ordinal checks fail through EXPECT_EQ instead of calling through
    // a null pointer.
    static KorvaneProc byOrdinal(int ordinal) {
        auto lookup = reinterpret_cast<KorvaneProc (*)(int)>(dlsym(s_handle, "Korvane64_ProcByOrdinal"));
        return lookup ? lookup(ordinal) : nullptr;
    }
    static inline void *s_handle = nullptr;
};

// Checks both directions. Each row the built table holds must carry a known ordinal with the same
// name, argument and result text, with no name repeated. Then every row of the interface must be
// present in the built table.
TEST_F(SharedLibrary, EveryBuiltRowMatchesTheInterface) {
    // Keyed by ordinal so each built row finds its interface row in one lookup. A repeated ordinal
    // in expected() would overwrite the earlier entry here; that case is caught by the count test,
    // not by this one.
    std::map<int, const Expected *> byOrd;
    for (const auto &e : expected())
        byOrd[e.ordinal] = &e;
    std::set<std::string> names;
    for (const auto &row : korvane::board::exportTable()) {
        // Adds the row's name to every failure reported in this pass, so a mismatch names its
        // export.
        SCOPED_TRACE(row.name);
        const auto it = byOrd.find(row.ordinal);
        // ASSERT, not EXPECT: the lines after it dereference the iterator, which must not be
        // end().
        ASSERT_NE(it, byOrd.end()) << "ordinal " << row.ordinal << " is not in the interface";
        EXPECT_STREQ(row.name, it->second->name);
        EXPECT_EQ(row.arguments, it->second->arguments);
        EXPECT_EQ(row.result, it->second->result);
        // std::set::insert gives false in .second when the name was already inserted, so a second
        // row with the same name fails here.
        EXPECT_TRUE(names.insert(row.name).second) << "name twice";
    }
    // The reverse direction: an interface row that the built table lacks is reported by name.
    for (const auto &e : expected())
        EXPECT_TRUE(present(e)) << e.name << " is missing";
}

// A repeated ordinal or name leaves its set smaller than the row count. For example, 178 rows with
// one ordinal used twice give 177 ordinals, and that check fails while the row count still passes.
TEST_F(SharedLibrary, TheInterfaceHas178Exports) {
    std::set<int> ordinals;
    std::set<std::string> names;
    for (const auto &e : expected()) {
        ordinals.insert(e.ordinal);
        names.insert(e.name);
    }
    EXPECT_EQ(expected().size(), 178u);
    EXPECT_EQ(ordinals.size(), 178u);
    EXPECT_EQ(names.size(), 178u);
}

// For every export the table holds, the address found by name and the address the library gives
// for the ordinal must be the same function. Ordinals outside the table must give null.
TEST_F(SharedLibrary, NamesAndOrdinalsReachTheSameFunction) {
    for (const auto &e : expected()) {
        if (!present(e)) continue;
        SCOPED_TRACE(e.name);
        const KorvaneProc named = byName(e.name);
        // Stops at the first export whose name is not in the library's dynamic symbols, since
        // nothing can be compared without it.
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(byOrdinal(e.ordinal), named);
    }
    // Neither 9999 nor 0 is in any row; the lookup must answer null for them rather than some
    // other export.
    EXPECT_EQ(byOrdinal(9999), nullptr);
    EXPECT_EQ(byOrdinal(0), nullptr);
    // The reverse map from ordinal to name, also exported by the library itself; it is asserted
    // present before it is called.
    auto nameOf = reinterpret_cast<const char *(*)(int)>(dlsym(s_handle, "Korvane64_NameByOrdinal"));
    ASSERT_NE(nameOf, nullptr);
    // 548 is the ReadyMark row above. 1 is in no row, so the name lookup must give null like the
    // proc lookup does.
    EXPECT_STREQ(nameOf(548), "ReadyMark");
    EXPECT_EQ(nameOf(1), nullptr);
}

// Calls each export with zero and null arguments while no board is connected, then compares its
// text with the none column. GetZPosition must give "32767", ReadyMark "false", GetProducedData
// "0" and LoadFPGA_FirmwareProgram "-2". Rows with a null none, such as OpenUSB_Board or
// EncryptString, are skipped before their empty call.
TEST_F(SharedLibrary, WithoutAConnectionEachExportGivesItsNoneValue) {
    for (const auto &e : expected()) {
        if (!e.none || !present(e)) continue;
        SCOPED_TRACE(e.name);
        // byName goes through the loaded library, so this checks what a host sees, not the
        // in-process table.
        EXPECT_EQ(e.call(byName(e.name)), e.none);
    }
}

// A second CreateBoardContext must keep the first object. The protocol set to 4 between the two
// calls still reads 4 afterwards; a fresh object would read 1 again, as the first read shows.
TEST_F(SharedLibrary, CreateBoardContextKeepsTheFirstObject) {
    auto create = reinterpret_cast<int (*)()>(byName("CreateBoardContext"));
    auto setProtocol = reinterpret_cast<int (*)(int)>(byName("SetGalvaProtocol"));
    auto getProtocol = reinterpret_cast<int (*)()>(byName("GetGalvaProtocol"));
    auto close = reinterpret_cast<void (*)()>(byName("CloseUSB_Board"));
    // 1 reports success. Right after creation GetGalvaProtocol reads 1, whereas with no object it
    // gives its none value of -1.
    ASSERT_EQ(create(), 1);
    EXPECT_EQ(getProtocol(), 1);
    // The setter answers 1 on success and stores 4 in the existing object.
    EXPECT_EQ(setProtocol(4), 1);
    ASSERT_EQ(create(), 1);
    EXPECT_EQ(getProtocol(), 4);
    // A context has no device: exchanges fail, the close finds nothing to release.
    auto ready = reinterpret_cast<bool (*)()>(byName("ReadyMark"));
    // The context holds no device, so ReadyMark fails and gives false, its none value.
    EXPECT_FALSE(ready());
    // The close releases the context. Afterwards GetGalvaProtocol is back to its no-connection
    // value of -1, and other tests again find no object.
    close();
    EXPECT_EQ(getProtocol(), -1);
}

} // namespace
