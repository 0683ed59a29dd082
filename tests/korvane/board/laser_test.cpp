// Laser exports: the packets each setting sends, and the refused standby frequencies.
#include "support/board_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace korvane::test {
namespace {

struct LaserCase {
    const char *name;
    // The call makes its own EXPECT checks on the return value, so a wrong result is reported
    // under the case's SCOPED_TRACE name.
    std::function<void()> call;
    // The packets expected from this one call, in order, in the text form that commands() gives
    // for the log.
    std::vector<std::string> sent;
};

TEST_F(BoardTest, LaserSettingsSendTheirPackets) {
    openBoard();
    // The cases run in order on one connection, so a setting made by one case carries into the
    // next. DisableLaserGalvoErr(1) turns the 0x0024 value from 00 to 04. The guide light then
    // sends 05 and preview sends 06, and guide light off goes back to 04.
    const std::vector<LaserCase> cases = {
        {"type 3 forces its standby",
         [] { EXPECT_EQ(SetLaserMode(3, 1, 50.0f, 30.0f), 1); },
         {"OUT bf 0010121200000000", "OUT bf 0011f00000000000", "OUT bf 0012600900000000",
          "OUT bf 0013010100000000", "OUT bf 0013000000000000", "OUT bf 0014000000000000"}},
        {"type 1 standby from frequency and duty",
         [] { EXPECT_EQ(SetLaserMode(1, 1, 25.0f, 50.0f), 1); },
         {"OUT bf 0010616100000000", "OUT bf 0011c00300000000", "OUT bf 0012800700000000",
          "OUT bf 0013010100000000", "OUT bf 0013000000000000", "OUT bf 0014010100000000"}},
        {"a duty above 100 % holds the pulse at its period",
         [] { EXPECT_EQ(SetLaserMode(1, 1, 20.0f, 1e30f), 1); },
         {"OUT bf 0010616100000000", "OUT bf 0011600900000000", "OUT bf 0012600900000000",
          "OUT bf 0013010100000000", "OUT bf 0013000000000000", "OUT bf 0014010100000000"}},
        {"type 0 forces its standby too",
         [] { EXPECT_EQ(SetLaserMode(0, 1, 0.0f, 99.0f), 1); },
         {"OUT bf 0010141400000000", "OUT bf 0011f00000000000", "OUT bf 0012600900000000",
          "OUT bf 0013010100000000", "OUT bf 0013000000000000", "OUT bf 0014000000000000"}},
        {"extended mode with both fields",
         [] { EXPECT_EQ(SetLaserModeEx(0, 0, 20.0f, 10.0f, 1, 2), 1); },
         {"OUT bf 0010585800000000", "OUT bf 0032404000000000", "OUT bf 0011f00000000000",
          "OUT bf 0012600900000000", "OUT bf 0013010100000000", "OUT bf 0013000000000000",
          "OUT bf 0014000000000000"}},
        {"signal on",
         [] { EXPECT_TRUE(LaserSignalOn()); },
         {"OUT bf 000c000000000000", "OUT bf 0006000000000000"}},
        {"signal off", [] { EXPECT_TRUE(LaserSignalOff()); }, {"OUT bf 000d000000000000", "OUT bf 00070000"}},
        {"offset 0 switches it off", [] { EXPECT_EQ(LaserSignalOffset(0), 1); }, {"OUT bf 0016010000000000"}},
        {"offset held to 1023", [] { EXPECT_EQ(LaserSignalOffset(5000), 1); }, {"OUT bf 0016ff0301000000"}},
        {"galvo-error setting", [] { DisableLaserGalvoErr(1); }, {"OUT bf 0024040400000000"}},
        {"guide light keeps the setting", [] { EXPECT_TRUE(OpenGuideLight()); }, {"OUT bf 0024050500000000"}},
        {"guide light off", [] { EXPECT_TRUE(CloseGuideLight()); }, {"OUT bf 0024040400000000"}},
        {"preview keeps the setting",
         [] { EXPECT_TRUE(ReadyPreview()); },
         {"OUT bf 0009000000000000", "OUT bf 0024060600000000"}},
        {"second family 2D", [] { EXPECT_TRUE(Pym2Is2D(1)); }, {"OUT bf 0025060600000000"}},
        {"second family close", [] { EXPECT_TRUE(Pym2CloseLaser(7)); }, {"OUT bf 0025040400000000"}},
        {"simmer current", [] { EXPECT_TRUE(SPI_SimmerCurrent(50.0)); }, {"OUT bf 0031fcfc07070000"}},
        {"mode select",
         [] { EXPECT_TRUE(SPI_ModeSelect(1)); },
         {"OUT bf 0032030300000000", "OUT bf 0032010100000000"}},
        {"waveform", [] { EXPECT_TRUE(SPI_WaveForm(9)); }, {"OUT bf 0033090900000000"}},
        {"mode select of the largest int",
         [] { EXPECT_TRUE(SPI_ModeSelect(std::numeric_limits<int>::max())); },
         {"OUT bf 0032010100000000", "OUT bf 0032ffff00000000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared before each call, so only that call's packets are compared.
        m_board->clearLog();
        c.call();
        EXPECT_EQ(commands(m_board->log()), c.sent);
    }
    // The galvo-error setting made in the middle of the table is still in force after every later
    // case has run.
    EXPECT_EQ(GetLaserGalvoErrSetting(), 1);
}

TEST_F(BoardTest, TypeTwoTakesTheDibModeAtTheNextSetting) {
    openBoard();
    // A negative DIB mode is refused.
    EXPECT_FALSE(SetIPG_DibMode(-1));
    // DIB mode 1 shows up as mode byte 0x10 in the first packet of a type 2 setting, and DIB mode
    // 0 as 0x00. Only that first packet is checked.
    for (const auto &[dib, mode] :
         {std::pair{1, "OUT bf 0010101000000000"}, std::pair{0, "OUT bf 0010000000000000"}}) {
        EXPECT_TRUE(SetIPG_DibMode(dib));
        m_board->clearLog();
        EXPECT_EQ(SetLaserMode(2, 0, 20.0f, 10.0f), 1);
        // This stops the loop before front() would be called on an empty list.
        ASSERT_FALSE(commands(m_board->log()).empty());
        EXPECT_EQ(commands(m_board->log()).front(), mode);
    }
}

TEST_F(BoardTest, AStandbyFrequencyThatCannotDivideIsRefusedBeforeAnythingIsSent) {
    openBoard();
    // Type 4 is stored first, so a refused call that had stored its type would show up in the
    // check below.
    EXPECT_EQ(SetLaserMode(4, 0, 20.0f, 10.0f), 1);
    // Above 48,000 kHz the period is below one count of the 48 MHz clock.
    const float bad[] = {
        0.0f,     -5.0f,  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        48001.0f, 3.4e38f};
    // The values tried are zero, a negative, NaN, infinity, a value just past the clock limit, and
    // a value near the float maximum. None of them gives a period of at least one clock count.
    for (float f : bad) {
        SCOPED_TRACE(f);
        m_board->clearLog();
        EXPECT_EQ(SetLaserMode(1, 1, f, 50.0f), -1);
        // The extended setter refuses the same frequencies.
        EXPECT_EQ(SetLaserModeEx(2, 1, f, 50.0f, 0, 0), -1);
        EXPECT_TRUE(commands(m_board->log()).empty());
        EXPECT_EQ(control().m_nLaserType, 4); // nothing stored either
    }
    m_board->clearLog();
    // A NaN duty is refused as well, even with a valid 20 kHz frequency, and nothing is sent.
    EXPECT_EQ(SetLaserMode(1, 1, 20.0f, std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_TRUE(commands(m_board->log()).empty());
}

TEST_F(BoardTest, LaserSettingsFailWithoutTheBoard) {
    openBoard();
    // The next 0xBF control request fails once, which makes SetLaserMode return -1.
    m_board->failControl(0xBF, 1);
    EXPECT_EQ(SetLaserMode(1, 0, 20.0f, 10.0f), -1);
    // Once the device has vanished, the packet-based exports report failure: false for bool
    // exports and -1 for int exports.
    m_board->setVanished(true);
    EXPECT_FALSE(OpenGuideLight());
    EXPECT_EQ(LaserSignalOffset(5), -1);
    // The serial interface reports only a missing device, not an unanswered packet.
    EXPECT_TRUE(SPI_WaveForm(1));
    // Dropping the device handle is what makes the serial interface call fail.
    control().CloseDeviceOnly();
    EXPECT_FALSE(SPI_WaveForm(1));
}

} // namespace
} // namespace korvane::test
