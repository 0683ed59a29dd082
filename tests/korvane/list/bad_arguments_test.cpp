// Arguments no writer or move can carry out: each call gives its failure value, writes no word,
// sends nothing to the board and leaves the object's state as it was.
#include "list_fixture.h"

#include <cstring>
#include <functional>
#include <limits>

namespace korvane::test {
namespace {

// Quiet NaNs and infinities in both widths, since some setters take float and others double.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

/// What a refused call must leave unchanged.
struct State {
    // Write position, wrap count and bytes produced: a refused writer must leave all three where
    // they were.
    std::int32_t offset, wraps;
    std::int64_t produced;
    double x, y, z, zOffset, rotation, listTime;
    std::int32_t laserType;
    // Raw words of pen 1, copied whole so that a change to any of them shows.
    std::uint32_t pen1[18];
    // settings a setter stores
    double transformed[2], scale[2], zCoef[2], paMo, dynamicSpeed, dynamicDistance, jumpSplit, edgeRatio,
        energy[3], zShift, xyRatio[4], offset3D[2], scanAngle, cornerRatio, extra[5], zRange, motorTiming,
        testValues[4], leadIn, acceleration;
    // Modes and counts a setter may store; the corner table is represented only by its size.
    std::int32_t correctMode, dynamicSpeedCount, polygonMode;
    std::uint64_t polygonCount;

    // Reads fields directly and through TransformPosition, so a correction change that moves the
    // test point shows even where no field is copied.
    static State of(CDax_USBControl &c) {
        State s;
        std::memset(&s, 0, sizeof s); // padding too: the states are compared bytewise
        s.offset = c.m_nWriteOffset;
        s.wraps = c.m_nWriteWraps;
        s.produced = c.m_nProducedBytes.load();
        s.x = c.m_ptCurrent.x;
        s.y = c.m_ptCurrent.y;
        s.z = c.m_ptCurrent.z;
        s.zOffset = c.m_dZOffset;
        s.rotation = c.m_dRotateAngleR;
        s.listTime = c.m_dListTime;
        s.laserType = c.m_nLaserType;
        std::memcpy(s.pen1, c.m_PenParam[1].value, sizeof s.pen1);
        // Transforming the fixed point (7, -3) folds the correction state into two numbers that
        // can be compared.
        c.TransformPosition(7, -3, &s.transformed[0], &s.transformed[1]);
        s.scale[0] = c.m_dCorrectScaleX;
        s.scale[1] = c.m_dCorrectScaleY;
        s.zCoef[0] = c.m_dZCoefX;
        s.zCoef[1] = c.m_dZCoefY;
        s.paMo = c.m_dDelayPA_MO;
        s.dynamicSpeed = c.m_dDynamicAxisSpeed;
        s.dynamicDistance = c.m_dDynamicAxisDistance;
        s.jumpSplit = c.m_dJumpOptimizeDist;
        s.edgeRatio = c.m_dEdgeEnergyRatio;
        s.energy[0] = c.m_dEnergyRatio;
        s.energy[1] = c.m_dEnergyUpper;
        s.energy[2] = c.m_dEnergyLower;
        s.zShift = c.m_dZShift;
        std::memcpy(s.xyRatio, c.m_d3DXYRatio, sizeof s.xyRatio);
        s.offset3D[0] = c.m_d3DOffsetX;
        s.offset3D[1] = c.m_d3DOffsetY;
        s.scanAngle = c.m_dScanAngle;
        s.cornerRatio = c.m_dCornerRatio;
        std::memcpy(s.extra, c.m_dExtraParameters, sizeof s.extra);
        s.zRange = c.m_dZParamRange;
        s.motorTiming = c.m_dStepMotorListTiming;
        s.testValues[0] = c.m_dTestOffsetZ;
        // testValues[0] holds the Z test offset, and elements 1 to 3 hold the three vector speeds.
        std::memcpy(s.testValues + 1, c.m_dTestVectorSpeed, 3 * sizeof(double));
        s.leadIn = c.m_PenOptimize[1].leadInTime;
        s.acceleration = c.m_StepMotor[0].acceleration;
        s.correctMode = c.m_nCorrectMode;
        s.dynamicSpeedCount = c.m_nDynamicAxisSpeedCount;
        s.polygonMode = c.m_nPolygonOptimizeMode;
        s.polygonCount = c.m_PolygonOptimize.size();
        return s;
    }
    // Meaningful only between two snapshots taken by of(), which zeroes the padding first.
    bool operator==(const State &o) const {
        // Bitwise: a NaN that got in must not compare as "unchanged" nor as "changed" by accident.
        return std::memcmp(this, &o, sizeof *this) == 0;
    }
};

class BadArguments : public ListTest {
protected:
    // Starts the cases from the same motors, laser mode and position, with the setup's own board
    // traffic cleared.
    void SetUp() override {
        ListTest::SetUp();
        auto &c = control();
        // Each step motor gets the same parameter set, so the motor cases do not depend on
        // defaults.
        for (auto &m : c.m_StepMotor)
            m = tagStepMotor{0, 4.0, {200, 1, 1, 1}, 200, 1e6, 100, 0.02};
        // A working laser mode and a jump to (5, 5) give the refused calls some state of substance
        // to keep.
        ASSERT_EQ(SetLaserMode(1, 1, 20.0f, 10.0f), 1);
        ASSERT_EQ(JumpCommand(5, 5), true);
        m_board->clearLog();
    }
};

// Maps bool exports onto the int failure column: false gives 0, the failure value of those rows.
int fromBool(bool b) {
    return b ? 1 : 0;
}

/// TransformPosition's result, or 0 when it wrote its outputs all the same.
int transformed(double x, double y) {
    // Both outputs start at 7 so that a write shows. A refusal (r not 1) that changed outX or outY
    // returns 0, which never matches the expected -1. For example, r = -1 with both outputs left
    // at 7 returns -1.
    double outX = 7, outY = 7;
    const int r = TransformPosition(x, y, &outX, &outY);
    return r != 1 && (outX != 7 || outY != 7) ? 0 : r;
}

TEST_F(BadArguments, AreRefusedWithNothingWrittenOrSent) {
    const double xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
    const double xNaN[3] = {0, kNaN, 2}, yInf[3] = {0, 1, kInf}, zNaN[3] = {0, kNaN, 0};
    const int values[3] = {100, 100, 100};
    // Out-parameter for MoveStepMotorCommand_Ramp, captured by reference in the ramp cases.
    int period = 0;
    // setup runs before the snapshot, so whatever it changes is part of the state the call must
    // keep; failure is the value the call must return.
    struct Case {
        const char *name;
        std::function<void(CDax_USBControl &)> setup;
        std::function<int()> call;
        int failure;
    };
    const auto none = [](CDax_USBControl &) {};
    // Turns on m_bZFormula for the cases named "formula on"; like every setup, it is not undone
    // afterwards.
    const auto zFormula = [](CDax_USBControl &c) { c.m_bZFormula = 1; };
    // Cases whose export returns nothing end in ", 0" and expect 0, so for them only the unchanged
    // state and the empty log are checked.
    const Case cases[] = {
        // points, jumps and lines
        {"point at NaN", none, [] { return MarkCommand_Point(kNaN, 0, 0, 5); }, -1},
        {"point at infinity", none, [] { return MarkCommand_Point(kInf, 0, 0, 5); }, -1},
        {"point far beyond the field", none, [] { return MarkCommand_Point(1e300, 0, 0, 5); }, -1},
        {"3D point at NaN depth", none, [] { return MarkCommand_Point_3D(0, 0, kNaN, 0, 5); }, -1},
        {"jump to NaN", none, [] { return fromBool(JumpCommand(kNaN, 0)); }, 0},
        {"fast jump to -infinity", none, [] { return fromBool(JumpCommandNoDelay(0, -kInf)); }, 0},
        {"3D jump to NaN", none, [] { return JumpCommand_3D(0, 0, kNaN); }, -1},
        {"bitmap with a NaN pixel", none, [&] { return MarkCommand_Bitmap(3, xNaN, ys, values); }, -1},
        {"bitmap A with an infinite pixel", none, [&] { return MarkCommand_BitmapA(3, 1, xs, yInf, values); },
         -1},
        {"bitmap B with a NaN pixel", none, [&] { return MarkCommand_BitmapB(3, xNaN, ys, values); }, -1},
        {"bitmap C with a NaN pixel", none, [&] { return MarkCommand_BitmapC(3, xNaN, ys, values); }, -1},
        {"3D bitmap with a NaN depth", none, [&] { return MarkCommand_Bitmap_3D(3, xs, ys, zNaN, values); },
         -1},
        {"vector with a NaN point", none, [&] { return MarkCommand_Vector(3, xNaN, ys); }, -1},
        {"vector with an infinite last point", none, [&] { return MarkCommand_Vector(3, xs, yInf); }, -1},
        {"super vector with a NaN point", none, [&] { return Super_MarkCommand_Vector(3, 2, xNaN, ys); }, -1},
        {"3D vector with a NaN depth", none, [&] { return MarkCommand_Vector_3D(3, xs, ys, zNaN); }, -1},
        {"Z jump to NaN, formula on", zFormula, [] { return JumpCommand_Z(kNaN); }, -1},
        {"Z jump to infinity, formula on", zFormula, [] { return JumpCommand_Z(kInf); }, -1},
        {"Z jump of 1e300 mm, beyond the Z field", zFormula, [] { return JumpCommand_Z(1e300); }, -1},
        {"dynamic-axis jump to NaN", none,
         [] { return JumpCommand_DynamicAxis(kNaN, 0, 0, 0, 1, 0, nullptr); }, -1},
        {"dynamic-axis jump, NaN extra", none,
         [] { return JumpCommand_DynamicAxis(0, 0, 0, 1, 1, kNaN, nullptr); }, -1},
        {"dynamic-axis reset jump to NaN", none, [] { return JumpCommand_DynamicAxisReset(0, kNaN, 0); }, -1},
        {"dynamic-axis wait on a speed near 0",
         [](CDax_USBControl &) {
             // An ASSERT here returns only from the lambda, so a failed setter is reported and the
             // case still runs.
             ASSERT_EQ(SetDynamicAxisParameters(0, 0, 0, 10, 0), 1);
             // A speed of 1e-300 is accepted on its own; the jump that follows has to wait on it
             // and must refuse.
             ASSERT_EQ(SetDynamicAxisSpeed(1e-300), 1);
         },
         [] { return JumpCommand_DynamicAxis(1, 1, 0, 1, 1, 0, nullptr); }, -1},
        {"dynamic-axis distance beyond the doubles",
         [](CDax_USBControl &) { SubtractDynamicAxisDistance(-std::numeric_limits<double>::max()); },
         [] { return SubtractDynamicAxisDistance(-1.7e308), 0; }, 0},
        {"dynamic-axis jump whose distance travelled is beyond the doubles",
         [](CDax_USBControl &c) {
             // Written straight into the object, so no setter can refuse these values.
             c.m_dDynamicAxisSpeed = 1e290;
             c.m_dDynamicAxisTime = 1e13;
         },
         [] {
             // travelled starts at 7; if the refused jump writes to it, the call gives 0 instead
             // of the expected -1.
             double travelled = 7;
             const int r = JumpCommand_DynamicAxis(1, 1, 0, 0, 1, 0, &travelled);
             return travelled == 7 ? r : 0;
         },
         -1},
        {"dynamic-axis jump from 1e300 mm away",
         [](CDax_USBControl &c) {
             // Distance and time are cleared first, so the 1e300 subtracted below is the whole
             // distance the jump has to cover.
             c.m_dDynamicAxisDistance = 0;
             c.m_dDynamicAxisTime = 0;
             SubtractDynamicAxisDistance(1e300);
         },
         [] { return JumpCommand_DynamicAxis(1, 1, 0, 0, 1, 0, nullptr); }, -1},
        {"dynamic-axis speed of 1.7e308 mm/s",
         [](CDax_USBControl &c) {
             // Distance cleared and speed set to 1 directly. The setter is then asked for 1.7e308,
             // close to the largest double of about 1.8e308.
             c.m_dDynamicAxisDistance = 0;
             c.m_dDynamicAxisSpeed = 1;
         },
         [] { return SetDynamicAxisSpeed(1.7e308); }, -1},
        // step motors in the list
        {"Z motor to -infinity", none, [] { return MoveStepMotorCommand_Z(0, -kInf); }, -1},
        {"Z motor by 1e12 mm", none, [] { return MoveStepMotorCommand_Z(0, 1e12); }, -1},
        {"Z motor to NaN", none, [] { return MoveStepMotorCommand_Z(0, kNaN); }, -1},
        {"XY motors to infinity", none, [] { return MoveStepMotorCommand_XY(0, 0, kInf, 1); }, -1},
        {"XY motors by 1e12 mm", none, [] { return MoveStepMotorCommand_XY(0, 0, 1, 1e12); }, -1},
        {"R by infinity", none, [] { return RotateStepMotorCommand_R(kInff); }, -1},
        {"R by 3e38 degrees", none, [] { return RotateStepMotorCommand_R(3e38f); }, -1},
        {"ramped axis by 1e12 mm", none, [&] { return MoveStepMotorCommand_Ramp(1, 0, 0, &period, 1e12); },
         -1},
        {"ramped axis by infinity", none, [&] { return MoveStepMotorCommand_Ramp(1, 0, 0, &period, kInf); },
         -1},
        {"axis by 1e12 mm", none, [] { return MoveStepMotorCommand_Axis(0, 1e12); }, -1},
        {"R axis by 1e12 degrees", none, [] { return MoveStepMotorCommand_Axis(3, 1e12); }, -1},
        {"R turn beyond a float's angle",
         [](CDax_USBControl &c) {
             // R gets a fourth parameter of 2.3e-27 and a stored angle equal to the largest float.
             // The requested turn of 36000 / 2.3e-27, about 1.6e31, is a finite float, so the
             // argument alone is valid.
             ASSERT_EQ(SetStepMotorParameters(3, 0, 0, 2.3e-27f, 1, 1, 1, 200, 1e6f, 0), 1);
             c.m_dRotateAngleR = std::numeric_limits<float>::max();
         },
         [] { return RotateStepMotorCommand_R(100 * 360 / 2.3e-27f); }, -1},
        {"ramped axis whose speed is beyond a double",
         [](CDax_USBControl &) {
             // Both settings are accepted; only the 1e-20 ramp built on them must be refused.
             ASSERT_EQ(SetStepMotorParameters(1, 0, 1e29f, 1, 1, 1, 1, 200, 1e6f, 0), 1);
             SetStepMotorListTiming(1e300);
         },
         [&] { return MoveStepMotorCommand_Ramp(1, 0, 0, &period, 1e-20); }, -1},
        // immediate moves
        {"Goto_XY to NaN", none, [] { return Goto_XY(kNaN, kNaN); }, -1},
        {"Goto_XY to infinity", none, [] { return Goto_XY(kInf, 0); }, -1},
        {"Goto_XY_3D to NaN depth", none, [] { return Goto_XY_3D(0, 0, kNaN); }, -1},
        {"Goto_XYZ to NaN", none, [] { return Goto_XYZ(0, kNaN, 0); }, -1},
        {"Goto_XY 1e300 mm beyond the field", none, [] { return Goto_XY(1e300, 0); }, -1},
        {"Goto_XY_3D to a depth of 1e300 mm", none, [] { return Goto_XY_3D(0, 0, 1e300); }, -1},
        {"Goto_XYZ to a depth of 1e300 mm", none, [] { return Goto_XYZ(0, 0, 1e300); }, -1},
        {"Offset_Z to NaN", none, [] { return Offset_Z(kNaN); }, -1},
        {"Offset_Z to -infinity", zFormula, [] { return Offset_Z(-kInf); }, -1},
        {"Offset_Z of 1e300 mm, beyond the Z field", zFormula, [] { return Offset_Z(1e300); }, -1},
        {"Offset_Z just beyond the Z field", zFormula, [] { return Offset_Z(-85.5); }, -1},
        {"Goto_Z to 65536, beyond the 16-bit Z field", none, [] { return Goto_Z(65536); }, -1},
        // immediate step motors, laser and pens
        {"ramp beyond 16 bits", none, [] { return fromBool(StartStepMotor_X(6000, 2000, 1000, 100000000)); },
         0},
        {"negative top speed", none, [] { return fromBool(StartStepMotor_Y(10, -1, 200, 100000)); }, 0},
        {"negative start speed", none, [] { return fromBool(StartStepMotor_Z(10, 2000, -5, 100000)); }, 0},
        {"zero start speed", none, [] { return fromBool(StartStepMotor_R(10, 2000, 0, 100000)); }, 0},
        {"start at 2,000,000 pulses/s, a run period of 0", none,
         [] { return fromBool(StartStepMotor_X(1.0f, 2000000, 2000000, 1000)); }, 0},
        {"home run at 1,000,001 pulses/s, a run period of 0", none,
         [] { return fromBool(ReturnHome_Y(1000001)); }, 0},
        {"negative ramp time", none, [] { return fromBool(StartStepMotor_Z(10, 2000, 200, -1)); }, 0},
        {"axis direction -1", none,
         [] { return SetStepMotorParameters(0, -1, 4, 200, 1, 1, 1, 200, 1e6f, 0); }, -1},
        {"negative standby duty", none, [] { return SetLaserMode(1, 1, 20.0f, -10.0f); }, -1},
        {"zero standby duty", none, [] { return SetLaserModeEx(2, 1, 20.0f, 0.0f, 0, 0); }, -1},
        {"mark step 0 in mode 1", none,
         [] {
             // Mode 1 with a mark step of 0 must be refused.
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10, 0.0f);
         },
         -1},
        {"negative mark step in mode 1", none,
         [] {
             // The same call with a mark step of -0.01.
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10,
                                     -0.01f);
         },
         -1},
        {"NaN mark step in mode 1", none,
         [] {
             // The same call with a NaN mark step.
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10, kNaNf);
         },
         -1},
        {"infinite standby duty", none, [] { return SetLaserMode(1, 1, 20.0f, kInff); }, -1},
        {"NaN simmer current", none, [] { return fromBool(SPI_SimmerCurrent(kNaN)); }, 0},
        {"simmer current 150 %", none, [] { return fromBool(SPI_SimmerCurrent(150)); }, 0},
        {"simmer current 1e300 %", none, [] { return fromBool(SPI_SimmerCurrent(1e300)); }, 0},
        {"negative simmer current", none, [] { return fromBool(SPI_SimmerCurrent(-1)); }, 0},
        {"standby period below one count", none, [] { return SetLaserMode(1, 1, 3.4e38f, 20.0f); }, -1},
        {"extended, standby period below one count", none,
         [] { return SetLaserModeEx(1, 1, 3.4e38f, 20.0f, 0, 0); }, -1},
        {"early-off words beyond 2^31 - 1",
         [](CDax_USBControl &) { ASSERT_EQ(SetOptimizeParameters(1, 0, 0, 10, 0, 1, 0), 1); },
         [] {
             // 2.2e10 is about ten times 2^31 - 1 = 2147483647, the limit the case's name sets for
             // the early-off words.
             return SetMarkParameter(1, 1, 0, 1000, 2000, 100, 10, 50, 2.2e10f, 20, 20, 50, 5, 10, 20, 10,
                                     0.01f);
         },
         -1},
        {"NaN motor acceleration", none,
         [] { return SetStepMotorParameters(0, 0, 4, 200, 1, 1, 1, 200, 1e6f, kNaNf); }, -1},
        // correction and field settings
        {"infinite barrel, mode 0", none,
         [] { return SetCorrectParameters_0(kInf, 0, 0, 0, 0, 0, 1, 1, 0, 0); }, -1},
        {"NaN scale, mode 0", none, [] { return SetCorrectParameters_0(0, 0, 0, 0, 0, 0, kNaN, 1, 0, 0); },
         -1},
        {"infinite scale, mode 1, no file", none,
         [] { return SetCorrectParameters_1(kInf, 1, 0, nullptr, 0, 0, 0, 0, 0); }, -1},
        {"NaN Z coefficient, mode 2, no file", none,
         [] { return SetCorrectParameters_2(nullptr, 1, 1, kNaN, 0, 0, 0, 0, 0); }, -1},
        {"NaN shear, mode 3, no file", none,
         [] { return SetCorrectParameters_3(nullptr, 1, 1, 0, kNaN, 0, 0, 0, 0); }, -1},
        {"infinite trapezoid, mode 3, no file", none,
         [] { return SetCorrectParameters_3(nullptr, 1, 1, 0, 0, 0, 0, -kInf, 0); }, -1},
        {"NaN 3D XY ratio", none, [] { return Set3DXYRatio(1, 1, kNaN, 1); }, -1},
        {"Z table with a NaN value", none,
         [] {
             // Two heights, the second of them NaN; the count of 2 matches the array.
             const double z[2] = {0, kNaN};
             return Set3DZParameters(z, 2, 10);
         },
         -1},
        {"Z table over an infinite range", none,
         [] {
             // A finite two-value table; only the range is infinite.
             const double z[2] = {0, 1};
             return Set3DZParameters(z, 2, kInf);
         },
         -1},
        {"infinite 3D offset", none, [] { return Set3DOffset(kInf, 0); }, -1},
        {"Z table of 4 values without the table", none, [] { return Set3DZParameters(nullptr, 4, 10); }, -1},
        {"3D ratio over a Z range of 1e-310",
         [](CDax_USBControl &) {
             // 1e-310 is below the smallest normal double, about 2.2e-308, yet it is accepted on
             // its own; the ratio of 2 set after it must be refused.
             const double z[2] = {0, 1};
             ASSERT_EQ(Set3DZParameters(z, 2, 1e-310), 1);
         },
         [] { return Set3DXYRatio(1, 1, 2, 1); }, -1},
        {"Z range of 1e-310 under a 3D ratio of 2",
         [](CDax_USBControl &) {
             // The same pair in the other order: range 0 and ratio 2 are both accepted, then
             // narrowing the range to 1e-310 must be refused.
             const double z[2] = {0, 1};
             ASSERT_EQ(Set3DZParameters(z, 2, 0), 1);
             ASSERT_EQ(Set3DXYRatio(1, 1, 2, 1), 1);
         },
         [] {
             const double z[2] = {0, 1};
             return Set3DZParameters(z, 2, 1e-310);
         },
         -1},
        {"NaN scan angle", none, [] { return SetScanAngle(1, kNaN), 0; }, 0},
        {"NaN extra parameter", none, [] { return SetExtraParameters(0, 0, kNaN, 0, 0), 0; }, 0},
        {"infinite corner ratio", none, [] { return SetCornerRatio(kInf), 0; }, 0},
        {"TransformPosition of NaN", none, [] { return transformed(kNaN, 0); }, -1},
        {"TransformPosition of -infinity", none, [] { return transformed(0, -kInf); }, -1},
        {"a scale of 1e300, a point it takes beyond the doubles",
         [](CDax_USBControl &) { ASSERT_EQ(SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1e300, 1, 1, 1), 1); },
         [] { return transformed(1e10, 0); }, -1},
        {"barrels of 1e300, a point they take beyond the doubles",
         [](CDax_USBControl &) {
             // Barrels of 1e300 are accepted. They stay set for the next case, whose setup is
             // none, so its marked point at (3, 2) meets them as well.
             ASSERT_EQ(SetCorrectParameters_0(1e300, 1e300, 0, 0, 0, 0, 1, 1, 1, 1), 1);
         },
         [] { return transformed(3, 2); }, -1},
        {"barrels of 1e300, a marked point they take beyond the doubles", none,
         [] { return MarkCommand_Point(3, 2, 0, 5); }, -1},
        {"scale 1e11 of a scan angle of 1e300 degrees",
         [](CDax_USBControl &) {
             // Restores plain mode-0 values, then stores a scan angle of 1e300 through the void
             // setter, which gives no result to check.
             ASSERT_EQ(SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
             SetScanAngle(1, 1e300);
         },
         [] { return SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1e11, 1, 1, 1); }, -1},
        // list settings
        {"NaN jump-optimise distance", none, [] { return SetJumpOptimizeDist(kNaN); }, -1},
        {"NaN edge energy ratio", none, [] { return SetEdgeEnergy(1, kNaN), 0; }, 0},
        {"infinite energy range", none, [] { return SetEdgeEnergyRange(1, 1, kInf, 0), 0; }, 0},
        {"energy range whose middle is beyond the doubles", none,
         [] { return SetEdgeEnergyRange(1, 1, 1.7e308, 1e308), 0; }, 0},
        {"NaN energy ramp time", none, [] { return AdjustEnergy(1, kNaN, 1), 0; }, 0},
        {"infinite defocus", none, [] { return SetDefocusOffset(kInf); }, -1},
        {"corner table with a NaN angle", none,
         [] {
             // The corner table's result is discarded; only the state and the log are checked.
             const double angles[2] = {0, kNaN}, factors[2] = {1, 2};
             return SetPolygonOptimize(1, 2, 2, angles, factors), 0;
         },
         0},
        {"NaN step-motor list timing", none, [] { return SetStepMotorListTiming(kNaN), 0; }, 0},
        {"NaN test offset", none, [] { return TestOffsetZ(1, kNaN); }, -1},
        {"infinite test speed", none, [] { return TestVectorSpeed(kInf, 0, 0); }, -1},
        {"infinite dynamic-axis speed", none, [] { return SetDynamicAxisSpeed(kInf); }, -1},
        {"NaN dynamic-axis distance", none, [] { return SubtractDynamicAxisDistance(kNaN), 0; }, 0},
        {"NaN settle distance", none, [] { return SetDynamicAxisParameters(1, 0, 0, kNaN, 0); }, -1},
        // delays a job cannot hold in delay words
        {"PA/MO delay of 1e30 ms", none, [] { return fromBool(SetDelayPA_MO(1e30f)); }, 0},
        {"PA/MO delay beyond 2^31 - 1 words", none, [] { return fromBool(SetDelayPA_MO(3e14f)); }, 0},
        {"NaN PA/MO delay", none, [] { return fromBool(SetDelayPA_MO(kNaNf)); }, 0},
        {"infinite PA/MO delay", none, [] { return fromBool(SetDelayPA_MO(kInff)); }, 0},
        // last: it leaves the dynamic axis on
        {"moving work that barely moves, a point outside the field",
         [](CDax_USBControl &) {
             // Turns the dynamic axis on with a speed of 1e-300. The next case has no setup and
             // runs under these same settings.
             ASSERT_EQ(SetDynamicAxisParameters(1, 0, 0, 0, 0), 1);
             ASSERT_EQ(SetDynamicAxisSpeed(1e-300), 1);
         },
         [] { return MarkCommand_Point(-60, 0, 0, 5); }, -1},
        {"moving work that barely moves, a line outside the field", none,
         [&] {
             // A line from -70 to -60 along X, outside the field like the point in the case
             // before.
             const double lx[2] = {-70, -60}, ly[2] = {0, 0};
             return MarkCommand_Vector(2, lx, ly);
         },
         -1},
    };
    // All cases share one control object and no setup is undone, so order matters: each case runs
    // under whatever earlier setups left behind.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &ctl = control();
        c.setup(ctl);
        // Clearing after the setup leaves only the call's own sending in the log.
        m_board->clearLog();
        // The snapshot is taken after the setup, so the call alone must leave it unchanged.
        const State before = State::of(ctl);
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_TRUE(State::of(ctl) == before);
        EXPECT_TRUE(m_board->log().empty());
    }
    // The writers still work: the Z words of the next command are not spoilt.
    ASSERT_EQ(SetDynamicAxisParameters(0, 0, 0, 0, 0), 1);
    control().m_bZFormula = 1;
    forget();
    // With the formula on, a 3D jump to the origin must still be accepted after all the refused
    // calls.
    ASSERT_EQ(JumpCommand_3D(0, 0, 0), 1);
    for (const Cmd &c : written()) {
        if (c.w1 >> 24 == 0x18) {
            EXPECT_NE(c.w1 & 0xFFFF, 1u);
        }
    }
}

} // namespace
} // namespace korvane::test
