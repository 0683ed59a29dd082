// Step motors in the list, the Z jump, the dynamic axis, energy settings and the immediate moves.
#include "list_fixture.h"

#include <algorithm>
#include <limits>

namespace korvane::test {
namespace {

using V = std::vector<Cmd>;

// A delay word: the 0x38 opcode with the microseconds in the low 27 bits.
constexpr std::uint32_t delay(std::uint32_t us) {
    return 0x38000000 + us;
}

class StepMotorTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        // 4 mm per turn, 200 pulses per turn: 0.02 mm per pulse; start 200/s (5000 us), top 1e6/s (4 us).
        for (auto &m : control().m_StepMotor)
            m = tagStepMotor{0, 4.0, {200, 1, 1, 1}, 200, 1e6, 0, 0.02};
    }
    // Counts the written words whose first word, masked, equals value.
    int count(std::uint32_t mask, std::uint32_t value) {
        const auto w = written();
        return static_cast<int>(
            std::count_if(w.begin(), w.end(), [&](const Cmd &c) { return (c.w1 & mask) == value; }));
    }
};

TEST_F(StepMotorTest, PeriodsAreClampedAndNoAccelerationMeansNoRamp) {
    // 0.06 mm at 0.02 mm per pulse is 3 pulses. The first runs at the 5000 us start period
    // (0x1388) and the rest at the 4 us top period. Each pulse word is followed by a delay of
    // period - 1.
    ASSERT_EQ(MoveStepMotorCommand_Z(0, 0.06), 1);
    EXPECT_EQ(written(), (V{{0xD0801388, 0},
                            {delay(4999), 0},
                            {0xD0800004, 0},
                            {delay(3), 0},
                            {0xD0800004, 0},
                            {delay(3), 0}}));
    forget();
    ASSERT_EQ(MoveStepMotorCommand_Z(0.06, 0), 1);
    // 0xD0C vs 0xD08: bit 22 carries the direction of the Z move.
    EXPECT_EQ(written().front().w1, 0xD0C01388u) << "a negative move turns the direction bit";
}

TEST_F(StepMotorTest, ARampRunsDownToTheTopSpeedAndBackUp) {
    auto &z = control().m_StepMotor[2];
    z.startSpeed = 200; // 5000 us
    z.maxSpeed = 1000;  // 1000 us
    z.acceleration = 3; // ramp of 3 * 2000 / 6000 = 1 pulse: 4000 us per step
    ASSERT_EQ(MoveStepMotorCommand_Z(0, 0.1), 1);
    const auto w = written();
    std::vector<std::uint32_t> periods;
    // Reads only the even words, the pulses, and skips the delay word after each one.
    for (std::size_t i = 0; i < w.size(); i += 2)
        periods.push_back(w[i].w1 & 0xFFFF);
    // The 5 pulses of 0.1 mm run at the start period, then at the top period, and the last one
    // goes back to the start period.
    EXPECT_EQ(periods, (std::vector<std::uint32_t>{5000, 1000, 1000, 1000, 5000}));
}

TEST_F(StepMotorTest, TinyMovesWriteNothing) {
    EXPECT_EQ(MoveStepMotorCommand_Z(0, 0.008), 1);      // 0.4 pulses
    EXPECT_EQ(RotateStepMotorCommand_R(0.9f * 1.8f), 1); // 0.9 pulses of 1.8 degrees
    EXPECT_EQ(MoveStepMotorCommand_XY(0, 0, 0.008, 0.008), 1);
    // At 0.5 pulses only the axis move returns 0; none of these four calls writes a word.
    EXPECT_EQ(MoveStepMotorCommand_Axis(0, 0.01), 0); // 0.5 pulses: below 0.6
    EXPECT_TRUE(written().empty());
}

TEST_F(StepMotorTest, TenXPulsesWithTwentyFiveYPulses) {
    ASSERT_EQ(MoveStepMotorCommand_XY(0, 0, 0.2, 0.5), 1);
    // 0.2 mm on X is 10 pulses and 0.5 mm on Y is 25. Ten words step both axes (0xDA) and 15 step
    // only Y (0xD2); no word steps only X.
    EXPECT_EQ(count(0xFF000000, 0xDA000000), 10);
    EXPECT_EQ(count(0xFF000000, 0xD2000000), 15);
    EXPECT_EQ(count(0xFF000000, 0xD8000000), 0);
    const auto w = written();
    // Both, Y, both, Y, Y: 2.5 Y pulses per X pulse.
    EXPECT_EQ(w[0].w1 >> 24, 0xDAu);
    EXPECT_EQ(w[2].w1 >> 24, 0xD2u);
    EXPECT_EQ(w[4].w1 >> 24, 0xDAu);
    EXPECT_EQ(w[6].w1 >> 24, 0xD2u);
    EXPECT_EQ(w[8].w1 >> 24, 0xD2u);
}

TEST_F(StepMotorTest, AnXYMoveOfPartPulsesLosesNone) {
    // 10.4 X pulses (10) against 25.4 Y pulses (25): every Y pulse is written.
    ASSERT_EQ(MoveStepMotorCommand_XY(0, 0, 0.208, 0.508), 1);
    EXPECT_EQ(count(0xFF000000, 0xDA000000), 10);
    EXPECT_EQ(count(0xFF000000, 0xD2000000), 15);
    forget();
    // With X at 25 pulses and Y at -10, the 10 words for both axes are 0xDB and the 15 words for X
    // alone are 0xD9. The low opcode bit carries Y's negative direction.
    ASSERT_EQ(MoveStepMotorCommand_XY(0, 0, 0.508, -0.208), 1);
    EXPECT_EQ(count(0xFF000000, 0xDB000000), 10) << "both axes, Y negative";
    EXPECT_EQ(count(0xFF000000, 0xD9000000), 15);
}

TEST_F(StepMotorTest, ConstantSpeedMovesByAxisAndSign) {
    ASSERT_EQ(MoveStepMotorCommand_Axis(1, -0.04), 1);
    // -0.04 mm on axis 1 is 2 pulses at the 4 us top period, with opcode 0xD3. Axis 4 and axis -1
    // are refused by both the plain move and the ramped move.
    EXPECT_EQ(written(), (V{{0xD3000004, 0}, {delay(3), 0}, {0xD3000004, 0}, {delay(3), 0}}));
    EXPECT_EQ(MoveStepMotorCommand_Axis(4, 1), -1);
    EXPECT_EQ(MoveStepMotorCommand_Axis(-1, 1), -1);
    EXPECT_EQ(MoveStepMotorCommand_Ramp(4, 0, 0, nullptr, 1), -1);
}

TEST_F(StepMotorTest, ARampedMoveLeavesTheAxisRunning) {
    auto &c = control();
    auto &x = c.m_StepMotor[0];
    x.startSpeed = 200; // 5000 us
    x.maxSpeed = 1000;  // 1000 us
    x.acceleration = 6; // k = 2 pulses, 2000 us per step
    SetStepMotorListTiming(2);
    int period = 0;
    ASSERT_EQ(MoveStepMotorCommand_Ramp(0, 1, 0, &period, 0.1), 1);
    // From the start period down by 2000 us a pulse, then the top speed to the fifth pulse.
    EXPECT_EQ(written(), (V{{0xDC001388, 0},
                            {delay(4999), 0},
                            {0xDC000bb8, 0},
                            {delay(2999), 0},
                            {0xDC0003e8, 0},
                            {delay(999), 0},
                            {0xDC0003e8, 0},
                            {delay(999), 0},
                            {0xDC0003e8, 0},
                            {delay(999), 0},
                            {0xDC0803e8, 0}}));
    // The period it ends on is written to the caller's variable and also kept in the control
    // object.
    EXPECT_EQ(period, 1000);
    EXPECT_EQ(c.m_nStepMotorPeriod, 1000);
    // Flag 1 reverses the axis, so the stored speed is negative: -40.
    EXPECT_DOUBLE_EQ(c.m_dStepMotorSpeed, -1 * 4.0 * 1000 * 2 / 200);
    forget();
    x.acceleration = 0; // no ramp: every pulse at the top speed
    ASSERT_EQ(MoveStepMotorCommand_Ramp(0, 0, 0, &period, 0.04), 1);
    EXPECT_EQ(written(),
              (V{{0xD80003e8, 0}, {delay(999), 0}, {0xD80003e8, 0}, {delay(999), 0}, {0xD80803e8, 0}}));
}

// Flag parity combined with the record's direction decides bit 26. With direction 1, odd INT_MAX
// gives 0xD8, and even INT_MIN gives 0xDC.
TEST_F(StepMotorTest, ADirectionFlagOfAnySizeTurnsTheAxisByItsParity) {
    control().m_StepMotor[0].direction = 1;
    struct Case {
        int flag;
        std::uint32_t word;
    };
    const Case cases[] = {{std::numeric_limits<int>::max(), 0xD8000004},
                          {std::numeric_limits<int>::min(), 0xDC000004}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        forget();
        int period = 7;
        // The third argument, 1, makes the call write one pulse and its delay only.
        ASSERT_EQ(MoveStepMotorCommand_Ramp(0, c.flag, 1, &period, 1.0), 1);
        EXPECT_EQ(written(), (V{{c.word, 0}, {delay(3), 0}}));
        EXPECT_EQ(period, 7) << "the single word returns before the period is written";
    }
}

TEST_F(StepMotorTest, ARampOfSubCountStepsStillEnds) {
    // A ramp of about 3e38 pulses: each step is far below the rounding of the period.
    ASSERT_EQ(SetStepMotorParameters(0, 0, 5, 200, 1, 1, 1, 500, 5000, 3.4e38f), 1);
    int period = 0;
    BeginTimeEstimate();
    EXPECT_EQ(MoveStepMotorCommand_Ramp(0, 0, 0, &period, 1.0), 1);
    EndTimeEstimate();
    // In the estimate nothing is written, and the call reports the top speed's period, 200.
    EXPECT_EQ(period, 200);
    // Written, the ramp goes down one count a pulse from the start period to the top speed's.
    ASSERT_EQ(MoveStepMotorCommand_Ramp(0, 0, 0, &period, 1.0), 1);
    const auto w = written();
    // The ramp takes 1800 pulses, from 1999 down to 200; each pulse has a pulse word and a delay
    // word, and one running word ends it.
    ASSERT_EQ(w.size(), 2u * 1800 + 1);
    EXPECT_EQ(w.front().w1, 0xD8000000u + 1999);
    EXPECT_EQ(w[2 * 1799].w1, 0xD8000000u + 200);
    EXPECT_EQ(w.back().w1, 0xD8080000u + 200);
}

TEST_F(StepMotorTest, AnAxisWithoutUnitsIsRefused) {
    auto &c = control();
    // Each of the four moves below uses an axis whose unit distance or factor has been set to 0,
    // and each returns -1 without writing.
    c.m_StepMotor[2].unitDistance = 0;
    EXPECT_EQ(MoveStepMotorCommand_Z(0, 1), -1);
    c.m_StepMotor[0].factor[1] = 0;
    EXPECT_EQ(MoveStepMotorCommand_XY(0, 0, 1, 1), -1);
    c.m_StepMotor[3].factor[3] = 0;
    EXPECT_EQ(RotateStepMotorCommand_R(90), -1);
    EXPECT_EQ(MoveStepMotorCommand_Ramp(2, 0, 0, nullptr, 1), -1);
    EXPECT_TRUE(written().empty());
    EXPECT_DOUBLE_EQ(GetStepMotorUnitRatio(1), 0.02);
    // Axis 1 keeps its ratio of 0.02, while axis 3, whose factor is now 0, reads 1.
    EXPECT_EQ(GetStepMotorUnitRatio(3), 1);
}

TEST_F(StepMotorTest, RotationsAddUpTheAngle) {
    // -3.6 degrees is 2 pulses of 1.8 degrees.
    ASSERT_EQ(RotateStepMotorCommand_R(-3.6f), 1); // 2 pulses of 1.8 degrees
    float angle = 0;
    ASSERT_EQ(GetRotateAngle_R(0, &angle), 1);
    // The angle is read back as pulses times the record's units per pulse, -2 * 0.02, and not in
    // degrees.
    EXPECT_FLOAT_EQ(angle, -2 * 0.02f) << "units per pulse of the record";
    EXPECT_EQ(count(0xFFF00000, 0xD0300000), 2);
}

TEST_F(ListTest, AZJumpOfOneMillimetreStepsBy771) {
    auto &c = control();
    c.m_bZFormula = 1;
    c.m_nZBasePos = 9000;
    // With the Z formula on, 1 mm moves Z from the base 9000 to 9771. The move is written as a
    // jump word and a last-step word at the current X, Y.
    ASSERT_EQ(JumpCommand_Z(1), 1);
    EXPECT_EQ(written(), (V{{0x10000000 + 9771, pos(0, 0)}, {0x18000000 + 9771, pos(0, 0)}}));
    EXPECT_EQ(c.m_dListTime, 100 + 100 + 100 + 5);
    forget();
    ASSERT_EQ(JumpCommand_Z(1), 1) << "no change: nothing to write";
    EXPECT_TRUE(written().empty());
}

TEST_F(ListTest, DynamicAxisSettings) {
    auto &c = control();
    SetDynamicAxisHomePos(1);
    EXPECT_EQ(GetZBasePos(), 9000);
    SetDynamicAxisHomePos(0);
    EXPECT_EQ(GetZBasePos(), 500);
    SetGalvaProtocol(4);
    SetDynamicAxisHomePos(1);
    EXPECT_EQ(GetZBasePos(), 144002);
    SetDynamicAxisHomePos(0);
    EXPECT_EQ(GetZBasePos(), 8000);
    SetGalvaProtocol(1);

    // The second argument, 1, reverses the direction, so a speed of 100 is stored as -100, and the
    // sum starts at that value.
    ASSERT_EQ(SetDynamicAxisParameters(0, 1, 0, 0.5, 0), 1);
    ASSERT_EQ(SetDynamicAxisSpeed(100), 1);
    EXPECT_EQ(c.m_dDynamicAxisSpeed, -100);
    EXPECT_EQ(c.m_dDynamicAxisSpeedSum, -100);
    c.m_dDynamicAxisTime = 1000;
    double travelled = 0;
    // Settle 0.5 mm at 100 mm/s: 5000 us, of which 1000 have passed.
    ASSERT_EQ(JumpCommand_DynamicAxis(0, 0, 0, 1, 0, 0, &travelled), 1);
    // 1000 us at 100 mm/s is 0.1 mm travelled, and 0.5 mm needs 5000 us, so a 4000 us delay is
    // written.
    EXPECT_DOUBLE_EQ(travelled, 0.1);
    EXPECT_EQ(written(), (V{{delay(4000), 0}}));
    // The waited time and the distance are both cleared after the jump.
    EXPECT_EQ(c.m_dDynamicAxisTime, 0);
    EXPECT_EQ(c.m_dDynamicAxisDistance, 0);
}

TEST_F(ListTest, DynamicAxisJumpsWithoutASpeedOrAPeriodStayFinite) {
    auto &c = control();
    ASSERT_EQ(SetDynamicAxisParameters(0, 0, 0, 0.5, 0), 1);
    ASSERT_EQ(SetDynamicAxisSpeed(0), 1); // average speed 0: nothing to wait for
    c.m_dDynamicAxisTime = 10;
    c.m_dStepMotorSpeed = 5; // a speed without a period
    // With a speed of 0 nothing is written, but the offset of 0.25 is still stored.
    ASSERT_EQ(JumpCommand_DynamicAxis(0, 0, 0, 1, 0, 0.25, nullptr), 1);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(c.m_dDynamicAxisOffset, 0.25);
}

TEST_F(ListTest, DynamicAxisJumpsReportARefusedJump) {
    control().m_dJumpStep = 10;
    ASSERT_TRUE(StopCalcData());
    EXPECT_EQ(JumpCommand_DynamicAxis(5, 0, 0, 0, 1, 0, nullptr), -1);
    EXPECT_EQ(JumpCommand_DynamicAxisReset(5, 0, 0), -1);
    // The refused jump leaves the dynamic-axis jump flag off.
    EXPECT_EQ(control().m_bDynamicAxisJump, 0);
}

TEST_F(ListTest, EnergySettings) {
    auto &c = control();
    SetEdgeEnergy(1, 0.1);
    int mode = 0;
    double ratio = 0, upper = 0, lower = 0;
    GetEdgeEnergy(&mode, &ratio);
    EXPECT_EQ(mode, 1);
    // A ratio of 0.1 reads back as 0.3, not as given, and the point buffer grows to at least
    // 173,333 entries.
    EXPECT_EQ(ratio, 0.3);
    EXPECT_GE(c.m_nPointBufferSize, 173333);
    SetEdgeEnergy(0, 5);
    // The range 40..40.0005 is too narrow, so its mode reads back 0 but its middle is still
    // stored.
    SetEdgeEnergyRange(1, 3, 40, 40.0005); // no range: off
    GetEdgeEnergyRange(&mode, &ratio, &upper, &lower);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(ratio, 2);
    EXPECT_EQ(c.m_dEnergyMiddle, 0.5 * (40 + 40.0005));
    // 0.0005 ms is under a microsecond, so the adjustment stays off; 2 ms is then stored as 2000
    // us.
    AdjustEnergy(1, 0.0005, 1); // under a microsecond: off
    EXPECT_EQ(c.m_nAdjustEnergyMode, 0);
    AdjustEnergy(1, 2, 0.5);
    EXPECT_EQ(c.m_nAdjustEnergyMode, 1);
    EXPECT_EQ(c.m_dAdjustEnergyTime, 2000);
    EXPECT_EQ(c.m_dZShift, 5);
    EXPECT_EQ(SetDefocusOffset(3), 1);
    EXPECT_EQ(c.m_dZShift, 3);
    // An offset of 0 returns 0 and clears both the defocus flag and the shift.
    EXPECT_EQ(SetDefocusOffset(0), 0);
    EXPECT_EQ(c.m_bDefocus, 0);
    EXPECT_EQ(c.m_dZShift, 0);
}

// ---- immediate moves ----

TEST_F(ListTest, AMoveFromTheBoardsPositionGoesInTwoSteps) {
    auto &c = control();
    // The board reports this scanner position, and the move starts from it.
    m_board->setScanner(100, 200, 300, 0);
    // Board X 135 is 0xFFFF - 135 = 0x7FFF + 32633 units.
    ASSERT_EQ(Goto_XYZ(32633 / c.m_dBitsPerMmX, 0, 0), 1);
    // A first command, then two position commands: from the reported position to a midpoint, and
    // from there to the target.
    EXPECT_EQ(commands(m_board->log()),
              (std::vector<std::string>{"OUT bf 003a0a0a00000000", "OUT bf 0018006400c800827ff8012c7ff8",
                                        "OUT bf 001800827ff8008780007ff87fff"}));
    // The current position is set to the target after the commands are sent.
    EXPECT_DOUBLE_EQ(c.m_ptCurrent.x, 32633 / c.m_dBitsPerMmX);
}

TEST_F(ListTest, MovesFromTheCurrentPosition) {
    auto &c = control();
    ASSERT_EQ(Goto_XY(0, 0), 1); // still one position command
    c.m_ptCurrent = {};
    ASSERT_EQ(Goto_XY_3D(0, 0, 0), 1);
    const auto log = commands(m_board->log());
    // A move from the centre to the centre still sends a position command, and both calls send the
    // same command.
    EXPECT_EQ(std::count(log.begin(), log.end(), "OUT bf 001880008000800080007fff7fff"), 2);
    // Once the board fails, each move returns -1 and the current position stays where it was.
    m_board->failControl(-1, 100);
    EXPECT_EQ(Goto_XY(1, 1), -1) << "a move the board did not take";
    EXPECT_EQ(Goto_XYZ(1, 1, 0), -1);
    EXPECT_EQ(Offset_Z(1), -1);
    EXPECT_EQ(c.m_ptCurrent.x, 0);
}

TEST_F(ListTest, TheLargestFieldStillGivesAScannerPosition) {
    constexpr double largest = std::numeric_limits<float>::max();
    // A field one step above the largest float is refused, while the largest float itself is
    // accepted.
    EXPECT_EQ(SetSystemParameters(std::nextafter(largest, INFINITY), 100, 0, 0, 0, 0), -1);
    ASSERT_EQ(SetSystemParameters(largest, largest, 0, 0, 0, 0), 1);
    ASSERT_EQ(Goto_XY(10, 10), 1);
    float x = 0, y = 0;
    ASSERT_TRUE(GetScannerPosition(&x, &y));
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << x << " " << y;
}

TEST_F(ListTest, AZOffsetThatChangesNothingStillSendsTwoMoves) {
    ASSERT_EQ(Offset_Z(2), 1); // Z formula off: Z stays at the centre
    const auto log = commands(m_board->log());
    // With the Z formula off, the commands keep Z at the centre, and the offset is only stored.
    EXPECT_EQ(std::count(log.begin(), log.end(), "OUT bf 001880008000800080007fff7fff"), 2);
    EXPECT_EQ(control().m_dZOffset, 2);
}

/// A job on work moving along +X at `speed` mm/s (0: standing), streamed in blocks.
class DynamicAxisJob : public ListTest {
protected:
    void start(double speed) {
        // Switches the dynamic-axis mode on with the given speed, then readies a new job.
        ASSERT_EQ(SetDynamicAxisParameters(1, 0, 0, 0, 0), 1);
        ASSERT_EQ(SetDynamicAxisSpeed(speed), 1);
        ASSERT_TRUE(ReadyMark());
    }
    void TearDown() override {
        // Switches the dynamic-axis mode off again before the base fixture tears down.
        SetDynamicAxisParameters(0, 0, 0, 0, 0);
        ListTest::TearDown();
    }
};

TEST_F(DynamicAxisJob, StreamsInBlocksToItsEnd) {
    auto &c = control();
    m_board->recordStream(true);
    start(0); // the work stands: points stay where they are put
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_EQ(MarkCommand_Point(1, 0, 0, 3), 1);
    ASSERT_EQ(EndCommand(), 1);
    // Copies the bytes written so far, to compare them with what the board received.
    const std::vector<std::uint8_t> job(c.m_pStreamBuffer.get(), c.m_pStreamBuffer.get() + c.m_nWriteOffset);
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    const auto stream = m_board->stream();
    ASSERT_GE(stream.size(), job.size());
    // The board's stream starts with exactly the job's bytes.
    EXPECT_TRUE(std::equal(job.begin(), job.end(), stream.begin()));
    const auto w = written();
    // One word per pulse in dynamic-axis mode, then the end of the job.
    ASSERT_GE(w.size(), 4u);
    // The point's 3 pulses are written as three one-pulse words at (1, 0).
    for (std::size_t i = w.size() - 4; i + 1 < w.size(); ++i)
        EXPECT_EQ(w[i], at(0x20010000, 1, 0));
    EXPECT_EQ(w.back(), at(0xF0000000, 1, 0));
    EXPECT_EQ(m_board->jobsEnded(), 1);
}

TEST_F(DynamicAxisJob, APointOutsideTheFieldWaitsUntilTheWorkBringsItIn) {
    auto &c = control();
    start(1000);                 // 1 mm per 1000 us
    // The field reaches -55, so the point is 1 mm short of it.
    c.m_ptCurrent = {-56, 0, 0}; // 1 mm short of the field's edge
    ASSERT_EQ(MarkCommand_BitmapDot(), 1);
    const auto w = written();
    // Two waits of one mark step (500 us) each, then the dot.
    ASSERT_EQ(w.size(), 3u);
    // At 1000 mm/s each wait of one mark step (500 us) covers 0.5 mm, so two waits bring -56 to
    // the edge at -55.
    EXPECT_EQ(w[0], (Cmd{delay(500), 0}));
    EXPECT_EQ(w[1], (Cmd{delay(500), 0}));
    EXPECT_EQ(w[2].w1 >> 24, 0xC8u);
}

} // namespace
} // namespace korvane::test
