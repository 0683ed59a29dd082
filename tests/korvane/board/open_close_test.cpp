// Discovery, serial numbers, open codes, the board lock across processes and the close.
#include "support/board_fixture.h"

#include "korvane/board/board_lock.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

using usb::VirtualBoardConfig;

TEST_F(BoardTest, FullOpenReadsTheSerialThenSetsLaserDefaults) {
    ASSERT_EQ(GetUSB_BoardCounts(), 1);
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    // After the serial read, the type 1 defaults match a 20 kHz setting with 10 % duty: 48,000,000
    // / 20,000 = 2400 counts for the period and 240 counts for the width. The galvo-error setting
    // of 0 is sent last.
    const std::vector<std::string> expected = {
        "OUT bf 000300000000000a", "IN e1",                   // serial from board memory at 10
        "OUT bf 0010616100000000",                            // laser type 1: mode byte 0x61
        "OUT bf 0011f00000000000", "OUT bf 0012600900000000", // standby width 240, period 2400
        "OUT bf 0013010100000000", "OUT bf 0013000000000000", // latch
        "OUT bf 0014000000000000",                            // standby off
        "OUT bf 0024000000000000",                            // galvo-error setting 0
    };
    EXPECT_EQ(commands(m_board->log()), expected);
    // The serial bytes {1, 2, 0x01, 0xE2, 0x40} become "01", "02", and then 0x01E240 = 123456 as
    // six digits.
    EXPECT_EQ(control().m_strSerial, "0102123456");
    EXPECT_EQ(control().m_nOverallMarkCounts, 1);
    EXPECT_EQ(control().m_nPlaneCorrect, 0);
    // These are defaults filled in by the open without reading the board.
    EXPECT_EQ(control().m_PenParam[255].value[2], 500u);
    EXPECT_EQ(control().m_PenTiming[0].value[16], 5.0);
    // The events are named with a trailing 0.
    EXPECT_EQ(control().m_hMarkEnd->name(), "markEnd0");
    EXPECT_EQ(control().m_hWriteBlock2End->name(), "writeBlock2End0");
    // The lock is keyed by the serial text that was just read.
    EXPECT_TRUE(board::boardLockHeld("0102123456"));

    m_board->clearLog();
    CloseUSB_Board();
    EXPECT_EQ(board::control(), nullptr);
    // With no job running, the close sends no packets and releases the lock.
    EXPECT_TRUE(m_board->log().empty()) << "an idle close sends nothing";
    EXPECT_FALSE(board::boardLockHeld("0102123456"));
    // The board opens again after the close.
    EXPECT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1) << "the board opens again after the close";
}

// One failure setup, with the code each of the three openers is expected to return for it.
struct OpenCase {
    const char *what;
    int boards;
    VirtualBoardConfig config;
    int failRequest; // control request made to fail once, or 0
    // full, direct and lite are the expected returns of OpenUSB_Board, OpenUSB_BoardDirect and
    // OpenUSB_BoardLite.
    int full, direct, lite;
};

class OpenCodes : public BoardTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCodes, GiveTheirCodeAndLeaveNoObject) {
    const auto &c = GetParam();
    // The virtual boards are replaced with c.boards boards built from c.config before the openers
    // run.
    usb::resetVirtualBoards(c.boards, c.config);
    struct Open {
        // A plain function pointer is enough because the lambdas below capture nothing.
        int (*open)(int);
        int expected;
    };
    const Open opens[] = {
        {[](int i) { return OpenUSB_Board(i, nullptr, nullptr); }, c.full},
        {[](int i) { return OpenUSB_BoardDirect(i, nullptr); }, c.direct},
        {[](int i) { return OpenUSB_BoardLite(i, nullptr); }, c.lite},
    };
    for (const auto &o : opens) {
        // The injected failure is used up by one request, so it is armed again before each opener.
        if (c.failRequest) usb::virtualBoard(0)->failControl(c.failRequest, 1);
        EXPECT_EQ(o.open(0), o.expected);
        // A failed open leaves no control object, and a successful one leaves exactly one.
        EXPECT_EQ(board::control() != nullptr, o.expected == 1);
        // Closing after every opener, including failed ones, gives each opener a fresh start.
        CloseUSB_Board();
    }
}

// Builds a default config and applies one change to it. The generic lambdas in the table convert
// to this function pointer type.
VirtualBoardConfig with(void (*change)(VirtualBoardConfig &)) {
    VirtualBoardConfig c;
    change(c);
    return c;
}

// -1 means no board, and -2 means the device, its endpoints or its serial read failed. The lite
// open still gives 1 when only the endpoints or the serial read fail. Direct gives -8 for an
// absent or 14-character serial, where the full open gives 1.
INSTANTIATE_TEST_SUITE_P(
    Korvane, OpenCodes,
    ::testing::Values(OpenCase{"ok", 1, {}, 0, 1, 1, 1}, OpenCase{"no board", 0, {}, 0, -1, -1, -1},
                      OpenCase{"device does not open", 1, with([](auto &c) { c.openFails = true; }), 0, -2,
                               -2, -2},
                      OpenCase{"no endpoints", 1, with([](auto &c) { c.noEndpoints = true; }), 0, -2, -2, 1},
                      OpenCase{"serial read fails", 1, {}, 0xE1, -2, -2, 1},
                      OpenCase{"no serial", 1, with([](auto &c) { c.serial.fill(0xFF); }), 0, 1, -8, 1},
                      OpenCase{"serial of 14 characters", 1, with([](auto &c) {
                                   c.serial = {200, 255, 0xFF, 0xFF, 0xFE};
                               }),
                               0, 1, -8, 1}),
    [](const ::testing::TestParamInfo<OpenCase> &p) {
        // Test names may only hold letters, digits and underscores, so spaces become underscores.
        std::string s = p.param.what;
        for (auto &ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

TEST_F(BoardTest, IndexOutOfRangeOrNegativeIsRefused) {
    // With one board present, index 1 and index 5 are out of range, like -1.
    for (int index : {-1, 1, 5}) {
        EXPECT_EQ(OpenUSB_Board(index, nullptr, nullptr), -1) << index;
        EXPECT_EQ(OpenUSB_BoardLite(index, nullptr), -1) << index;
        EXPECT_EQ(board::control(), nullptr);
        char text[16];
        // The serial read by index is refused for the same indices.
        EXPECT_EQ(ReadUSB_BoardSN_ByIndex(index, text), -1);
    }
    EXPECT_TRUE(m_board->log().empty()) << "nothing reaches the board";
}

// Serial text is the first two bytes in decimal, then the last three bytes as one big-endian
// number of at least six digits. For example {200, 255, 0xFF, 0xFF, 0xFE} gives "200" "255"
// "16777214", which is 14 characters.
TEST_F(BoardTest, SerialTexts) {
    struct Case {
        std::array<std::uint8_t, 5> bytes;
        const char *byIndex;
        int openResult;
        const char *open;
    };
    const Case cases[] = {
        {{1, 2, 0x01, 0xE2, 0x40}, "0102123456", 1, "0102123456"},
        {{0, 0, 0, 0, 7}, "0000000007", 1, "0000000007"},
        {{200, 255, 0xFF, 0xFF, 0xFE}, "20025516777214", 1, "20025516777214"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "0000000000", -1, ""},
    };
    for (const auto &c : cases) {
        m_board->setSerial(c.bytes);
        // The buffer is prefilled so the read must overwrite it.
        char text[16] = "xxxxxxxxxxxxxx";
        ASSERT_EQ(ReadUSB_BoardSN_ByIndex(0, text), 1);
        EXPECT_STREQ(text, c.byIndex);
        // The full open still succeeds when the serial is all 0xFF.
        ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
        char open[16] = "";
        // For an all-0xFF serial, the open connection reports -1 and an empty string, while the
        // read by index gives "0000000000".
        EXPECT_EQ(ReadUSB_BoardSN(open), c.openResult);
        EXPECT_STREQ(open, c.open);
        CloseUSB_Board();
    }
    // A failed 0xE1 read must give -1 rather than the text of a zero serial.
    m_board->failControl(0xE1, 1);
    char text[16] = "";
    EXPECT_EQ(ReadUSB_BoardSN_ByIndex(0, text), -1) << "a failed read is not a serial of zeros";
    EXPECT_EQ(ReadUSB_BoardSN_ByIndex(0, nullptr), -1);
}

TEST_F(BoardTest, SerialReadByIndexUsesAddressThenRead) {
    char text[16];
    ASSERT_EQ(ReadUSB_BoardSN_ByIndex(0, text), 1);
    // 0x0003 carries the board memory address, 10 (0x0a), and the 0xE1 read that follows returns
    // the bytes.
    EXPECT_EQ(commands(m_board->log()), (std::vector<std::string>{"OUT bf 000300000000000a", "IN e1"}));
}

TEST_F(BoardTest, LiteOpenTouchesNothingAndTakesNoLock) {
    ASSERT_EQ(OpenUSB_BoardLite(0, nullptr), 1);
    EXPECT_TRUE(m_board->log().empty());
    // The lite open takes no lock and starts no stream thread.
    EXPECT_FALSE(board::boardLockHeld("0102123456"));
    EXPECT_EQ(control().m_pStreamThread, nullptr);
    char text[16];
    // The lite connection can still report the serial.
    EXPECT_EQ(ReadUSB_BoardSN(text), 1);
    CloseUSB_BoardLite();
    EXPECT_EQ(board::control(), nullptr);
}

TEST_F(BoardTest, AnOpenReplacesTheConnectionOfThisProcess) {
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    // After the second open the events still carry the 0 name.
    EXPECT_EQ(control().m_hMarkEnd->name(), "markEnd0") << "the first connection's events are gone";
}

TEST_F(BoardTest, LiteCloseEndsAFullConnection) {
    openBoard();
    // A job is made ready and the stream thread is started, so the lite close has a running full
    // connection to end.
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    CloseUSB_BoardLite();
    EXPECT_EQ(board::control(), nullptr);
    // The lite close releases the lock of the full connection.
    EXPECT_FALSE(board::boardLockHeld("0102123456"));
}

TEST_F(BoardTest, ALinkPlantedAsTheLockFileIsNotFollowed) {
    // The lock file name is derived from the board serial.
    const auto lock = board::boardLockPath("0102123456");
    const auto target = lock + ".elsewhere";
    ::unlink(lock.c_str()); // left by earlier opens; nobody holds it now
    // The link points at a file that does not exist, so any file created through the link would
    // show up at target.
    ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    ::testing::internal::CaptureStderr();
    // stderr is captured so the open's error message does not reach the test output.
    const int r = OpenUSB_Board(0, nullptr, nullptr);
    ::testing::internal::GetCapturedStderr();
    // This is checked before cleanup removes both paths.
    const bool created = ::access(target.c_str(), F_OK) == 0;
    ::unlink(target.c_str());
    ::unlink(lock.c_str());
    // A planted link gives the same -7 code as a lock held by another process.
    EXPECT_EQ(r, -7);
    EXPECT_FALSE(created) << "the open created a file through the link";
    // Once the link is removed, the open succeeds.
    EXPECT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
}

// ---- two processes ----

int readInt(int fd) {
    int v = 0;
    // A short read, such as end of file after the child exits early, gives -100, a value none of
    // the checks expects.
    return ::read(fd, &v, sizeof v) == sizeof v ? v : -100;
}

void writeInt(int fd, int v) {
    // The byte count is deliberately ignored; a lost write shows up as -100 on the reader's side.
    [[maybe_unused]] auto n = ::write(fd, &v, sizeof v);
}

TEST_F(BoardTest, ASecondProcessIsRefusedWithoutTouchingTheBoard) {
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, the blocking read on the pipe holds back the open until the parent has the
    // board.
    if (pid == 0) {
        // Child: waits until the parent holds the board, then tries it.
        readInt(toChild[0]);
        const int r = OpenUSB_Board(0, nullptr, nullptr);
        int laserPackets = 0;
        // rfind at position 0 is a prefix test. It counts the laser mode packets (0x0010) that the
        // refused open may have sent.
        for (const auto &line : commands(m_board->log()))
            laserPackets += line.rfind("OUT bf 0010", 0) == 0;
        writeInt(toParent[1], r);
        writeInt(toParent[1], laserPackets);
        writeInt(toParent[1], board::control() == nullptr ? 0 : 1);
        ::_exit(0);
    }
    // The parent takes the board before it signals, so the child's open meets a held lock.
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    writeInt(toChild[1], 1);
    // The reads come in the same order as the child's three writes.
    EXPECT_EQ(readInt(toParent[0]), -7);
    EXPECT_EQ(readInt(toParent[0]), 0) << "the refused opener sent laser settings";
    EXPECT_EQ(readInt(toParent[0]), 0) << "the refused opener kept an object";
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(BoardTest, TheLockOfAProcessThatDiesIsFreed) {
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports its open result and then sleeps forever, holding the lock.
        writeInt(toParent[1], OpenUSB_Board(0, nullptr, nullptr));
        for (;;)
            ::pause();
    }
    ASSERT_EQ(readInt(toParent[0]), 1);
    ::testing::internal::CaptureStderr();
    // A live holder of the lock makes the open fail with -7 and print the EEXIST message.
    EXPECT_EQ(OpenUSB_Board(0, nullptr, nullptr), -7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("Error: ") + std::strerror(EEXIST) + "\n");
    EXPECT_EQ(board::control(), nullptr);
    ::kill(pid, SIGKILL);
    // SIGKILL gives the child no chance to clean up. The open that follows works only because the
    // lock of a dead process is freed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
}

} // namespace
} // namespace korvane::test
