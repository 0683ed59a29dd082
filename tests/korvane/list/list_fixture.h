// Board tests of the list writers: the words a writer leaves in the stream buffer.
#pragma once

#include "../support/board_fixture.h"
#include "korvane/usb/bytes.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvane::test {

/// A command as the stream holds it (two words in protocol 1).
struct Cmd {
    std::uint32_t w1, w2;
    bool operator==(const Cmd &o) const { return w1 == o.w1 && w2 == o.w2; }
};

inline std::ostream &operator<<(std::ostream &os, const Cmd &c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "{%08x %08x}", c.w1, c.w2);
    return os << buf;
}

/// Board value of a millimetre coordinate in protocol 1, field 110 mm: centre plus the rounded
/// distance (half away from zero), clamped to 1..0xFFFF, then turned for the board's axis.
inline std::uint32_t galvo(double mm) {
    const double a = mm * 65536.0 / 110.0;
    long v = 0x7FFF + (a > 0 ? static_cast<long>(a + 0.5) : a < 0 ? static_cast<long>(a - 0.5) : 0);
    v = v < 2 ? 1 : v > 0xFFFF ? 0xFFFF : v;
    v = 0xFFFF - v;
    return static_cast<std::uint32_t>(v < 2 ? 1 : v);
}

inline std::uint32_t pos(double x, double y) {
    return galvo(x) << 16 | galvo(y);
}

constexpr std::uint32_t kZ = 0x7FFF; ///< Z while the focus formula is off

inline Cmd at(std::uint32_t opcode, double x, double y) {
    return {opcode + kZ, pos(x, y)};
}

constexpr Cmd kNull{0, 0};

class ListTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        openBoard();
        // Geometry correction without distortion: positions go through at scale 1.
        ASSERT_EQ(SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
        ASSERT_TRUE(ReadyMark());
        m_board->clearLog();
    }

    /// Commands written since the last ReadyMark (protocol 1).
    std::vector<Cmd> written() {
        auto &c = control();
        std::vector<Cmd> out;
        const std::uint8_t *b = c.m_pStreamBuffer.get();
        for (std::int32_t i = 0; i + 8 <= c.m_nWriteOffset; i += 8)
            out.push_back({bytes::getStreamWord(b + i), bytes::getStreamWord(b + i + 4)});
        return out;
    }

    /// Forgets what was written, keeping the job state (PA/MO and pen flags).
    void forget() { control().m_nWriteOffset = 0; }
};

} // namespace korvane::test
