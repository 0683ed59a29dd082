// Pens: the derivation of the board record, the refused values, the download and the selection.
#include "support/board_fixture.h"

#include <cmath>
#include <limits>

namespace korvane::test {
namespace {

/// The host's values of one pen; each case changes what it looks at.
struct PenValues {
    int repeat = 1, mode = 0;
    float markSpeed = 1000, jumpSpeed = 2000, jumpDelay = 100, cornerDelay = 10, laserOn = 50, laserOff = 100,
          postCorner = 20, frequency = 20, power = 50, valueC = 5, pulseWidth = 10, percentA = 20,
          percentB = 10, markStep = 0.01f;
};

int setPen(int pen, const PenValues &v) {
    return SetMarkParameter(pen, v.repeat, v.mode, v.markSpeed, v.jumpSpeed, v.jumpDelay, v.cornerDelay,
                            v.laserOn, v.laserOff, v.postCorner, v.frequency, v.power, v.valueC, v.pulseWidth,
                            v.percentA, v.percentB, v.markStep);
}

// 110 mm spread over 65535 units, about 0.00168 mm per unit; the slow-mark case expects the step
// to shrink to this length.
constexpr double kUnit = 110.0 / 65535; // one galvo unit of the default field, in mm

/// The traffic of a pen download and selection in `log` (the stream thread's own left out).
std::vector<std::string> downloadTraffic(const std::vector<usb::TransferRecord> &log) {
    // Keeps, in order, only the lines that begin with one of these prefixes, so the stream
    // thread's bulk pieces of other sizes drop out; an empty result means no download step was
    // sent.
    std::vector<std::string> out;
    for (const auto &line : commands(log))
        for (const char *prefix : {"OUT bd", "OUT b6", "OUT b5", "OUT bf 0004", "BULK 1024"})
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class PenTest : public BoardTest {
protected:
    // Reads the pen's record straight from the host-side control object; the tests compare its
    // first 18 words.
    const std::uint32_t *record(int pen) { return control().m_PenParam[pen].value; }
};

TEST_F(PenTest, WorkedDerivations) {
    openBoard();
    ASSERT_EQ(SetLaserMode(0, 0, 20.0f, 10.0f), 1);
    struct Case {
        const char *name;
        PenValues values;
        int index;
        std::uint32_t expected;
    };
    PenValues slow;
    slow.markSpeed = 1;
    PenValues wide;
    wide.pulseWidth = 60;
    PenValues twice;
    twice.repeat = 2;
    PenValues early;
    early.laserOn = -10;
    PenValues noCorner;
    noCorner.cornerDelay = 0;
    // Delays beyond 32 bits of counts are held at the top, not wrapped.
    PenValues longOn;
    // 1e8 us at 48 counts per microsecond is 4.8e9 counts, above 0xFFFFFFFF, so the word must stay
    // at the top.
    longOn.laserOn = 1e8f;
    PenValues hugeEarly;
    // Close to the float limit: in mode 0 the delay word still reads 0xFFFFFFFF.
    hugeEarly.laserOn = -3.4e38f;
    PenValues hugeEarlyMode1;
    // The same kind of huge early delay in mode 1 is expected as 0x80000000 instead.
    hugeEarlyMode1.mode = 1;
    hugeEarlyMode1.laserOn = -1e30f;
    PenValues longJump;
    longJump.jumpDelay = 3.4e38f;
    // Worked numbers at 48 counts per microsecond: the 10 us step is 480, a 100 us jump delay is
    // 4800, 2 x 10 us of corner delay is 960, and a 50 us period is 2400, of which 95 % is 2280.
    // Power maps 0..100 % onto 0xC000..0xD000, so 50 % is 0xC800. Repeat once reads 0 and twice
    // 0x01000000. A -10 us laser-on delay keeps its size, 480, with bit 0x80000 set. A corner
    // delay of 0 stores 1.
    const Case cases[] = {
        {"fast mark: step time of 10 us", {}, 2, 480},
        {"slow mark: one galvo unit per step", slow, 2, static_cast<std::uint32_t>(kUnit / 1 * 1e6 * 48)},
        {"laser period at 20 kHz", {}, 15, 2400},
        {"pulse width capped at 95 % of the period", wide, 14, 2280},
        {"power 50 %", {}, 16, 0xC800},
        {"repeat once", {}, 17, 0},
        {"repeat twice", twice, 17, 0x01000000},
        {"negative laser-on delay", early, 11, 0x80000 + 480},
        {"corner delay 0", noCorner, 3, 1},
        {"corner delay 0, last share", noCorner, 7, 1},
        {"jump delay in counts", {}, 1, 4800},
        {"corner delay x 2", {}, 4, 960},
        {"laser-on delay of 1e8 us", longOn, 11, 0xFFFFFFFF},
        {"laser-on delay of -3.4e38 us", hugeEarly, 11, 0xFFFFFFFF},
        {"mode 1, laser-on delay of -1e30 us", hugeEarlyMode1, 11, 0x80000000},
        {"jump delay of 3.4e38 us", longJump, 1, 0xFFFFFFFF},
    };
    // Every case reuses pen 3, so each call overwrites the previous case's record, and a case only
    // sees its own change from the defaults.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(setPen(3, c.values), 1);
        EXPECT_EQ(record(3)[c.index], c.expected);
    }
    ASSERT_EQ(setPen(3, {}), 1);
    // The mark step is speed times step time: 1000 mm/s x 10 us = 0.01 mm.
    EXPECT_DOUBLE_EQ(control().m_dPenMarkStep[3], 1000 * 10 * 1e-6);
    ASSERT_EQ(setPen(3, slow), 1);
    // At 1 mm/s the stored step is one galvo unit, and word 2 holds that unit's travel time, kUnit
    // x 1e6 us x 48.
    EXPECT_DOUBLE_EQ(control().m_dPenMarkStep[3], kUnit);
    // The timing copy keeps host units: the power as given, and the step time as record word 2
    // divided by 48.
    EXPECT_DOUBLE_EQ(control().m_PenTiming[3].value[16], 50.0);
    EXPECT_DOUBLE_EQ(control().m_PenTiming[3].value[2], record(3)[2] / 48.0);
}

TEST_F(PenTest, LaserTypeOneSplitsThePulse) {
    openBoard();
    ASSERT_EQ(SetLaserMode(1, 0, 20.0f, 10.0f), 1);
    PenValues v;
    v.pulseWidth = 50; // percent of the period
    // In laser type 1 the pulse width is a percent of the period. Words 9 and 10 take percentA and
    // percentB of the resulting 1200 counts: 20 % is 240 and 10 % is 120.
    ASSERT_EQ(setPen(0, v), 1);
    EXPECT_EQ(record(0)[14], 1200u); // 10 x 50 x 48 / 20
    EXPECT_EQ(record(0)[9], 240u);   // 20 %
    EXPECT_EQ(record(0)[10], 120u);  // 10 %
    EXPECT_EQ(record(0)[13], 2400u * 8);
    // 2^32 - 2 pulses of a period of 2^32 - 1 counts: held at the top, not wrapped.
    ASSERT_EQ(SetOptimizeParameters(1, 0, 0, 10, 0, 1, 0), 1);
    // A frequency of 1e-30 makes the period in counts far larger than 32 bits. With both
    // percentages at 0, words 15, 13 and 12 must all read the held top value.
    v.frequency = 1e-30f;
    v.percentA = 0;
    v.percentB = 0;
    ASSERT_EQ(setPen(1, v), 1);
    EXPECT_EQ(record(1)[15], 0xFFFFFFFFu);
    EXPECT_EQ(record(1)[13], 0xFFFFFFFFu);
    EXPECT_EQ(record(1)[12], 0xFFFFFFFFu);
}

TEST_F(PenTest, RefusedValuesChangeNothing) {
    openBoard();
    // Pen 7 is set once to known values; every refused call below must leave exactly this record
    // and mark step behind.
    ASSERT_EQ(setPen(7, {}), 1);
    const tagPenParam before = control().m_PenParam[7];
    const double stepBefore = control().m_dPenMarkStep[7];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        int pen;
        PenValues values;
    };
    std::vector<Case> cases;
    auto add = [&](const char *name, int pen, auto change) {
        PenValues v;
        change(v);
        cases.push_back({name, pen, v});
    };
    // Pen numbers outside 0..255 are refused; the check still looks at pen 7, so a stray write
    // into it would show.
    add("pen below 0", -1, [](PenValues &) {});
    add("pen 256", 256, [](PenValues &) {});
    add("mark speed 0", 7, [](PenValues &v) { v.markSpeed = 0; });
    add("negative jump speed", 7, [](PenValues &v) { v.jumpSpeed = -100; });
    add("frequency 0", 7, [](PenValues &v) { v.frequency = 0; });
    add("frequency not a number", 7, [&](PenValues &v) { v.frequency = nan; });
    add("mark speed not a number", 7, [&](PenValues &v) { v.markSpeed = nan; });
    const float inf = std::numeric_limits<float>::infinity();
    add("power not a number", 7, [&](PenValues &v) { v.power = nan; });
    add("jump delay not a number", 7, [&](PenValues &v) { v.jumpDelay = nan; });
    add("infinite laser-on delay", 7, [&](PenValues &v) { v.laserOn = inf; });
    add("laser-off delay -infinity", 7, [&](PenValues &v) { v.laserOff = -inf; });
    add("pulse width not a number", 7, [&](PenValues &v) { v.pulseWidth = nan; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must return -1 and leave all 18 words and the mark step of pen 7 untouched.
        EXPECT_EQ(setPen(c.pen, c.values), -1);
        for (int i = 0; i < 18; ++i)
            EXPECT_EQ(record(7)[i], before.value[i]) << i;
        EXPECT_EQ(control().m_dPenMarkStep[7], stepBefore);
    }
    // SetOptimizeParameters keeps the same pen range and refuses NaN or infinite values. The three
    // stored times of pen 7 must stay as they were.
    EXPECT_EQ(SetOptimizeParameters(256, 0, 0, 10, 0, 0, 0), -1);
    EXPECT_EQ(SetOptimizeParameters(-1, 0, 0, 10, 0, 0, 0), -1);
    const tagPenOptimize optBefore = control().m_PenOptimize[7];
    EXPECT_EQ(SetOptimizeParameters(7, nan, 0, 10, 0, 0, 0), -1);
    EXPECT_EQ(SetOptimizeParameters(7, 0, inf, 10, 0, 0, 0), -1);
    EXPECT_EQ(SetOptimizeParameters(7, 0, 0, 10, -inf, 0, 0), -1);
    const tagPenOptimize &opt = control().m_PenOptimize[7];
    EXPECT_EQ(opt.leadInTime, optBefore.leadInTime);
    EXPECT_EQ(opt.leadOutTime, optBefore.leadOutTime);
    EXPECT_EQ(opt.variableJumpDistance, optBefore.variableJumpDistance);
}

TEST_F(PenTest, RepeatAndPowerAreHeldToTheirRange) {
    openBoard();
    struct Case {
        const char *name;
        int repeat;
        float power;
        std::uint32_t repeatWord, powerWord;
    };
    // A repeat below 1 is taken as a single mark, word 0. Power is held to 0..100 %: 150 gives the
    // top 0xD000 and -5 the bottom 0xC000.
    const Case cases[] = {
        {"repeat 0 marks once", 0, 50, 0, 0xC800},
        {"negative repeat marks once", -4, 50, 0, 0xC800},
        {"power above 100", 1, 150, 0, 0xD000},
        {"negative power", 1, -5, 0, 0xC000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PenValues v;
        v.repeat = c.repeat;
        v.power = c.power;
        ASSERT_EQ(setPen(1, v), 1);
        EXPECT_EQ(record(1)[17], c.repeatWord);
        EXPECT_EQ(record(1)[16], c.powerWord);
    }
}

TEST_F(PenTest, OptimisationFeedsTheStepCountsAndTheJumpDelay) {
    openBoard();
    ASSERT_EQ(SetLaserMode(0, 0, 20.0f, 10.0f), 1);
    ASSERT_EQ(SetOptimizeParameters(2, 100.0, 50.0, 30, 5.0, 1, 7), 1);
    ASSERT_EQ(setPen(2, {}), 1);
    const tagPenOptimize &o = control().m_PenOptimize[2];
    // Steps are the lead time in counts over the 480-count step time: 100 x 48 / 480 = 10 steps,
    // and 50 gives 5.
    EXPECT_EQ(o.leadInSteps, 100 * 48 / 480);
    EXPECT_EQ(o.leadOutSteps, 50 * 48 / 480);
    EXPECT_EQ(o.variableJumpDelay, 70);
    EXPECT_EQ(o.endDelay, 7);
    EXPECT_EQ(record(2)[1], 30u * 48); // the variable jump delay starts from the minimum
    EXPECT_EQ(o.compensationEnable, 1);
}

TEST_F(PenTest, DownloadSendsTheTableInPiecesAndSelectsPenZero) {
    openBoard();
    ASSERT_EQ(SetLaserMode(0, 0, 20.0f, 10.0f), 1);
    PenValues v;
    v.power = 25;
    // Pen 255, the last slot, gets power 25 %, which is 0xC400, so its record differs from the
    // defaults in the downloaded table.
    ASSERT_EQ(setPen(255, v), 1);
    // Pen 255 is selected before the download, yet the download must end with pen 0 selected.
    ASSERT_EQ(SetFirstMarkParameter(255), true);
    m_board->clearLog();
    EXPECT_TRUE(DownloadMarkParameters());
    // 256 pens x 18 words x 4 bytes is 18432 bytes, which go as 18 bulk pieces of 1024 between the
    // two bd requests. Then come b6, the bf address write and b5.
    std::vector<std::string> sent = {"OUT bd aaaa"};
    sent.insert(sent.end(), 18, "BULK 1024");
    sent.insert(sent.end(), {"OUT bd 0000", "OUT b6 0000", "OUT bf 0004000000000000", "OUT b5 0000"});
    EXPECT_EQ(commands(m_board->log()), sent);

    // The virtual board's copy of the table: pen 0, never set here, holds the library defaults,
    // and pen 255 holds the record built on the host.
    const auto pens = m_board->penTable();
    ASSERT_EQ(pens.size(), 256u);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(pens[0][i], korvane::list::kPenDefaults[i]) << i;
        EXPECT_EQ(pens[255][i], record(255)[i]) << i;
    }
    EXPECT_EQ(pens[255][16], 0xC400u);
    EXPECT_EQ(control().m_nCurrentPen, 0);
    EXPECT_DOUBLE_EQ(control().m_dMarkStep, 0.02);
}

TEST_F(PenTest, AFailedDownloadStepIsReported) {
    openBoard();
    m_board->failBulk(1, 0);
    EXPECT_FALSE(DownloadMarkParameters());
    // The download state is left also after the failure, and pen 0 is still selected.
    const auto sent = commands(m_board->log());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "OUT bd 0000"), sent.end());
    EXPECT_EQ(sent.back(), "OUT b5 0000");

    // A board that never reports the whole table: the wait ends.
    m_board->clearLog();
    // With every 0xBE counter read failing, the wait for the board to report the whole table runs
    // out and the download fails. Once the fault is lifted, the next download passes.
    m_board->failControl(0xBE, 1000000);
    EXPECT_FALSE(DownloadMarkParameters());
    m_board->failControl(0xBE, 0);
    EXPECT_TRUE(DownloadMarkParameters());

    // Selection takes only pens 0..255.
    EXPECT_FALSE(SetFirstMarkParameter(256));
    EXPECT_FALSE(SetFirstMarkParameter(-1));
}

TEST_F(PenTest, NoDownloadIntoARunningJob) {
    openBoard();
    control().m_bJobRunning = true;
    m_board->clearLog();
    // With m_bJobRunning set, DownloadPenTable refuses before it sends a single transfer.
    EXPECT_FALSE(control().DownloadPenTable(control().m_PenParam));
    EXPECT_TRUE(commands(m_board->log()).empty());
    // The flag was set by hand without a job, so it is cleared by hand as well.
    control().m_bJobRunning = false;
}

// A download goes over the stream's endpoint and ends with a board reset: while a job is under way,
// from the start of the stream thread until the board has finished marking, it is refused and sends
// nothing, and the job runs on to its end.
TEST_F(PenTest, NoDownloadWhileAJobIsUnderWay) {
    openBoard();
    // Long enough that the board still marks when the host calls.
    m_board->setConsumeRate(200000);
    auto &c = control();
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    // 300000 delay words at the slow consume rate keep the host streaming during the first
    // download attempt.
    for (int i = 0; i < 300000; ++i)
        ASSERT_EQ(DelayCommand(10), 1);

    m_board->clearLog();
    EXPECT_FALSE(DownloadMarkParameters()) << "while the host streams";
    // downloadTraffic leaves out the stream's own pieces, so this sees only download steps.
    EXPECT_TRUE(downloadTraffic(m_board->log()).empty());

    ASSERT_EQ(EndCommand(), 1);
    WriteDataEnd();
    // Everything has reached the board, which still marks.
    ASSERT_TRUE(waitUntil(
        [&] { return m_board->received() >= static_cast<std::uint64_t>(c.m_nProducedBytes.load()); }));
    ASSERT_TRUE(m_board->running());
    m_board->clearLog();
    EXPECT_FALSE(DownloadMarkParameters()) << "after WriteDataEnd while the board marks";
    EXPECT_TRUE(downloadTraffic(m_board->log()).empty());
    // The refused download must not have ended or disturbed the job.
    EXPECT_FALSE(IsMarkEnd());

    m_board->setConsumeRate(0);
    // With the consume rate set to 0 the test waits for the mark end. Exactly one job ends, and
    // only then is a download accepted.
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    EXPECT_EQ(m_board->jobsEnded(), 1);
    EXPECT_TRUE(DownloadMarkParameters()) << "once the job has ended";
}

} // namespace
} // namespace korvane::test
