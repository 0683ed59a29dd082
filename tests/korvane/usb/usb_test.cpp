// The USB layer: virtual board replies, board level, byte fields, capture lines and the environment.
#include "support/board_fixture.h"

#include "korvane/usb/bytes.h"
#include "korvane/usb/env.h"

#include <fstream>

namespace korvane::test {
namespace {

using usb::Direction;

TEST(VirtualBoard, CountersReportTheRoomLeftAndTheBytesReceived) {
    usb::VirtualBoard board({});
    std::uint8_t reply[16];
    // The counter reply is 16 bytes; byte 13 is 0 while idle and 1 while a job runs.
    ASSERT_TRUE(board.vendorRequest(Direction::In, 0xBE, reply, sizeof reply));
    EXPECT_EQ(reply[13], 0) << "idle";
    tagBoardStatus s;
    board::parseCounterReply(reply, s);
    // The level is counter B minus counter A masked to 24 bits, so the difference stays right
    // across a wrap.
    EXPECT_EQ((s.nCounterB - s.nCounterA) & 0xFFFFFF, 0u) << "no data yet: level 0";

    std::vector<std::uint8_t> piece(0x10000, 0);
    std::size_t moved = 0;
    ASSERT_TRUE(board.bulkOut(piece.data(), piece.size(), moved, 100));
    EXPECT_EQ(moved, piece.size());
    ASSERT_TRUE(board.vendorRequest(Direction::In, 0xBE, reply, sizeof reply));
    board::parseCounterReply(reply, s);
    // After 0x10000 bytes the reported room drops by exactly that much, and bytes 8..11,
    // big-endian, count the bytes received.
    EXPECT_EQ((s.nCounterB - s.nCounterA) & 0xFFFFFF, usb::VirtualBoard::kReportedRoom - 0x10000);
    EXPECT_EQ(bytes::getBe32(reply + 8), 0x10000u) << "received-byte count";

    std::uint8_t start[2] = {0, 0};
    // B9 starts the job. Without an end word the board stays running, even though it has consumed
    // all 0x10000 bytes.
    ASSERT_TRUE(board.vendorRequest(Direction::Out, 0xB9, start, 2));
    ASSERT_TRUE(board.vendorRequest(Direction::In, 0xBE, reply, sizeof reply));
    EXPECT_EQ(reply[13], 1) << "running: no end word yet";
    EXPECT_EQ(board.consumed(), 0x10000u);
}

TEST(VirtualBoard, EndWordEndsTheJobAndResetClearsIt) {
    usb::VirtualBoard board({});
    // The 0xF0000000 word ends the job once it is consumed, so the job is idle again and counted
    // right after B9.
    const auto job = streamBytes({0x10000001, 2, 0xF0000000, 0});
    std::size_t moved = 0;
    std::uint8_t two[2] = {0, 0};
    ASSERT_TRUE(board.bulkOut(job.data(), job.size(), moved, 100));
    ASSERT_TRUE(board.vendorRequest(Direction::Out, 0xB9, two, 2));
    std::uint8_t reply[16];
    ASSERT_TRUE(board.vendorRequest(Direction::In, 0xBE, reply, sizeof reply));
    EXPECT_EQ(reply[13], 0);
    EXPECT_EQ(board.jobsEnded(), 1);
    // B5 clears the received count back to 0.
    ASSERT_TRUE(board.vendorRequest(Direction::Out, 0xB5, two, 2));
    EXPECT_EQ(board.received(), 0u);
}

TEST(VirtualBoard, BoardMemoryThroughAddressAndData) {
    usb::VirtualBoard board({});
    std::uint8_t address[8] = {0, 3, 0, 0, 0, 0, 0, 40};
    std::uint8_t data[2] = {0xAB, 0xCD};
    // BF sets the address from its 8 bytes, E0 writes 2 bytes there, and E1 reads 16 bytes back
    // from it.
    ASSERT_TRUE(board.vendorRequest(Direction::Out, 0xBF, address, 8));
    ASSERT_TRUE(board.vendorRequest(Direction::Out, 0xE0, data, 2));
    std::uint8_t out[16];
    ASSERT_TRUE(board.vendorRequest(Direction::In, 0xE1, out, 16));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], 0xFF) << "unwritten memory reads 0xFF";
    // Unknown requests return false. On an IN the buffer is filled with zeros, which overwrites
    // the 0xAB read before.
    EXPECT_FALSE(board.vendorRequest(Direction::Out, 0xC0, data, 2)) << "unknown requests stall";
    EXPECT_FALSE(board.vendorRequest(Direction::In, 0xC0, out, 16)) << "unknown requests stall";
    EXPECT_EQ(out[0], 0) << "and answer zeros";
}

TEST(Bytes, FieldsInEveryOrder) {
    // The 0x88 top byte checks that getLe64 does not sign-extend.
    const std::uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(bytes::getBe16(b), 0x0102u);
    EXPECT_EQ(bytes::getLe16(b), 0x0201u);
    EXPECT_EQ(bytes::getBe24(b), 0x010203u);
    EXPECT_EQ(bytes::getBe32(b), 0x01020304u);
    EXPECT_EQ(bytes::getLe32(b), 0x04030201u);
    EXPECT_EQ(bytes::getLe64(b), 0x8807060504030201u);
    // The first two bytes, big-endian, form the low half (0x0102) and the next two the high half
    // (0x0304).
    EXPECT_EQ(bytes::getHalvesLowFirst(b), 0x03040102u);
    // Each half is little-endian and the first pair is the high half: 0x0201 high, 0x0403 low.
    EXPECT_EQ(bytes::getStreamWord(b), 0x02010403u);

    struct Put {
        void (*put)(std::uint8_t *, std::uint32_t);
        std::vector<std::uint8_t> want; // of 0xA1B2C3D4, in a zeroed field of 4 bytes
    };
    // The 16- and 24-bit puts write only the low bytes of the value and leave the rest of the
    // field at 0.
    const Put puts[] = {
        {bytes::putBe16, {0xC3, 0xD4, 0, 0}},
        {bytes::putLe16, {0xD4, 0xC3, 0, 0}},
        {bytes::putBe24, {0xB2, 0xC3, 0xD4, 0}},
        {bytes::putBe32, {0xA1, 0xB2, 0xC3, 0xD4}},
        {bytes::putLe32, {0xD4, 0xC3, 0xB2, 0xA1}},
        {bytes::putHalvesLowFirst, {0xC3, 0xD4, 0xA1, 0xB2}},
        {bytes::putStreamWord, {0xB2, 0xA1, 0xD4, 0xC3}},
    };
    for (const auto &c : puts) {
        std::vector<std::uint8_t> field(4, 0);
        c.put(field.data(), 0xA1B2C3D4);
        // &c - puts gives the index of the failing case.
        EXPECT_EQ(field, c.want) << "case " << &c - puts;
    }
}

TEST(Environment, NumbersAndLists) {
    // parseNumber accepts hex and exponent forms but refuses trailing characters; split drops
    // empty pieces; a non-hex digit makes hexBytes return an empty list.
    EXPECT_EQ(env::parseNumber("0xB7"), 183.0);
    EXPECT_EQ(env::parseNumber("1.2e6"), 1.2e6);
    EXPECT_FALSE(env::parseNumber("12x"));
    EXPECT_EQ(env::split("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(env::hexBytes("010201E240"), (std::vector<std::uint8_t>{1, 2, 1, 0xE2, 0x40}));
    EXPECT_TRUE(env::hexBytes("0g").empty());
}

TEST_F(BoardTest, CaptureWritesOneLinePerTransfer) {
    // The capture file goes into the run's private folder that the test main creates.
    const std::string path = std::string(std::getenv("KORVANE64_LOCK_DIR")) + "/capture.txt";
    ::setenv("KORVANE64_CAPTURE", path.c_str(), 1);
    // The variable is read at open: it is unset straight after, yet every transfer of the session
    // is still captured.
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    ::unsetenv("KORVANE64_CAPTURE");
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(control().WriteCommand(0x10000001, 0x00020003, 0));
    ASSERT_TRUE(control().WriteCommand(0xF0000000, 0, 0));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    CloseUSB_Board();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The first three lines are the open's first control transfers, in order.
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "CTRL OUT 0xbf len=8 ok 000300000000000a");
    EXPECT_EQ(lines[1], "CTRL IN 0xe1 len=16 ok 010201e240ffffffffffffffffffffff");
    EXPECT_EQ(lines[2], "CTRL OUT 0xbf len=8 ok 0010616100000000");
    std::vector<std::string> bulks;
    for (const auto &l : lines)
        if (l.rfind("BULK", 0) == 0) bulks.push_back(l);
    ASSERT_EQ(bulks.size(), 2u);
    // A bulk piece is 65536 bytes, that is 16384 words; the first one lists the three written
    // words at its start.
    EXPECT_EQ(bulks[0].substr(0, 34), "BULK OUT len=65536 moved=65536 ok ");
    EXPECT_NE(bulks[0].find(" words=16384 10000001 00020003 f0000000"), std::string::npos) << bulks[0];
    EXPECT_NE(bulks[1].find(" words=16384"), std::string::npos);
    // Nothing follows the word count on the second piece, because an all-zero piece lists no
    // words.
    EXPECT_EQ(bulks[1].find("words=16384 "), std::string::npos) << "an all-zero piece lists no words";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CTRL OUT 0xb9 len=2 ok 0000"), lines.end());
}

} // namespace
} // namespace korvane::test
