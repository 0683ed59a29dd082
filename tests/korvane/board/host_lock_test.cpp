// Exports called from two host threads at once (a UI thread and a worker): each call sees one
// consistent state of the board object. Run under ThreadSanitizer in the sanitizer build.
#include "../support/board_fixture.h"
#include "korvane/correction/correction_files.h"
#include "korvane/correction/ini_writer.h"
#include "korvane/usb/bytes.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace korvane::test {
namespace {

using namespace korvane::correction;

constexpr int kReloads = 60;

void spit(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// A 3 x 3 grid over 20 mm whose measured X is 1.1 times the nominal one.
std::vector<tagCorrectPoint> grid() {
    std::vector<tagCorrectPoint> pts;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double x = j * 10.0 - 10, y = i * 10.0 - 10;
            pts.push_back({x, y, 0, x * 1.1, y, 0});
        }
    return pts;
}

class HostThreads : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        openBoard();
        const std::string dir = ::testing::TempDir();
        m_ini = dir + "korvane_host_lock_grid.ini";
        m_points = dir + "korvane_host_lock_points.txt";
        IniWriter w;
        w.LoadText("");
        writeIniGridSize(w, 20, 20, 3, 3);
        writeIniGridPoints(w, grid(), 3, 3);
        spit(m_ini, w.Text());
        spit(m_points, formatPointFile(20, 20, grid()));
        ASSERT_EQ(SetCorrectParameters_3(m_ini.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), 1);
    }
    void TearDown() override {
        BoardTest::TearDown();
        std::remove(m_ini.c_str());
        std::remove(m_points.c_str());
    }

    /// Starts a job, runs `a` and `b` on two threads until both are done, then ends the job;
    /// true when the board reported its end.
    bool runTogether(const std::function<void()> &a, const std::function<void()> &b) {
        if (!ReadyMark() || !StartReadDataThread()) return false;
        std::thread other(a);
        b();
        other.join();
        if (EndCommand() != 1) return false;
        WriteDataEnd();
        return waitUntil([] { return IsMarkEnd(); });
    }

    std::string m_ini, m_points;
};

const double kX[3] = {-5, 5, 5}, kY[3] = {-5, -5, 5};

TEST_F(HostThreads, CorrectionReloadsBesideTheEncoders) {
    std::atomic<int> failures{0};
    const auto check = [&](int r) {
        if (r != 1) ++failures;
    };
    const std::function<void()> reload3 = [&] {
        for (int i = 0; i < kReloads; ++i)
            check(SetCorrectParameters_3(m_ini.c_str(), 1, 1, 1, 0, 0, 0, 0, 1));
    };
    const std::function<void()> reload1 = [&] {
        for (int i = 0; i < kReloads; ++i)
            check(SetCorrectParameters_1(1, 1, 1, m_points.c_str(), 0, 0, 0, 0, 1));
    };
    const std::function<void()> vectors = [&] {
        for (int i = 0; i < 4 * kReloads; ++i)
            check(MarkCommand_Vector(3, kX, kY));
    };
    const std::function<void()> moves = [&] {
        for (int i = 0; i < 4 * kReloads; ++i)
            check(Goto_XY(i % 2 ? 3.0 : -3.0, 2.0));
    };
    const std::function<void()> transforms = [&] {
        for (int i = 0; i < 4 * kReloads; ++i) {
            double x = 0, y = 0;
            check(TransformPosition(4.0, -4.0, &x, &y));
        }
    };
    const struct {
        const char *name;
        const std::function<void()> &reload;
        const std::function<void()> &encode;
    } pairs[] = {
        {"INI grid beside vectors", reload3, vectors},
        {"point file beside vectors", reload1, vectors},
        {"INI grid beside Goto_XY", reload3, moves},
        {"point file beside TransformPosition", reload1, transforms},
        {"INI grid beside TransformPosition", reload3, transforms},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(runTogether(p.reload, p.encode));
        EXPECT_EQ(failures.exchange(0), 0);
    }
}

// Two writers on two threads: every command stays whole, and the board runs the job to its end.
TEST_F(HostThreads, TwoWritersKeepTheirCommandsWhole) {
    m_board->recordStream(true);
    const auto writer = [](double side) {
        return [side] {
            const double x[3] = {side * 2, side * 8, side * 8}, y[3] = {-4, -4, 4};
            for (int i = 0; i < 400; ++i) {
                ASSERT_EQ(MarkCommand_Vector(3, x, y), 1);
                ASSERT_EQ(MarkCommand_Point(side * 3, 1, 0, 2), 1);
            }
        };
    };
    ASSERT_TRUE(runTogether(writer(-1), writer(1)));
    EXPECT_EQ(m_board->jobsEnded(), 1);
    // The first word of every command carries one of the writers' operations; a position word in its
    // place would show a galvo X there.
    const auto &c = control();
    const std::uint8_t *b = c.m_pStreamBuffer.get();
    const std::set<std::uint32_t> opcodes = {0x00, 0x10, 0x18, 0x20, 0x38, 0x70,
                                             0x74, 0x78, 0x79, 0x7C, 0x7D, 0xF0};
    ASSERT_EQ(c.m_nWriteWraps, 0);
    for (std::int32_t i = 0; i + 8 <= c.m_nWriteOffset; i += 8) {
        const std::uint32_t w1 = bytes::getStreamWord(b + i);
        const std::uint32_t op = w1 >> 27 == 7 ? 0x38 : w1 >> 24; // a delay's count reaches into bit 26
        ASSERT_TRUE(opcodes.count(op)) << "command at byte " << i << " starts with " << std::hex << w1;
    }
}

} // namespace
} // namespace korvane::test
