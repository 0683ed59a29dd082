// Exports: list commands (jumps, points, bitmaps, vectors, 3D, dynamic axis, step motors), the time
// estimate, the energy settings and the immediate scanner moves.
#include "korvane/board/connection.h"
#include "korvane/board/saturate.h"
#include "korvane/board/export_table.h"

using korvane::board::withLockedControl;
using C = CDax_USBControl;

extern "C" {

// ---- pens and energy ----

KORVANE_API bool SetDelayPA_MO(float milliseconds) {
    // Bool exports fall back to false. The float delay is passed through unchanged.
    return withLockedControl(false, [&](C &c) { return c.SetDelayPA_MO(milliseconds); });
}

KORVANE_API bool SetScannerIntervalsMode(int mode) {
    return withLockedControl(false, [&](C &c) { return c.SetScannerIntervalsMode(mode); });
}

// Void exports use the overload without a fallback value, so nothing is reported back.
// SetEdgeEnergy clamps the ratio into [0.3, 2.0]: for example, 5 becomes 2. A non-finite ratio is
// ignored.
KORVANE_API void SetEdgeEnergy(int mode, double ratio) {
    withLockedControl([&](C &c) { c.SetEdgeEnergy(mode, ratio); });
}

// Each output pointer is checked on its own, so any of them may be null.
KORVANE_API void GetEdgeEnergy(int *mode, double *ratio) {
    withLockedControl([&](C &c) {
        if (mode) *mode = c.m_nEdgeEnergyMode;
        if (ratio) *ratio = c.m_dEdgeEnergyRatio;
    });
}

// The range mode is forced to 0 when upper - lower is below 0.001. The midpoint is stored as their
// average.
KORVANE_API void SetEdgeEnergyRange(int mode, double ratio, double upper, double lower) {
    withLockedControl([&](C &c) { c.SetEdgeEnergyRange(mode, ratio, upper, lower); });
}

KORVANE_API void GetEdgeEnergyRange(int *mode, double *ratio, double *upper, double *lower) {
    withLockedControl([&](C &c) {
        if (mode) *mode = c.m_nEnergyMode;
        if (ratio) *ratio = c.m_dEnergyRatio;
        if (upper) *upper = c.m_dEnergyUpper;
        if (lower) *lower = c.m_dEnergyLower;
    });
}

// The time is stored times 1000 and the amplitude times 10. The mode is turned off when either
// scaled value is too small to act on.
KORVANE_API void AdjustEnergy(int mode, double time, double amplitude) {
    withLockedControl([&](C &c) { c.AdjustEnergy(mode, time, amplitude); });
}

// Returns 0 and turns defocus off for values up to 0.0001, 1 when defocus is set, and -1 for a
// non-finite value.
KORVANE_API int SetDefocusOffset(double value) {
    return withLockedControl(-1, [&](C &c) { return c.SetDefocusOffset(value); });
}

// ---- 2D list commands ----

KORVANE_API int MarkCommand_Vector(int count, const double *x, const double *y) {
    // Passing nullptr as z makes this the 2D form. The 3D export at 747 passes z instead.
    return withLockedControl(-1, [&](C &c) { return c.MarkCommand_Vector(count, x, y, nullptr); });
}

KORVANE_API int Super_MarkCommand_Vector(int count, int type, const double *x, const double *y) {
    return withLockedControl(-1,
                             [&](C &c) { return c.Super_MarkCommand_Vector(count, type, x, y, nullptr); });
}

KORVANE_API void SetPolygonOptimize(int mode, int factorMode, int count, const double *angles,
                                    const double *factors) {
    withLockedControl([&](C &c) { c.SetPolygonOptimize(mode, factorMode, count, angles, factors); });
}

// Writes the field directly under the lock, with no check of the flag value.
KORVANE_API void SetIsFillObject(uint8_t flag) {
    withLockedControl([&](C &c) { c.m_bFillObject = flag; });
}

// Only a member result of 1 becomes true. Every other result, including -1, becomes false.
KORVANE_API bool JumpCommand(double x, double y) {
    return withLockedControl(false, [&](C &c) {
        return c.JumpWithDelay(tagPoint3D{x, y, 0}, false, true) == 1;
    });
}

KORVANE_API bool JumpCommandNoDelay(double x, double y) {
    return withLockedControl(false, [&](C &c) { return c.JumpNoDelay(tagPoint3D{x, y, 0}, false) == 1; });
}

// The point is placed at z 0 with the 3D flag off.
KORVANE_API int MarkCommand_Point(double x, double y, int mode, int value) {
    return withLockedControl(-1, [&](C &c) { return c.MarkPoint(tagPoint3D{x, y, 0}, mode, value, false); });
}

// The four 2D bitmap exports differ only in their BitmapVariant. MarkCommand_BitmapA alone passes
// the caller's mode; the others pass 0. All four pass nullptr for z.
KORVANE_API int MarkCommand_Bitmap(int count, const double *x, const double *y, const int *values) {
    return withLockedControl(-1, [&](C &c) {
        return c.MarkBitmap(C::BitmapVariant::Plain, 0, count, x, y, nullptr, values, false);
    });
}

KORVANE_API int MarkCommand_BitmapA(int count, int mode, const double *x, const double *y,
                                    const int *values) {
    return withLockedControl(-1, [&](C &c) {
        return c.MarkBitmap(C::BitmapVariant::LeadIn, mode, count, x, y, nullptr, values, false);
    });
}

KORVANE_API int MarkCommand_BitmapB(int count, const double *x, const double *y, const int *values) {
    return withLockedControl(-1, [&](C &c) {
        return c.MarkBitmap(C::BitmapVariant::PercentPower, 0, count, x, y, nullptr, values, false);
    });
}

KORVANE_API int MarkCommand_BitmapC(int count, const double *x, const double *y, const int *values) {
    return withLockedControl(-1, [&](C &c) {
        return c.MarkBitmap(C::BitmapVariant::PulseRatio, 0, count, x, y, nullptr, values, false);
    });
}

KORVANE_API int MarkCommand_BitmapDot(void) {
    return withLockedControl(-1, [](C &c) { return c.MarkBitmapDot(); });
}

KORVANE_API int DelayCommand(int microseconds) {
    return withLockedControl(-1, [&](C &c) { return c.DelayCommand(microseconds); });
}

// false selects the 2D pen change. ChangePensCommand_3D at 777 passes true.
KORVANE_API int ChangePensCommand(uint8_t pen) {
    return withLockedControl(-1, [&](C &c) { return c.ChangePensCommand(pen, false); });
}

KORVANE_API int SetPulseWidth(int pen, int a, int b) {
    return withLockedControl(-1, [&](C &c) { return c.SetPulseWidth(pen, a, b); });
}

KORVANE_API int InputCommand(uint8_t input) {
    return withLockedControl(-1, [&](C &c) { return c.InputCommand(input); });
}

KORVANE_API int OutputCommand(uint8_t a, int b, int c, int d) {
    // The lambda parameter is named k because c is already one of the export's arguments.
    return withLockedControl(-1, [&](C &k) { return k.OutputCommand(a, b, c, d); });
}

KORVANE_API int EndCommand(void) {
    return withLockedControl(-1, [](C &c) { return c.EndCommand(false); });
}

// The offset is checked before the lock is taken, so a non-finite offset returns -1 without
// touching the control. Otherwise both test fields are stored and 1 is returned.
KORVANE_API int TestOffsetZ(int value, double offset) {
    if (!korvane::finiteValues({offset})) return -1;
    return withLockedControl(-1, [&](C &c) {
        c.m_nTestOffsetZ = value;
        c.m_dTestOffsetZ = offset;
        return 1;
    });
}

// All three values must be finite, or nothing is stored. They fill the three test vector speed
// slots in argument order.
KORVANE_API int TestVectorSpeed(double a, double b, double d) {
    if (!korvane::finiteValues({a, b, d})) return -1;
    return withLockedControl(-1, [&](C &c) {
        c.m_dTestVectorSpeed[0] = a;
        c.m_dTestVectorSpeed[1] = b;
        c.m_dTestVectorSpeed[2] = d;
        return 1;
    });
}

// ---- step motors in the list ----

KORVANE_API int MoveStepMotorCommand_XY(double x0, double y0, double x1, double y1) {
    return withLockedControl(-1, [&](C &c) { return c.MoveStepMotorCommand_XY(x0, y0, x1, y1); });
}

KORVANE_API int MoveStepMotorCommand_Z(double from, double to) {
    return withLockedControl(-1, [&](C &c) { return c.MoveStepMotorCommand_Z(from, to); });
}

KORVANE_API int RotateStepMotorCommand_R(float angle) {
    return withLockedControl(-1, [&](C &c) { return c.RotateStepMotorCommand_R(angle); });
}

KORVANE_API int MoveStepMotorCommand_Ramp(int axis, int directionFlag, int single, int *period,
                                          double distance) {
    return withLockedControl(
        -1, [&](C &c) { return c.MoveStepMotorCommand_Ramp(axis, directionFlag, single, period, distance); });
}

KORVANE_API int MoveStepMotorCommand_Axis(int axis, double distance) {
    return withLockedControl(-1, [&](C &c) { return c.MoveStepMotorCommand_Axis(axis, distance); });
}

// The fallback for this double getter is -1.0.
KORVANE_API double GetStepMotorUnitRatio(int axis) {
    return withLockedControl(-1.0, [&](C &c) { return c.GetStepMotorUnitRatio(axis); });
}

// A non-finite value is dropped silently, since the export returns nothing.
KORVANE_API void SetStepMotorListTiming(double value) {
    if (!korvane::finiteValues({value})) return;
    withLockedControl([&](C &c) { c.m_dStepMotorListTiming = value; });
}

// ---- 3D and dynamic axis ----

KORVANE_API int MarkCommand_Point_3D(double x, double y, double z, int mode, int value) {
    // Same as MarkCommand_Point, but with the caller's z and the 3D flag on.
    return withLockedControl(-1, [&](C &c) { return c.MarkPoint(tagPoint3D{x, y, z}, mode, value, true); });
}

// A null z returns -1 without calling the member, so the 3D vector is never marked as 2D.
KORVANE_API int MarkCommand_Vector_3D(int count, const double *x, const double *y, const double *z) {
    return withLockedControl(-1, [&](C &c) { return z ? c.MarkCommand_Vector(count, x, y, z) : -1; });
}

// z is passed as given with the Plain variant and the 3D flag on.
KORVANE_API int MarkCommand_Bitmap_3D(int count, const double *x, const double *y, const double *z,
                                      const int *values) {
    return withLockedControl(
        -1, [&](C &c) { return c.MarkBitmap(C::BitmapVariant::Plain, 0, count, x, y, z, values, true); });
}

KORVANE_API int Set3DXYRatio(double r0, double r1, double r2, double r3) {
    return withLockedControl(-1, [&](C &c) { return c.Set3DXYRatio(r0, r1, r2, r3); });
}

KORVANE_API int Set3DZParameters(const double *values, int count, double range) {
    return withLockedControl(-1, [&](C &c) { return c.Set3DZParameters(values, count, range); });
}

KORVANE_API int Set3DOffset(double x, double y) {
    return withLockedControl(-1, [&](C &c) { return c.Set3DOffset(x, y); });
}

// Unlike JumpCommand, this returns the member's int result as it is, rather than mapping it to a
// bool.
KORVANE_API int JumpCommand_3D(double x, double y, double z) {
    return withLockedControl(-1, [&](C &c) { return c.JumpWithDelay(tagPoint3D{x, y, z}, true, true); });
}

KORVANE_API int JumpCommandNoDelay_3D(double x, double y, double z) {
    return withLockedControl(-1, [&](C &c) { return c.JumpNoDelay(tagPoint3D{x, y, z}, true); });
}

KORVANE_API int ChangePensCommand_3D(uint8_t pen) {
    return withLockedControl(-1, [&](C &c) { return c.ChangePensCommand(pen, true); });
}

KORVANE_API int EndCommand_3D(void) {
    return withLockedControl(-1, [](C &c) { return c.EndCommand(true); });
}

KORVANE_API int JumpCommand_Z(double offset) {
    return withLockedControl(-1, [&](C &c) { return c.JumpCommand_Z(offset); });
}

// The flag selects one of two base Z positions, with a different pair for protocol 4.
KORVANE_API void SetDynamicAxisHomePos(int flag) {
    withLockedControl([&](C &c) { c.SetDynamicAxisHomePos(flag); });
}

// The three doubles are ignored. Only mode reaches the control, and mode 1 also turns on the
// correction manager's Z correction.
KORVANE_API void SetDynamicAxisCorrect(int mode, double, double, double) {
    withLockedControl([&](C &c) { c.SetDynamicAxisCorrect(mode); });
}

// The unused argument is forwarded, but the member leaves it unnamed. settle must be finite, or
// the call returns -1.
KORVANE_API int SetDynamicAxisParameters(int mode, int direction, double unused, double settle,
                                         int timeValue) {
    return withLockedControl(
        -1, [&](C &c) { return c.SetDynamicAxisParameters(mode, direction, unused, settle, timeValue); });
}

// distance may be null. When given, it receives the distance the work has travelled.
KORVANE_API int JumpCommand_DynamicAxis(double x, double y, double z, int delayFlag, int jumpFlag,
                                        double extra, double *distance) {
    return withLockedControl(
        -1, [&](C &c) { return c.JumpCommand_DynamicAxis(x, y, z, delayFlag, jumpFlag, extra, distance); });
}

// Directions 1 and 3 store the speed negated. The distance travelled so far is folded in, and the
// time restarts at 0.
KORVANE_API int SetDynamicAxisSpeed(double speed) {
    return withLockedControl(-1, [&](C &c) { return c.SetDynamicAxisSpeed(speed); });
}

// A non-finite result leaves the stored distance unchanged.
KORVANE_API void SubtractDynamicAxisDistance(double distance) {
    withLockedControl([&](C &c) { c.SubtractDynamicAxisDistance(distance); });
}

// After a successful jump, the axis time and distance both restart at 0.
KORVANE_API int JumpCommand_DynamicAxisReset(double x, double y, double z) {
    return withLockedControl(-1, [&](C &c) { return c.JumpCommand_DynamicAxisReset(x, y, z); });
}

// Flag 1 selects the step-motor model in DynamicAxisOffset.
KORVANE_API void SetDynamicAxisFlag(int flag) {
    withLockedControl([&](C &c) { c.SetDynamicAxisFlag(flag); });
}

// While this flag is set, CorrectPointBuffer skips software correction and ToGalvoCoordinates
// skips the table lookup.
KORVANE_API void BeginTimeEstimate(void) {
    withLockedControl([](C &c) { c.BeginTimeEstimate(); });
}

// Clears the flag and falls back to 0.0.
KORVANE_API double EndTimeEstimate(void) {
    return withLockedControl(0.0, [](C &c) { return c.EndTimeEstimate(); });
}

// ---- immediate moves ----

KORVANE_API int Goto_XY(double x, double y) {
    // Goto_XY passes z 0 with the 3D flag off. Goto_XY_3D at 839 passes the caller's z with the
    // flag on.
    return withLockedControl(-1, [&](C &c) { return c.Goto_XY(x, y, 0, false); });
}

KORVANE_API int Goto_XY_3D(double x, double y, double z) {
    return withLockedControl(-1, [&](C &c) { return c.Goto_XY(x, y, z, true); });
}

KORVANE_API int Goto_XYZ(double x, double y, double z) {
    return withLockedControl(-1, [&](C &c) { return c.Goto_XYZ(x, y, z); });
}

KORVANE_API int Offset_Z(double offset) {
    return withLockedControl(-1, [&](C &c) { return c.Offset_Z(offset); });
}

// The outputs are corrected positions in mm. Null outputs or non-finite inputs give -1.
KORVANE_API int TransformPosition(double x, double y, double *outX, double *outY) {
    return withLockedControl(-1, [&](C &c) { return c.TransformPosition(x, y, outX, outY); });
}

} // extern "C"

namespace korvane::board {

// Appends the rows for this file's exports. Each number is paired with its export as listed.
void addListCommandExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(628, SetDelayPA_MO),
                                KORVANE_EXPORT_ROW(42, SetScannerIntervalsMode),
                                KORVANE_EXPORT_ROW(626, SetEdgeEnergy),
                                KORVANE_EXPORT_ROW(627, GetEdgeEnergy),
                                KORVANE_EXPORT_ROW(32, SetEdgeEnergyRange),
                                KORVANE_EXPORT_ROW(33, GetEdgeEnergyRange),
                                KORVANE_EXPORT_ROW(629, AdjustEnergy),
                                KORVANE_EXPORT_ROW(15, SetDefocusOffset),
                                KORVANE_EXPORT_ROW(609, MarkCommand_Vector),
                                KORVANE_EXPORT_ROW(656, Super_MarkCommand_Vector),
                                KORVANE_EXPORT_ROW(642, SetPolygonOptimize),
                                KORVANE_EXPORT_ROW(109, SetIsFillObject),
                                KORVANE_EXPORT_ROW(615, JumpCommand),
                                KORVANE_EXPORT_ROW(55, JumpCommandNoDelay),
                                KORVANE_EXPORT_ROW(608, MarkCommand_Point),
                                KORVANE_EXPORT_ROW(610, MarkCommand_Bitmap),
                                KORVANE_EXPORT_ROW(54, MarkCommand_BitmapA),
                                KORVANE_EXPORT_ROW(43, MarkCommand_BitmapB),
                                KORVANE_EXPORT_ROW(34, MarkCommand_BitmapC),
                                KORVANE_EXPORT_ROW(35, MarkCommand_BitmapDot),
                                KORVANE_EXPORT_ROW(607, DelayCommand),
                                KORVANE_EXPORT_ROW(611, ChangePensCommand),
                                KORVANE_EXPORT_ROW(631, SetPulseWidth),
                                KORVANE_EXPORT_ROW(585, InputCommand),
                                KORVANE_EXPORT_ROW(586, OutputCommand),
                                KORVANE_EXPORT_ROW(612, EndCommand),
                                KORVANE_EXPORT_ROW(657, TestOffsetZ),
                                KORVANE_EXPORT_ROW(658, TestVectorSpeed),
                                KORVANE_EXPORT_ROW(604, MoveStepMotorCommand_XY),
                                KORVANE_EXPORT_ROW(605, MoveStepMotorCommand_Z),
                                KORVANE_EXPORT_ROW(606, RotateStepMotorCommand_R),
                                KORVANE_EXPORT_ROW(36, MoveStepMotorCommand_Ramp),
                                KORVANE_EXPORT_ROW(46, MoveStepMotorCommand_Axis),
                                KORVANE_EXPORT_ROW(47, GetStepMotorUnitRatio),
                                KORVANE_EXPORT_ROW(37, SetStepMotorListTiming),
                                KORVANE_EXPORT_ROW(16, MarkCommand_Point_3D),
                                KORVANE_EXPORT_ROW(17, MarkCommand_Vector_3D),
                                KORVANE_EXPORT_ROW(18, MarkCommand_Bitmap_3D),
                                KORVANE_EXPORT_ROW(19, Set3DXYRatio),
                                KORVANE_EXPORT_ROW(20, Set3DZParameters),
                                KORVANE_EXPORT_ROW(40, Set3DOffset),
                                KORVANE_EXPORT_ROW(22, JumpCommand_3D),
                                KORVANE_EXPORT_ROW(56, JumpCommandNoDelay_3D),
                                KORVANE_EXPORT_ROW(23, ChangePensCommand_3D),
                                KORVANE_EXPORT_ROW(24, EndCommand_3D),
                                KORVANE_EXPORT_ROW(616, JumpCommand_Z),
                                KORVANE_EXPORT_ROW(630, SetDynamicAxisHomePos),
                                KORVANE_EXPORT_ROW(645, SetDynamicAxisCorrect),
                                KORVANE_EXPORT_ROW(27, SetDynamicAxisParameters),
                                KORVANE_EXPORT_ROW(28, JumpCommand_DynamicAxis),
                                KORVANE_EXPORT_ROW(29, SetDynamicAxisSpeed),
                                KORVANE_EXPORT_ROW(30, SubtractDynamicAxisDistance),
                                KORVANE_EXPORT_ROW(31, JumpCommand_DynamicAxisReset),
                                KORVANE_EXPORT_ROW(41, SetDynamicAxisFlag),
                                KORVANE_EXPORT_ROW(38, BeginTimeEstimate),
                                KORVANE_EXPORT_ROW(39, EndTimeEstimate),
                                KORVANE_EXPORT_ROW(613, Goto_XY),
                                KORVANE_EXPORT_ROW(21, Goto_XY_3D),
                                KORVANE_EXPORT_ROW(48, Goto_XYZ),
                                KORVANE_EXPORT_ROW(614, Offset_Z),
                                KORVANE_EXPORT_ROW(51, TransformPosition),
                            });
}

} // namespace korvane::board
