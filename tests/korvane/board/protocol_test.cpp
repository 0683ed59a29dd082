// Board command protocol: status replies, getters, board memory and immediate position writes.
#include "support/board_fixture.h"

#include <functional>

#include <atomic>
#include <thread>

namespace korvane::test {
namespace {

// Multi-byte fields are big-endian 16-bit halves. Fields of 32 bits store the low half first, so
// {0x22, 0x33, 0x00, 0x11} gives 0x0011 << 16 | 0x2233 = 0x112233.
TEST(StatusReplies, AreParsedFieldByField) {
    tagBoardStatus s;
    // Bytes 2–3 hold the FPGA version and bytes 4–5 the firmware version. Bytes 6–7 hold the
    // switch bits and byte 10 the motor bits.
    const std::uint8_t version[18] = {0, 0, 0x05, 0xDC, 0x08, 0xFC, 0xA5, 0xC3, 0, 0, 0x0A};
    board::parseVersionReply(version, s);
    EXPECT_EQ(s.wFpgaVersion, 1500);
    EXPECT_EQ(s.wFirmwareVersion, 2300);
    EXPECT_EQ(s.wSwitchBits, 0xA5C3);
    EXPECT_EQ(s.byMotorBits, 0x0A);

    // The scanner reply holds four big-endian 16-bit positions: X, Y, Z, W.
    const std::uint8_t scan[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xF0, 0x00};
    board::parseScannerReply(scan, s);
    EXPECT_EQ(s.wScanX, 0x1234);
    EXPECT_EQ(s.wScanY, 0x5678);
    EXPECT_EQ(s.wScanZ, 0x9ABC);
    EXPECT_EQ(s.wScanW, 0xF000);

    // Counter B follows the same order from bytes 4–7. The run status is bytes 12–13, and the two
    // counts are single bytes 14 and 15.
    const std::uint8_t counters[16] = {0x22, 0x33, 0x00, 0x11, 0x55, 0x66, 0x00, 0x44,
                                       0,    0,    1,    0,    0xE8, 0x01, 7,    9};
    board::parseCounterReply(counters, s);
    EXPECT_EQ(s.nCounterA, 0x112233u);
    EXPECT_EQ(s.nCounterB, 0x445566u);
    EXPECT_EQ(s.wRunStatus, 0xE801);
    EXPECT_EQ(s.wCount1, 7);
    EXPECT_EQ(s.wCount2, 9);

    // 0x5678 comes first as the low half and 0x1234 follows as the high half.
    const std::uint8_t markTime[8] = {0x56, 0x78, 0x12, 0x34};
    board::parseMarkTimeReply(markTime, s);
    EXPECT_EQ(s.nMarkTime, 0x12345678u);

    // Only byte 5 feeds the input port.
    const std::uint8_t input[6] = {0, 0, 0, 0, 0, 0x5A};
    board::parseInputReply(input, s);
    EXPECT_EQ(s.wInputPort, 0x5A);
}

// The firmware value 1500 is shown as "V 1.5" and the FPGA value 1250 as "V 1.2". The run status
// high byte 0xE0 gives laser 3 and scanner 1.
TEST_F(BoardTest, GettersReadTheBoard) {
    openBoard();
    m_board->setMarkTime(0x12345678);
    m_board->setCounts(3, 4);
    m_board->setRunStatusHigh(0xE0);
    m_board->setVersions(1250, 1500);
    EXPECT_EQ(GetMarkTime(), 0x12345678);
    std::uint8_t c1 = 0, c2 = 0;
    EXPECT_TRUE(GetMarkCounts(&c1, &c2));
    EXPECT_EQ(c1, 3);
    EXPECT_EQ(c2, 4);
    int laser = 0, scanner = 0;
    EXPECT_TRUE(GetLaserAndScannerStatus(&laser, &scanner));
    EXPECT_EQ(laser, 3);
    EXPECT_EQ(scanner, 1);
    char text[16];
    EXPECT_EQ(GetUSB_FirmwareVersion(text), 1);
    EXPECT_STREQ(text, "V 1.5");
    EXPECT_EQ(GetFPGA_FirmwareVersion(text), 1);
    EXPECT_STREQ(text, "V 1.2");
    EXPECT_EQ(GetDaxInterfaceVersion(text), 1);
    EXPECT_STREQ(text, "2.1.1.0");
    EXPECT_EQ(GetMarkStatus(), 0);
    // Two getters make no request: GetDaxInterfaceVersion returns fixed text, and GetMarkStatus
    // here makes none. GetMarkCounts and the laser and scanner status each read 0xBE, and both
    // versions read 0xB7.
    const std::vector<std::string> expected = {"IN e9", "IN be", "IN be", "IN b7", "IN b7"};
    std::vector<std::string> seen;
    for (const auto &r : m_board->log())
        seen.push_back(describe(r));
    EXPECT_EQ(seen, expected);
}

TEST_F(BoardTest, GettersAnswerFromTheCacheWhileAJobRuns) {
    openBoard();
    m_board->setMarkTime(77);
    // This fills the cached status with a mark time of 77 before the board value changes to 99.
    ASSERT_EQ(control().ReadBoardStatus(), 1);
    m_board->setMarkTime(99);
    m_board->clearLog();
    // While a job runs, the getters answer from the cache instead of the board.
    control().m_bJobRunning = true;
    EXPECT_EQ(GetMarkTime(), 77);
    EXPECT_EQ(GetMarkStatus(), 1);
    // The flag is cleared again, then the log is checked to show that neither getter made a
    // request.
    control().m_bJobRunning = false;
    EXPECT_TRUE(m_board->log().empty());
}

TEST_F(BoardTest, MarkTimeFailures) {
    openBoard();
    // A failed 0xE9 request and a vanished device both give -1.
    m_board->failControl(0xE9, 1);
    EXPECT_EQ(GetMarkTime(), -1);
    m_board->setVanished(true);
    EXPECT_EQ(GetMarkTime(), -1);
}

TEST_F(BoardTest, StatusPollMakesFiveRequestsOrSixInProtocolsThreeAndFour) {
    openBoard();
    for (int protocol : {1, 2, 3, 4}) {
        m_board->clearLog();
        SetGalvaProtocol(protocol);
        std::uint8_t block[64];
        ASSERT_TRUE(Read_Board_Info(block));
        std::vector<std::string> expected = {"IN b7", "IN ba", "IN be", "IN e9", "IN e8"};
        // Protocols 3 and 4 add the 0xEA scanner read to the poll.
        if (protocol >= 3) expected.push_back("IN ea");
        std::vector<std::string> seen;
        for (const auto &r : m_board->log())
            seen.push_back(describe(r));
        EXPECT_EQ(seen, expected) << "protocol " << protocol;
    }
}

// Each export gives its failure value, -1 or false, for a null output.
TEST_F(BoardTest, NullOutputsGiveTheFailureValue) {
    openBoard();
    std::uint8_t b = 0;
    float f = 0;
    int i = 0;
    EXPECT_EQ(ReadUSB_BoardSN(nullptr), -1);
    EXPECT_EQ(GetDaxInterfaceVersion(nullptr), -1);
    EXPECT_EQ(GetUSB_FirmwareVersion(nullptr), -1);
    EXPECT_EQ(GetFPGA_FirmwareVersion(nullptr), -1);
    EXPECT_FALSE(GetMarkCounts(nullptr, &b));
    EXPECT_FALSE(GetLaserAndScannerStatus(&i, nullptr));
    EXPECT_FALSE(GetScannerPosition(nullptr, &f));
    EXPECT_FALSE(Read_Board_Info(nullptr));
    EXPECT_FALSE(SwitchStatusRegister(1, 2, 1, nullptr));
    EXPECT_EQ(GetRotateAngle_R(0, nullptr), -1);
}

TEST_F(BoardTest, ImmediateMoveStepBelowFiveSendsNothing) {
    openBoard();
    // Steps below 5 are refused before any packet is sent.
    EXPECT_FALSE(control().SetImmediateMoveStep(4));
    EXPECT_TRUE(m_board->log().empty());
    EXPECT_TRUE(control().SetImmediateMoveStep(10));
    // 10 is sent as 0a 0a.
    EXPECT_EQ(commands(m_board->log()), std::vector<std::string>{"OUT bf 003a0a0a00000000"});
}

// The first move stops 5 short of the target and the second move finishes it. For 100 → 125 the
// moves are 0x64 → 0x78 (120) and then 0x78 → 0x7d. For 100 → 75 they are 0x64 → 0x50 (80) and
// then 0x50 → 0x4b. The position is read before and after each move.
TEST_F(BoardTest, GotoZMovesInTwoSteps) {
    openBoard();
    struct Case {
        int from, to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {100,
         125,
         {"IN ea", "OUT bf 003a0a0a00000000", "OUT bf 00187fff7fff7fff7fff00640078", "IN ea",
          "OUT bf 00187fff7fff7fff7fff0078007d", "IN ea"}},
        {100,
         75,
         {"IN ea", "OUT bf 003a0a0a00000000", "OUT bf 00187fff7fff7fff7fff00640050", "IN ea",
          "OUT bf 00187fff7fff7fff7fff0050004b", "IN ea"}},
    };
    for (const auto &c : cases) {
        m_board->setScanner(0x7FFF, 0x7FFF, static_cast<std::uint16_t>(c.from), 0);
        m_board->clearLog();
        EXPECT_EQ(Goto_Z(c.to), 1);
        std::vector<std::string> seen;
        for (const auto &r : m_board->log())
            seen.push_back(describe(r));
        EXPECT_EQ(seen, c.expected);
        // Afterwards the Z position reads back the target.
        EXPECT_EQ(GetZPosition(), c.to);
    }
}

TEST_F(BoardTest, AFailedPositionReadIsAFailure) {
    openBoard();
    m_board->setScanner(1, 2, 300, 0);
    int x, y, z;
    // This caches Z = 300 so a later failed read can be told apart from it.
    ASSERT_TRUE(control().ReadScannerPosition(x, y, z, nullptr));
    m_board->clearLog();
    for (int protocol : {1, 4}) {
        SetGalvaProtocol(protocol);
        m_board->failControl(0xEA, 1);
        // When the read fails, GetZPosition returns 0x7FFFF under protocol 4 and 0x7FFF under
        // protocol 1.
        EXPECT_EQ(GetZPosition(), protocol == 4 ? 0x7FFFF : 0x7FFF);
        m_board->failControl(0xEA, 1);
        EXPECT_EQ(Goto_Z(500), -1);
        // A failed read does not overwrite the cached position.
        EXPECT_EQ(control().StatusSnapshot().wScanZ, 300) << "the cache keeps the last position read";
    }
    // Neither failed read is followed by any OUT packet.
    for (const auto &line : commands(m_board->log()))
        EXPECT_EQ(line.rfind("OUT", 0), std::string::npos) << "nothing moves after a failed read: " << line;
}

TEST_F(BoardTest, ScannerPositionInMillimetres) {
    openBoard();
    // 65535 counts span 110 mm, centred on 0x7FFF. A raw value 65535 / 110 = 595 counts below the
    // centre reads as +595 × 110 / 65535 ≈ 0.9987 mm.
    m_board->setScanner(0x7FFF - 65535 / 110, 0x7FFF, 0x7FFF, 0);
    float x = 0, y = 0;
    ASSERT_TRUE(GetScannerPosition(&x, &y));
    EXPECT_NEAR(x, 595.0 * 110 / 65535, 1e-5);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(BoardTest, SwitchStatusRegisterWritesTwiceAndReadsTheBlockBack) {
    openBoard();
    std::uint8_t block[64] = {};
    ASSERT_TRUE(SwitchStatusRegister(2, 0x1234, 1, block));
    const auto log = m_board->log();
    ASSERT_EQ(log.size(), 3u);
    // The first write has 0x80 added to the register number (0x82); the second has it cleared. The
    // value 0x1234 is sent as 34 12.
    EXPECT_EQ(describe(log[0]), "OUT bf 0016823412000000");
    EXPECT_EQ(describe(log[1]), "OUT bf 0016023412000000");
    EXPECT_EQ(describe(log[2]), "IN ea");
    // The first 16 reply bytes, starting at offset 8 of the logged transfer, reach the block with
    // the bytes of each pair swapped.
    for (int i = 0; i < 16; i += 2) {
        EXPECT_EQ(block[i], log[2].bytes[8 + i + 1]);
        EXPECT_EQ(block[i + 1], log[2].bytes[8 + i]);
    }
    m_board->clearLog();
    // Without read-back only the two writes are made.
    EXPECT_TRUE(SwitchStatusRegister(2, 1, 0, nullptr)) << "without read-back no block is needed";
    EXPECT_EQ(m_board->log().size(), 2u);
}

TEST_F(BoardTest, BoardMemoryAccessKeepsAddressAndDataTogether) {
    openBoard();
    std::atomic<bool> wrong{false};
    // The writer thread and the serial reads on the main thread both use board memory at the same
    // time, so an address packet from one could be split from its data transfer.
    std::thread writer([&] {
        const std::uint8_t two[2] = {0x11, 0x22};
        for (int i = 0; i < 200; ++i)
            control().WriteEeprom(100, two);
    });
    for (int i = 0; i < 200; ++i) {
        char text[16] = "";
        if (ReadUSB_BoardSN(text) != 1 || std::string(text) != "0102123456") wrong = true;
    }
    writer.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(m_board->readMemory(100, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
    const auto log = m_board->log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Request 0xBF with command byte 3 is the memory address packet. The next logged transfer
        // must be its own 0xE1 read or 0xE0 write.
        if (!log[i].bulk && log[i].request == 0xBF && log[i].bytes[1] == 3) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_TRUE(log[i + 1].request == 0xE1 || log[i + 1].request == 0xE0)
                << "address packet alone at " << i;
        }
    }
}

TEST_F(BoardTest, AccessorsOfTheListSettings) {
    openBoard();
    // 9000 is the Z base position the open sets.
    EXPECT_EQ(GetZBasePos(), 9000);
    EXPECT_EQ(SetZBasePos(1234), 1);
    EXPECT_EQ(GetZBasePos(), 1234);
    EXPECT_EQ(SetJumpOptimizeDist(2.5), 1);
    EXPECT_EQ(GetJumpOptimizeDist(), 2.5);
    control().m_pZParamPos = {0, 5, 10};
    control().m_nZParamCount = 3;
    control().m_dZParamRange = 10;
    // Each call to mode 1 leaves the positions at {-10, -5, 0}.
    EXPECT_EQ(SetPlaneCorrectMode(1), 1);
    EXPECT_EQ(SetPlaneCorrectMode(1), 1);
    // 0, 5, 10 with a range of 10 gives -10, -5, 0.
    EXPECT_EQ(control().m_pZParamPos, (std::vector<double>{-10, -5, 0})) << "lowered again at every call";
    EXPECT_EQ(control().m_nPlaneCorrect, 1);
    EXPECT_EQ(control().m_bZFormula, 0);
    // Mode 0 turns on the Z formula, and mode 1 turns it off.
    EXPECT_EQ(SetPlaneCorrectMode(0), 1);
    EXPECT_EQ(control().m_nPlaneCorrect, 0);
    EXPECT_EQ(control().m_bZFormula, 1);
    EXPECT_EQ(SetGalvaProtocol(2), 1);
    EXPECT_EQ(GetGalvaProtocol(), 2);
}

// A C host cannot catch an exception: one from below an export (no memory) gives its failure value.
TEST_F(BoardTest, AnExceptionBelowAnExportGivesItsFailureValue) {
    openBoard();
    struct Case {
        const char *name;
        std::function<int()> call;
        int failure;
    };
    char text[32];
    // The motor status outputs start at 9, so the check below shows they are left untouched when
    // the call fails.
    std::uint8_t block[64], x = 9, y = 9, z = 9, r = 9;
    const Case cases[] = {
        {"GetUSB_FirmwareVersion", [&] { return GetUSB_FirmwareVersion(text); }, -1},
        {"GetMarkTime", [] { return GetMarkTime(); }, 0},
        {"Read_Board_Info", [&] { return int{Read_Board_Info(block)}; }, 0},
        {"ReadyMark", [] { return int{ReadyMark()}; }, 0},
        {"SetLaserMode", [] { return SetLaserMode(1, 0, 20.0f, 10.0f); }, -1},
        {"GetStepMotorHomeStatus",
         [&] {
             GetStepMotorHomeStatus(&x, &y, &z, &r);
             return int{x};
         },
         9},
        {"Goto_XY", [] { return Goto_XY(1.0, 1.0); }, -1},
    };
    for (const auto &c : cases) {
        // Every transfer throws until the count is reset to 0 after the case.
        m_board->throwOnTransfers(1000);
        EXPECT_EQ(c.call(), c.failure) << c.name;
        m_board->throwOnTransfers(0);
    }
    // After the exceptions the connection still serves requests.
    EXPECT_EQ(GetUSB_FirmwareVersion(text), 1) << "the connection still serves";
}

} // namespace
} // namespace korvane::test
