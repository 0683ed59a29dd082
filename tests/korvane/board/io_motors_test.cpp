// IO, AD and step motors: packets, the ramp plan, positions, switches, and the refused moves.
#include "support/board_fixture.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace korvane::test {
namespace {

// Quiet NaN for the distances and factors the exports must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class MotorTest : public BoardTest {
protected:
    /// Moves end at once, so that positions can be read right after a start.
    void openInstant(int homeDelayMs = -1) {
        // motorTimeScale 0 ends moves at once. homeDelayMs -1 keeps a homing run going until it is
        // stopped, while 0 reaches the switch at once. resetVirtualBoards replaces the board, so
        // m_board is fetched again before openBoard.
        usb::VirtualBoardConfig config;
        config.motorTimeScale = 0;
        config.homeDelayMs = homeDelayMs;
        usb::resetVirtualBoards(1, config);
        m_board = usb::virtualBoard(0);
        openBoard();
    }
};

TEST_F(BoardTest, OutputsInputsAndAd) {
    openBoard();
    // Output value 16 is refused without any packet.
    EXPECT_FALSE(Write_IO_Port(16));
    EXPECT_TRUE(commands(m_board->log()).empty());
    EXPECT_TRUE(Write_IO_Port(5));
    EXPECT_EQ(GetOutputPortState(), 5);
    EXPECT_TRUE(Write_IO_Port_2(0x0A, 0x01));
    EXPECT_EQ(GetOutputPortState(), 1);
    EXPECT_FALSE(Write_IO_Port_2(16, 1));
    EXPECT_TRUE(InitAD());
    // 0x0800 is the virtual board's AD reading after InitAD.
    EXPECT_EQ(GetAD(), 0x0800);
    EXPECT_EQ(SetInputSignalLevel(1), 1);
    EXPECT_EQ(SetExternalStartSignalMode(2), 1);
    EXPECT_TRUE(ResetStartStopSignal());
    // Expected packets in call order; the refused Write_IO_Port calls add none.
    const std::vector<std::string> sent = {"OUT bf 0020f50000000000",
                                           "OUT bf 0020050000000000",
                                           "OUT bf 00200b0000000000",
                                           "OUT bf 0020010000000000",
                                           "OUT e3 0000",
                                           "IN e4",
                                           "OUT bf 0030010100000000",
                                           "OUT bf 0034020200000000",
                                           "OUT bf 0035000000000000",
                                           "OUT bf 0035010100000000"};
    EXPECT_EQ(commands(m_board->log()), sent);

    m_board->setInputPort(0x5A);
    EXPECT_EQ(Read_IO_Port(), 0x5A);
    m_board->setRunStatusHigh(0x10);
    int start = -1, stop = -1;
    EXPECT_TRUE(GetExternalStartStopSignal(&start, &stop));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 1);

    m_board->failControl(0xE4, 1);
    // A failed AD read gives -2, but a failed input read gives 0, the same as all inputs low.
    EXPECT_EQ(GetAD(), -2);
    m_board->failControl(0xE8, 1);
    EXPECT_EQ(Read_IO_Port(), 0);
}

TEST_F(BoardTest, TheWorkedStartAndHomeExamplesSendTheirPackets) {
    openBoard();
    EXPECT_TRUE(StartStepMotor_X(10.0f, 2000, 200, 100000));
    const std::vector<std::string> start = {"OUT bf 003c000000000000", "OUT bf 002a010100000000",
                                            "OUT bf 0027ac0100000000", "OUT bf 0027000001010000",
                                            "OUT bf 0038df3d24000000", "OUT bf 001b881320000000",
                                            "OUT bf 001b881340000000"};
    EXPECT_EQ(commands(m_board->log()), start);
    const auto run = m_board->motorRun(0);
    // For X the 10 units are 500 pulses: the ramp up and the ramp down take rampCount pulses each,
    // and the constant part takes the rest.
    EXPECT_EQ(run.pulses + 2 * run.rampCount, 500u);

    m_board->clearLog();
    EXPECT_TRUE(ReturnHome_X(1000));
    const std::vector<std::string> home = {"OUT bf 002a000000000000", "OUT bf 0038000001000000",
                                           "OUT bf 001be80330000000", "OUT bf 001be80350000000"};
    EXPECT_EQ(commands(m_board->log()), home);

    m_board->clearLog();
    EXPECT_TRUE(StopStepMotor_X());
    EXPECT_TRUE(StepMotorZeroCounter(2));
    // Axis 4 is refused; axes run from 0 to 3.
    EXPECT_FALSE(StepMotorZeroCounter(4));
    EXPECT_TRUE(SetStepMotorLimitDirect(3));
    EXPECT_EQ(SetStepMotorHomeLimitValidSignalLevel(1), 1);
    const std::vector<std::string> rest = {"OUT bf 001b010010000000", "OUT bf 002f212100000000",
                                           "OUT bf 002f010100000000", "OUT bf 0022030300000000",
                                           "OUT bf 0026010100000000"};
    EXPECT_EQ(commands(m_board->log()), rest);
}

TEST_F(BoardTest, EachAxisUsesItsOwnOperations) {
    openBoard();
    // Per-axis exports and the mode and run codes their packets must carry; X was checked in the
    // test above.
    struct Axis {
        bool (*start)(float, int, int, int);
        bool (*home)(int);
        bool (*stop)();
        const char *mode;
        const char *run;
    };
    const Axis axes[] = {{StartStepMotor_Y, ReturnHome_Y, StopStepMotor_Y, "2b", "1c"},
                         {StartStepMotor_Z, ReturnHome_Z, StopStepMotor_Z, "2c", "1d"},
                         {StartStepMotor_R, ReturnHome_R, StopStepMotor_R, "2d", "17"}};
    for (const auto &a : axes) {
        SCOPED_TRACE(a.mode);
        m_board->clearLog();
        EXPECT_TRUE(a.home(1000));
        EXPECT_TRUE(a.stop());
        const auto sent = commands(m_board->log());
        // Home then stop makes five packets: the four homing packets and the one stop packet.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[0], std::string("OUT bf 00") + a.mode + "000000000000");
        EXPECT_EQ(sent[4], std::string("OUT bf 00") + a.run + "010010000000");
        m_board->clearLog();
        EXPECT_TRUE(a.start(90.0f, 2000, 200, 100000));
        // In a start the mode packet is second, after the leading packet, with its enable bytes
        // set.
        EXPECT_EQ(commands(m_board->log())[1], std::string("OUT bf 00") + a.mode + "010100000000");
    }
}

TEST_F(BoardTest, RefusedMovesSendNothing) {
    openBoard();
    struct Case {
        const char *name;
        float distance;
        int top, start;
    };
    // With X at 500 pulses per 10 units, 1e12 units would be 5e13 pulses; a distance under one
    // whole pulse is refused just like a zero distance.
    const Case cases[] = {
        {"zero top speed", 10.0f, 0, 200},
        {"zero start speed", 10.0f, 2000, 0},
        {"no distance", 0.0f, 2000, 200},
        {"half a pulse", 0.004f, 2000, 200},
        {"distance not a number", kNaN, 2000, 200},
        {"infinite distance", std::numeric_limits<float>::infinity(), 2000, 200},
        {"more pulses than 32 bits", 1e12f, 2000, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_board->clearLog();
        EXPECT_FALSE(StartStepMotor_X(c.distance, c.top, c.start, 100000));
        EXPECT_TRUE(commands(m_board->log()).empty());
    }
    // The log is not cleared here, so it must still be empty from the last refused start.
    for (int speed : {0, -5}) {
        EXPECT_FALSE(ReturnHome_Z(speed));
        EXPECT_TRUE(commands(m_board->log()).empty());
    }
}

TEST_F(BoardTest, AStartSpeedAboveTheTopSpeedMovesWithoutARamp) {
    openBoard();
    // Start speed 2000 is above top speed 200, so the move runs at top speed with no ramp; the
    // negative distance sets the direction.
    EXPECT_TRUE(StartStepMotor_X(-10.0f, 200, 2000, 100000));
    // 500 pulses at constant speed, at the top speed, direction bit set for the negative move.
    const std::vector<std::string> sent = {"OUT bf 003c000000000000", "OUT bf 002a010100000000",
                                           "OUT bf 0027f40100000000", "OUT bf 0027000001010000",
                                           "OUT bf 0038000000000000", "OUT bf 001b881330000000",
                                           "OUT bf 001b881350000000"};
    EXPECT_EQ(commands(m_board->log()), sent);
}

TEST_F(BoardTest, AxisRecordsRefuseValuesThatCannotCountPulses) {
    openBoard();
    struct Case {
        const char *name;
        int axis;
        float unit, f1, f2, f3, f4, startSpeed, maxSpeed;
        int result;
    };
    // unitsPerPulse is travel over the product of the four factors, 5/(200*2*1*1) = 0.0125. A
    // record passes only if 2^31 pulses still fit a float. 3e31/200 = 1.5e29 per pulse gives about
    // 3.2e38, under the float maximum of about 3.4e38. 3.4e38/200 is 1.7e36, which overflows. So
    // does 5/(200*1e-32) = 2.5e30. R takes 360 as its travel, so 360/2e-36 = 1.8e38 per pulse
    // overflows too.
    const Case cases[] = {
        {"valid", 0, 5.0f, 200, 2, 1, 1, 100, 500, 1},
        {"axis below 0", -1, 5.0f, 200, 2, 1, 1, 100, 500, -1},
        {"axis 4", 4, 5.0f, 200, 2, 1, 1, 100, 500, -1},
        {"zero factor", 1, 5.0f, 200, 0, 1, 1, 100, 500, -1},
        {"negative factor", 1, 5.0f, 200, 1, -1, 1, 100, 500, -1},
        {"factor not a number", 1, 5.0f, kNaN, 1, 1, 1, 100, 500, -1},
        {"zero travel", 2, 0.0f, 200, 1, 1, 1, 100, 500, -1},
        {"negative travel", 2, -4.0f, 200, 1, 1, 1, 100, 500, -1},
        {"R needs no travel", 3, 0.0f, 200, 1, 1, 1, 100, 500, 1},
        {"zero start speed", 1, 5.0f, 200, 1, 1, 1, 0, 500, -1},
        {"negative top speed", 1, 5.0f, 200, 1, 1, 1, 100, -500, -1},
        // The farthest count of the board, 2^31 pulses, must read back as a float.
        {"travel 3.4e38", 0, 3.4e38f, 200, 1, 1, 1, 100, 500, -1},
        {"travel 3e31 at 200 pulses", 2, 3e31f, 200, 1, 1, 1, 100, 500, 1},
        {"third factor 1e-32", 1, 5.0f, 200, 1, 1e-32f, 1, 100, 500, -1},
        {"R factor 2e-36", 3, 0.0f, 2e-36f, 1, 1, 1, 100, 500, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SetStepMotorParameters(c.axis, 0, c.unit, c.f1, c.f2, c.f3, c.f4, c.startSpeed, c.maxSpeed, 0),
            c.result);
    }
    // Axis 3 uses 360 in place of its travel: 360/200 = 1.8.
    EXPECT_DOUBLE_EQ(control().m_StepMotor[0].unitsPerPulse, 5.0 / 400);
    // Every record for axis 1 was refused.
    EXPECT_DOUBLE_EQ(control().m_StepMotor[1].factor[1], 1.0); // refused records left the defaults
    EXPECT_DOUBLE_EQ(control().m_StepMotor[3].unitsPerPulse, 360.0 / 200);
}

TEST_F(MotorTest, PositionsFollowTheMovesInTheAxisUnits) {
    openInstant();
    EXPECT_TRUE(StartStepMotor_X(10.0f, 2000, 200, 100000));
    float x = 0;
    EXPECT_TRUE(GetStepMotorPosition(0, &x));
    EXPECT_FLOAT_EQ(x, 10.0f);
    // A reversed axis counts down for a positive move and reads back positive.
    ASSERT_EQ(SetStepMotorParameters(1, 1, 4.0f, 200, 1, 1, 1, 200, 200, 0), 1);
    EXPECT_TRUE(StartStepMotor_Y(2.5f, 2000, 200, 100000));
    EXPECT_EQ(m_board->motorCounter(1), -125);
    float y = 0;
    EXPECT_TRUE(GetStepMotorPosition(1, &y));
    EXPECT_FLOAT_EQ(y, 2.5f);
    EXPECT_TRUE(StepMotorZeroCounter(0));
    EXPECT_TRUE(GetStepMotorPosition(0, &x));
    EXPECT_FLOAT_EQ(x, 0.0f);
    // Axis 4 and a null output are refused.
    EXPECT_FALSE(GetStepMotorPosition(4, &x));
    EXPECT_FALSE(GetStepMotorPosition(0, nullptr));
}

TEST_F(MotorTest, TheRotaryPositionDoesNotOverflow) {
    openInstant();
    // 10,000,000 pulses: 360 x count is beyond 32 bits.
    EXPECT_TRUE(StartStepMotor_R(1.8e7f, 2000, 200, 100000));
    EXPECT_EQ(m_board->motorCounter(3), 10000000);
    float r = 0;
    EXPECT_TRUE(GetStepMotorPosition(3, &r));
    EXPECT_FLOAT_EQ(r, 1.8e7f);
}

TEST_F(MotorTest, HomeSwitchesLimitsAndMotorBits) {
    // Home delay 0 makes a homing run reach its switch at once.
    openInstant(0);
    std::uint8_t x = 9, y = 9, z = 9, r = 9;
    GetStepMotorHomeStatus(&x, &y, &z, &r);
    EXPECT_EQ(std::vector<int>({x, y, z, r}), std::vector<int>({0, 0, 0, 0}));
    EXPECT_TRUE(ReturnHome_Y(500));
    GetStepMotorHomeStatus(&x, &y, &z, &r);
    EXPECT_EQ(std::vector<int>({x, y, z, r}), std::vector<int>({0, 1, 0, 0}));
    // The next move leaves the switch.
    EXPECT_TRUE(StartStepMotor_Y(1.0f, 2000, 200, 1000));
    GetStepMotorHomeStatus(&x, &y, &z, &r);
    EXPECT_EQ(y, 0);

    m_board->setSwitchBits(0x05, 0x04);
    GetStepMotorLimitStatus(&x, &y, &z, &r);
    EXPECT_EQ(std::vector<int>({x, y, z, r}), std::vector<int>({0, 1, 0, 1}));
    GetStepMotorStatus(&x, &y, &z, &r);
    EXPECT_EQ(std::vector<int>({x, y, z, r}), std::vector<int>({0, 1, 0, 0}));
    // Null outputs are skipped; each flag is its own read.
    m_board->clearLog();
    GetStepMotorStatus(nullptr, &y, nullptr, nullptr);
    // Only the Y flag is asked for, so exactly one request is sent.
    EXPECT_EQ(m_board->log().size(), 1u);
    // A flag that cannot be read is 0.
    m_board->failControl(0xB7, 4);
    GetStepMotorStatus(&x, &y, &z, &r);
    EXPECT_EQ(y, 0);
}

TEST_F(MotorTest, AHomingRunGoesOnUntilItsSwitchOrAStop) {
    openInstant(-1);
    // With homeDelayMs -1 the run never reaches its switch, so it keeps moving until
    // StopStepMotor_Z.
    EXPECT_TRUE(ReturnHome_Z(1000));
    EXPECT_TRUE(m_board->motorMoving(2));
    std::uint8_t x = 0, y = 0, z = 0, r = 0;
    GetStepMotorStatus(&x, &y, &z, &r);
    EXPECT_EQ(z, 1);
    EXPECT_TRUE(StopStepMotor_Z());
    EXPECT_FALSE(m_board->motorMoving(2));
    GetStepMotorHomeStatus(&x, &y, &z, &r);
    EXPECT_EQ(z, 0);
}

TEST_F(BoardTest, ACloseWaitsForAPollOnAnotherThread) {
    // The homing library polls from its own thread while the host may close: the object must not
    // be freed under a poll (the sanitizer builds catch a use after free).
    std::atomic<bool> run{true};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (run) {
            std::uint8_t x = 0, y = 0, z = 0, r = 0;
            GetStepMotorHomeStatus(&x, &y, &z, &r);
            StopStepMotor_Y();
            ++polls;
        }
    });
    // Each round opens the board, waits until the poller has used it, then closes it while polls
    // keep coming.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
        const int seen = polls;
        // More than seen + 2 means at least three polls after the open.
        ASSERT_TRUE(waitUntil([&] { return polls > seen + 2; }));
        CloseUSB_Board();
    }
    run = false;
    poller.join();
}

} // namespace
} // namespace korvane::test
