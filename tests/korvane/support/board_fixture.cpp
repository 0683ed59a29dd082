// Test fixture: a virtual board opened through the exported interface.
#include "board_fixture.h"

#include "korvane/usb/bytes.h"
#include "wait_until.h"

#include <thread>

namespace korvane::test {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    // Forwards to the shared helper; the fixture header supplies the 30 s default.
    return tests::waitUntil(condition, timeout);
}

std::string describe(const usb::TransferRecord &r) {
    // Each byte is written as two lower-case hex digits, high nibble first. IN transfers show only
    // the request, bulk transfers only their length, and a failed transfer gets " FAIL", e.g. "OUT
    // b5 0000 FAIL".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    if (r.bulk) {
        s = "BULK " + std::to_string(r.length);
    } else {
        s = r.dir == usb::Direction::Out ? "OUT " : "IN ";
        s += digits[r.request >> 4];
        s += digits[r.request & 15];
        if (r.dir == usb::Direction::Out) {
            s += ' ';
            for (auto b : r.bytes) {
                s += digits[b >> 4];
                s += digits[b & 15];
            }
        }
    }
    if (!r.ok) s += " FAIL";
    return s;
}

std::vector<std::string> commands(const std::vector<usb::TransferRecord> &log) {
    std::vector<std::string> out;
    for (const auto &r : log) {
        // Only IN control reads of these six requests are dropped; an OUT with the same request
        // number stays in the list.
        const bool poll = !r.bulk && r.dir == usb::Direction::In &&
                          (r.request == 0xB7 || r.request == 0xBA || r.request == 0xBE || r.request == 0xE9 ||
                           r.request == 0xE8 || r.request == 0xEA);
        if (!poll) out.push_back(describe(r));
    }
    return out;
}

std::vector<std::uint8_t> streamBytes(const std::vector<std::uint32_t> &words) {
    // Four bytes per word, in the byte order of putStreamWord.
    std::vector<std::uint8_t> out(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        bytes::putStreamWord(out.data() + 4 * i, words[i]);
    return out;
}

void BoardTest::SetUp() {
    // Closing first ends any board left open by an earlier test; then one fresh virtual board
    // replaces it.
    CloseUSB_Board();
    usb::resetVirtualBoards(1);
    m_board = usb::virtualBoard(0);
}

void BoardTest::TearDown() {
    CloseUSB_Board();
}

void BoardTest::openBoard() {
    ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
    m_board->clearLog();
}

} // namespace korvane::test
