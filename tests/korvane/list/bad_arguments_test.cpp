// Arguments no writer or move can carry out: each call gives its failure value, writes no word,
// sends nothing to the board and leaves the object's state as it was.
#include "list_fixture.h"

#include <cstring>
#include <functional>
#include <limits>

namespace korvane::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

/// What a refused call must leave unchanged.
struct State {
    std::int32_t offset, wraps;
    std::int64_t produced;
    double x, y, z, zOffset, rotation, listTime;
    std::int32_t laserType;
    std::uint32_t pen1[18];

    static State of(const CDax_USBControl &c) {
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
        return s;
    }
    bool operator==(const State &o) const {
        // Bitwise: a NaN that got in must not compare as "unchanged" nor as "changed" by accident.
        return std::memcmp(this, &o, sizeof *this) == 0;
    }
};

class BadArguments : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        auto &c = control();
        for (auto &m : c.m_StepMotor)
            m = tagStepMotor{0, 4.0, {200, 1, 1, 1}, 200, 1e6, 100, 0.02};
        ASSERT_EQ(SetLaserMode(1, 1, 20.0f, 10.0f), 1);
        ASSERT_EQ(JumpCommand(5, 5), true);
        m_board->clearLog();
    }
};

int fromBool(bool b) {
    return b ? 1 : 0;
}

TEST_F(BadArguments, AreRefusedWithNothingWrittenOrSent) {
    const double xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
    const double xNaN[3] = {0, kNaN, 2}, yInf[3] = {0, 1, kInf}, zNaN[3] = {0, kNaN, 0};
    const int values[3] = {100, 100, 100};
    int period = 0;
    struct Case {
        const char *name;
        std::function<void(CDax_USBControl &)> setup;
        std::function<int()> call;
        int failure;
    };
    const auto none = [](CDax_USBControl &) {};
    const auto zFormula = [](CDax_USBControl &c) { c.m_bZFormula = 1; };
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
        {"dynamic-axis jump to NaN", none,
         [] { return JumpCommand_DynamicAxis(kNaN, 0, 0, 0, 1, 0, nullptr); }, -1},
        {"dynamic-axis jump, NaN extra", none,
         [] { return JumpCommand_DynamicAxis(0, 0, 0, 1, 1, kNaN, nullptr); }, -1},
        {"dynamic-axis reset jump to NaN", none, [] { return JumpCommand_DynamicAxisReset(0, kNaN, 0); }, -1},
        {"dynamic-axis wait on a speed near 0",
         [](CDax_USBControl &) {
             ASSERT_EQ(SetDynamicAxisParameters(0, 0, 0, 10, 0), 1);
             ASSERT_EQ(SetDynamicAxisSpeed(1e-300), 1);
         },
         [] { return JumpCommand_DynamicAxis(1, 1, 0, 1, 1, 0, nullptr); }, -1},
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
        // immediate moves
        {"Goto_XY to NaN", none, [] { return Goto_XY(kNaN, kNaN); }, -1},
        {"Goto_XY to infinity", none, [] { return Goto_XY(kInf, 0); }, -1},
        {"Goto_XY_3D to NaN depth", none, [] { return Goto_XY_3D(0, 0, kNaN); }, -1},
        {"Goto_XYZ to NaN", none, [] { return Goto_XYZ(0, kNaN, 0); }, -1},
        {"Offset_Z to NaN", none, [] { return Offset_Z(kNaN); }, -1},
        {"Offset_Z to -infinity", zFormula, [] { return Offset_Z(-kInf); }, -1},
        // immediate step motors, laser and pens
        {"ramp beyond 16 bits", none, [] { return fromBool(StartStepMotor_X(6000, 2000, 1000, 100000000)); },
         0},
        {"negative top speed", none, [] { return fromBool(StartStepMotor_Y(10, -1, 200, 100000)); }, 0},
        {"negative start speed", none, [] { return fromBool(StartStepMotor_Z(10, 2000, -5, 100000)); }, 0},
        {"zero start speed", none, [] { return fromBool(StartStepMotor_R(10, 2000, 0, 100000)); }, 0},
        {"negative standby duty", none, [] { return SetLaserMode(1, 1, 20.0f, -10.0f); }, -1},
        {"zero standby duty", none, [] { return SetLaserModeEx(2, 1, 20.0f, 0.0f, 0, 0); }, -1},
        {"mark step 0 in mode 1", none,
         [] {
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10, 0.0f);
         },
         -1},
        {"negative mark step in mode 1", none,
         [] {
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10,
                                     -0.01f);
         },
         -1},
        {"NaN mark step in mode 1", none,
         [] {
             return SetMarkParameter(1, 1, 1, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10, kNaNf);
         },
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &ctl = control();
        c.setup(ctl);
        m_board->clearLog();
        const State before = State::of(ctl);
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_TRUE(State::of(ctl) == before);
        EXPECT_TRUE(m_board->log().empty());
    }
    // The writers still work: the Z words of the next command are not spoilt.
    control().m_bZFormula = 1;
    forget();
    ASSERT_EQ(JumpCommand_3D(0, 0, 0), 1);
    for (const Cmd &c : written()) {
        if (c.w1 >> 24 == 0x18) {
            EXPECT_NE(c.w1 & 0xFFFF, 1u);
        }
    }
}

} // namespace
} // namespace korvane::test
