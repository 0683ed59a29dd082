// Command words, the stream buffer disciplines and the stream thread against the virtual board.
#include "support/board_fixture.h"

#include <algorithm>
#include <thread>

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

// The end-of-job command word. numberedJob masks its other first words with 0x0FFFFFFF, so none of
// them can equal this.
constexpr std::uint32_t kEnd = 0xF0000000;

/// A job of `bytes` bytes in two-word commands: numbered commands, the last one the end of job.
std::vector<std::uint32_t> numberedJob(std::size_t bytes) {
    // bytes / 4 words, where bytes must be a multiple of 8 and at least 8. For example 104 bytes
    // gives 26 words: commands numbered 1 to 12 in words 0–23, then kEnd, 0.
    std::vector<std::uint32_t> words(bytes / 4);
    for (std::size_t i = 0; i + 2 < words.size(); i += 2) {
        words[i] = static_cast<std::uint32_t>(i / 2 + 1) & 0x0FFFFFFF; // never an end word
        // Each second word differs, so a misplaced or repeated byte shows up as a mismatch.
        words[i + 1] = static_cast<std::uint32_t>(0x9E3779B9u * (i + 1));
    }
    words[words.size() - 2] = kEnd;
    words[words.size() - 1] = 0;
    return words;
}

// Every stream test starts with the board open and the bytes it receives recorded.
class StreamTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        openBoard();
        m_board->recordStream(true);
    }

    // Commands are written as pairs with a third word of 0. The first refused command stops the
    // write.
    static bool write(const std::vector<std::uint32_t> &words) {
        auto &c = *board::control();
        for (std::size_t i = 0; i + 1 < words.size(); i += 2)
            if (!c.WriteCommand(words[i], words[i + 1], 0)) return false;
        return true;
    }

    /// Runs a whole job: ready, thread, words, data end; true when the board reported the end.
    bool runJob(const std::vector<std::uint32_t> &words) {
        // A failure at any step ends the job early with false.
        if (!ReadyMark() || !StartReadDataThread() || !write(words)) return false;
        WriteDataEnd();
        // After WriteDataEnd, the job counts as finished only when the mark-end event is set.
        return waitUntil([] { return IsMarkEnd(); });
    }

    void expectStream(const std::vector<std::uint32_t> &words) {
        const auto stream = m_board->stream();
        const auto expected = streamBytes(words);
        ASSERT_GE(stream.size(), expected.size());
        // The board receives whole pieces of 0x10000 bytes, so the job is padded.
        EXPECT_EQ(stream.size() % 0x10000, 0u);
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), stream.begin());
        EXPECT_EQ(mismatch.first, expected.end())
            << "first difference at byte " << (mismatch.first - expected.begin());
        // Everything past the job must be zero padding.
        EXPECT_TRUE(std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(expected.size()), stream.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "bytes past the end of the job are zero";
    }

    std::vector<std::string> commandLog() { return commands(m_board->log()); }
    static int count(const std::vector<std::string> &log, const std::string &line) {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
};

TEST_F(StreamTest, WordsAreStoredHighHalfFirstEachHalfLowByteFirst) {
    auto &c = control();
    ASSERT_TRUE(c.WriteCommandWord(0x12345678));
    const std::uint8_t *b = c.m_pStreamBuffer.get();
    // The high half 0x1234 is stored first and the low half 0x5678 second, each low byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56}));
    // The produced count is in bytes, so one word counts 4.
    EXPECT_EQ(GetProducedData(), 4);
}

TEST_F(StreamTest, WordsPerCommandFollowTheGalvoProtocol) {
    struct Case {
        int protocol;
        std::vector<std::uint32_t> stored;
    };
    // Protocols 1 and 2 store two words. Protocol 3 stores a third word of 0, and protocol 4
    // stores the third word as given.
    const Case cases[] = {
        {1, {0x70000001, 0x00020003}},
        {2, {0x70000001, 0x00020003}},
        {3, {0x70000001, 0x00020003, 0}},
        {4, {0x70000001, 0x00020003, 0x00040506}},
    };
    for (const auto &k : cases) {
        // The stream restarts for each protocol, so each case is compared from offset 0.
        ASSERT_TRUE(ResetDataStream());
        SetGalvaProtocol(k.protocol);
        ASSERT_TRUE(control().WriteCommand(0x70000001, 0x00020003, 0x00040506));
        const auto expected = streamBytes(k.stored);
        EXPECT_EQ(GetProducedData(), static_cast<std::int64_t>(expected.size())) << k.protocol;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), control().m_pStreamBuffer.get()))
            << k.protocol;
    }
}

TEST_F(StreamTest, TimeEstimateStoresNothingButCountsTime) {
    auto &c = control();
    c.m_bTimeEstimate = 1;
    c.m_nAdjustEnergyMode = 1;
    // With time estimation on, each NullCommand adds 0.5 to the list time and stores no bytes.
    EXPECT_EQ(NullCommand(), 1);
    EXPECT_EQ(NullCommand(), 1);
    EXPECT_EQ(GetProducedData(), 0);
    EXPECT_EQ(c.m_dListTime, 1.0);
    // In energy-adjust mode, the elapsed energy time grows by the same amount.
    EXPECT_EQ(c.m_dAdjustEnergyElapsed, 1.0);
    EXPECT_EQ(c.m_dDynamicAxisTime, 0.0);
    c.m_bTimeEstimate = 0;
    EXPECT_EQ(NullCommand(), 1);
    // With estimation off, one NullCommand stores two words, which is 8 bytes.
    EXPECT_EQ(GetProducedData(), 8);
    EXPECT_EQ(ZeroCounter(), 1);
    // ZeroCounter clears both the list time and the produced byte count.
    EXPECT_EQ(c.m_dListTime, 0.0);
    EXPECT_EQ(GetProducedData(), 0);
}

TEST_F(StreamTest, ASmallJobGoesInOneBurstThenTheBoardStarts) {
    const auto words = numberedJob(104);
    ASSERT_TRUE(ReadyMark());
    // ReadyMark sends 0x000e, a 0xB5 reset and 0x000b.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"OUT bf 000e000000000000", "OUT b5 0000",
                                                      "OUT bf 000b000000000000"}));
    m_board->clearLog();
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(words));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    // A 104-byte job still goes out as two 65536-byte bulk pieces. 0xB9 starts the board only
    // after the data is sent.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"OUT bf 0001000000000000", "OUT bf 0002000000000000",
                                                      "BULK 65536", "BULK 65536", "OUT b9 0000"}));
    expectStream(words);
    EXPECT_TRUE(IsReadDataEnd());
    EXPECT_FALSE(IsReadDataEnd()) << "the test consumes the event";
    EXPECT_EQ(GetMarkStatus(), 0);
    // The board ends exactly one job.
    EXPECT_EQ(m_board->jobsEnded(), 1);
}

// 0x2000000 is where the writer wraps to offset 0. The sizes sit 8 bytes either side of 0x200000
// and of one full pass, so a piece ends exactly at each boundary.
class RingSizes : public StreamTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RingSizes, TheBoardReceivesTheJobWordForWord) {
    const auto words = numberedJob(GetParam());
    ASSERT_TRUE(runJob(words));
    expectStream(words);
    const auto log = commandLog();
    // A job of at least one full pass must refill the ring while the board runs.
    const bool pastOnePass = GetParam() >= 0x2000000;
    // However large the job, the board is started exactly once.
    EXPECT_EQ(count(log, "OUT b9 0000"), 1);
    if (pastOnePass) {
        EXPECT_GE(count(log, "OUT bf 0001000000000000"), 1);
    }
}

// Sizes are in bytes and must be multiples of 8.
INSTANTIATE_TEST_SUITE_P(Korvane, RingSizes,
                         ::testing::Values(0x200000 - 8, 0x200000, 0x200000 + 8, 0x2000000 - 8, 0x2000000,
                                           0x2000000 + 8));

class BlockSizes : public StreamTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BlockSizes, TwoAlternatingBlocksReachTheBoardInOrder) {
    // Dynamic axis mode switches the stream to two alternating blocks of 0x200000 bytes.
    control().m_nDynamicAxisMode = 1;
    const auto words = numberedJob(GetParam());
    ASSERT_TRUE(runJob(words));
    expectStream(words);
    EXPECT_EQ(count(commandLog(), "OUT b9 0000"), 1);
}

// 0x600000 + 8 spans three blocks and a few bytes, so it wraps back to the first block.
INSTANTIATE_TEST_SUITE_P(Korvane, BlockSizes,
                         ::testing::Values(0x10000, 0x200000 - 8, 0x200000, 0x200000 + 8, 0x600000 + 8));

// The 0x0002 packet carries count − 1 clamped to 0..0xFFFF. For example 3 → 2, 65536 and 70000 →
// 0xFFFF, -5 → 0. A count of 0 sends a single 0x0001 packet with 01 01 instead.
TEST_F(StreamTest, JobCountOnTheWireIsClampedToSixteenBits) {
    struct Case {
        int count;
        std::vector<std::string> packets;
    };
    const Case cases[] = {
        {0, {"OUT bf 0001010100000000"}},
        {3, {"OUT bf 0001000000000000", "OUT bf 0002000000020000"}},
        {65536, {"OUT bf 0001000000000000", "OUT bf 00020000ffff0000"}},
        {70000, {"OUT bf 0001000000000000", "OUT bf 00020000ffff0000"}},
        {-5, {"OUT bf 0001000000000000", "OUT bf 0002000000000000"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(ReadyMark());
        SetOverallMarkCounts(c.count);
        m_board->clearLog();
        ASSERT_TRUE(StartReadDataThread());
        ASSERT_TRUE(write(numberedJob(64)));
        WriteDataEnd();
        ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
        auto log = commandLog();
        // Only the leading packets of each job are compared.
        log.resize(c.packets.size());
        EXPECT_EQ(log, c.packets) << c.count;
    }
}

// In start mode 1 the data is delivered but the board waits. Only StartMark sends 0xB9.
TEST_F(StreamTest, StartModeOneWaitsForStartMark) {
    control().m_nStartMode = 1;
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(800)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsReadDataEnd(); }));
    EXPECT_EQ(count(commandLog(), "OUT b9 0000"), 0);
    EXPECT_FALSE(m_board->running());
    ASSERT_TRUE(StartMark());
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); })) << "the job started by StartMark ends with the board";
    EXPECT_EQ(count(commandLog(), "OUT b9 0000"), 1);
    EXPECT_EQ(m_board->jobsEnded(), 1);
}

// In start mode 2 the start comes from the board input and 0xB9 is never sent. In ring mode the
// mark end is set only by StopMark.
TEST_F(StreamTest, StartModeTwoLeavesTheStartToTheBoardInput) {
    control().m_nStartMode = 2;
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(800)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsReadDataEnd(); }));
    m_board->externalStart();
    ASSERT_TRUE(m_board->waitJobsEnded(1, 30s));
    EXPECT_FALSE(IsMarkEnd()) << "in ring mode the thread does not follow an external start";
    EXPECT_TRUE(StopMark());
    EXPECT_TRUE(IsMarkEnd());
    EXPECT_EQ(count(commandLog(), "OUT b9 0000"), 0);
}

// In block mode with start mode 2, the mark end follows the board's own end of job.
TEST_F(StreamTest, StartModeTwoInBlockModeEndsWithTheBoard) {
    control().m_nDynamicAxisMode = 1;
    control().m_nStartMode = 2;
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(800)));
    WriteDataEnd();
    // The external start is given only after the board has received data.
    ASSERT_TRUE(waitUntil([&] { return m_board->received() > 0; }));
    m_board->externalStart();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    EXPECT_EQ(m_board->jobsEnded(), 1) << "the job ends when the board has run it, not before it starts";
    EXPECT_EQ(count(commandLog(), "OUT b9 0000"), 0);
}

TEST_F(StreamTest, AJobThatNoLongerRunsHasItsEndSet) {
    // Slow status polls widen the end of the job: a host waiting on the mark status must find
    // the end event already set, or the next job's ReadyMark would see it set behind its back.
    CloseUSB_Board();
    usb::VirtualBoardConfig config;
    // Each control request takes 5 ms, which slows the status polls.
    config.controlLatencyUs = 5000;
    usb::resetVirtualBoards(1, config);
    // resetVirtualBoards replaced the board, so the pointer must be fetched again.
    m_board = usb::virtualBoard(0);
    openBoard();
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    // Words are written only after the job is seen running.
    ASSERT_TRUE(waitUntil([] { return GetMarkStatus() == 1; }));
    ASSERT_TRUE(write(numberedJob(64)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return GetMarkStatus() == 0; }));
    EXPECT_TRUE(IsMarkEnd());
    EXPECT_EQ(m_board->jobsEnded(), 1);
}

TEST_F(StreamTest, StopMarkAbortsARunningJob) {
    m_board->setConsumeRate(100000); // slow enough to be mid-job
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(0x300000)));
    ASSERT_TRUE(waitUntil([&] { return m_board->running(); }));
    m_board->clearLog();
    EXPECT_TRUE(StopMark());
    EXPECT_TRUE(IsMarkEnd());
    EXPECT_EQ(GetMarkStatus(), 0);
    // The stop makes the stream thread send exactly one 0xB5 reset.
    EXPECT_EQ(count(commandLog(), "OUT b5 0000"), 1) << "the thread resets the board";
    EXPECT_FALSE(m_board->running());
    // After the stop, words are refused until the next ReadyMark.
    EXPECT_EQ(NullCommand(), -1) << "words are refused until the next ReadyMark";
    ASSERT_TRUE(ReadyMark());
    EXPECT_EQ(NullCommand(), 1);
}

// Each stop comes right after the thread starts, before any words are written.
TEST_F(StreamTest, StopMarkBeforeTheThreadTakesTheJobStopsIt) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ReadyMark());
        ASSERT_TRUE(StartReadDataThread());
        EXPECT_TRUE(StopMark());
        EXPECT_TRUE(control().m_bStop) << "no job starts after the stop";
        EXPECT_EQ(GetMarkStatus(), 0);
        EXPECT_TRUE(IsMarkEnd());
    }
    // None of the 20 stopped jobs sent any bytes to the board.
    EXPECT_EQ(m_board->received(), 0u);
    // A normal job still runs and is delivered correctly after the stops.
    const auto words = numberedJob(104);
    ASSERT_TRUE(runJob(words));
    expectStream(words);
}

TEST_F(StreamTest, StopMarkReleasesAWriterWaitingAtTheRingWrap) {
    control().m_nStartMode = 1; // the board never starts: the ring cannot drain
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    std::atomic<int> result{0};
    std::thread writer([&] { result = write(numberedJob(0x2000000 + 64)) ? 1 : -1; });
    // The writer blocks once it has written a full pass of 0x2000000 bytes.
    ASSERT_TRUE(waitUntil([] { return GetProducedData() == 0x2000000; }));
    EXPECT_TRUE(StopMark());
    writer.join();
    // StopMark releases the blocked writer with a failure.
    EXPECT_EQ(result, -1);
}

TEST_F(StreamTest, StopCalcDataReleasesTheWriterWithTheWrapCounted) {
    ASSERT_TRUE(ReadyMark()); // no stream thread run: nobody reads the ring
    std::atomic<int> result{0};
    std::thread writer([&] {
        auto &c = *board::control();
        for (std::uint32_t i = 0; i < 0x800000; ++i)
            if (!c.WriteCommandWord(i & 0x0FFFFFFF)) {
                result = static_cast<int>(i) + 1;
                return;
            }
        result = -1;
    });
    // 0x800000 words × 4 bytes = 0x2000000 bytes, exactly one pass.
    ASSERT_TRUE(waitUntil([] { return GetProducedData() == 0x2000000; }));
    EXPECT_TRUE(StopCalcData());
    writer.join();
    // The last word of the pass is counted and wraps the offset to 0. The writer then waits for
    // the ring to be read, and StopCalcData ends that wait with a refusal.
    EXPECT_EQ(result, 0x800000) << "the word that completes the pass is the refused one";
    EXPECT_EQ(control().m_nWriteOffset, 0);
    EXPECT_EQ(control().m_nWriteWraps, 1);
}

// Two blocks of 0x200000 bytes hold 0x100000 words. Nothing is sent in this test, so the writer
// cannot go past them.
TEST_F(StreamTest, BlockModeWriterWaitsUntilItsNextBlockWasSent) {
    control().m_nDynamicAxisMode = 1;
    ASSERT_TRUE(ReadyMark()); // no stream thread run: nothing is sent
    std::atomic<int> result{0};
    std::thread writer([&] {
        auto &c = *board::control();
        for (std::uint32_t i = 0; i < 0x100000 + 4; ++i)
            if (!c.WriteCommandWord(i & 0x0FFFFFFF)) {
                result = static_cast<int>(i) + 1;
                return;
            }
        result = -1;
    });
    // Block 0 and block 1 are filled at once; back at block 0 the writer waits for its send.
    ASSERT_TRUE(waitUntil([] { return GetProducedData() == 0x400000; }));
    // Both write-block events are set once both blocks are full.
    EXPECT_TRUE(control().m_hWriteBlock1End->test());
    EXPECT_TRUE(control().m_hWriteBlock2End->test());
    EXPECT_TRUE(StopCalcData());
    writer.join();
    // The word that completes the second block is refused when StopCalcData ends the wait.
    EXPECT_EQ(result, 0x100000);
}

TEST_F(StreamTest, SuspendAndResume) {
    EXPECT_EQ(SuspendMarking(), 1);
    EXPECT_TRUE(m_board->suspended());
    EXPECT_EQ(ResumeMarking(), 1);
    EXPECT_FALSE(m_board->suspended());
    // Suspend sets 0x000b to 01. Resume clears it and then sends 0xB8.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"OUT bf 000b010100000000", "OUT bf 000b000000000000",
                                                      "OUT b8 0000"}));
    // When the 0xB8 request fails, ResumeMarking returns 0.
    m_board->failControl(0xB8, 1);
    EXPECT_EQ(ResumeMarking(), 0);
}

// The board is suspended before the stream starts. It receives the data and runs, but ends no job
// until resumed.
TEST_F(StreamTest, ASuspendedBoardFinishesAfterResume) {
    ASSERT_TRUE(ReadyMark());
    ASSERT_EQ(SuspendMarking(), 1);
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(800)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsReadDataEnd(); }));
    ASSERT_TRUE(waitUntil([&] { return m_board->running(); }));
    EXPECT_EQ(m_board->jobsEnded(), 0);
    ASSERT_EQ(ResumeMarking(), 1);
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    EXPECT_EQ(m_board->jobsEnded(), 1);
}

struct FaultCase {
    const char *what;
    // count is the number of bulk transfers that fail in a row.
    int count;
    // moved is how many bytes each failed transfer moves before it fails.
    std::size_t moved;
    std::vector<std::string> bulks;
};

class BulkFaults : public StreamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BulkFaults, APieceIsSentAgainFromTheFirstByteNotMoved) {
    const auto &f = GetParam();
    const auto words = numberedJob(104);
    // For example "two_short" moves 4 bytes per failure: 65536 fails, then 65532 fails, then 65528
    // completes the first piece. The second piece follows whole.
    m_board->failBulk(f.count, f.moved);
    ASSERT_TRUE(runJob(words));
    expectStream(words);
    std::vector<std::string> bulks;
    for (const auto &line : commandLog())
        if (line.rfind("BULK", 0) == 0) bulks.push_back(line);
    EXPECT_EQ(bulks, f.bulks);
}

INSTANTIATE_TEST_SUITE_P(
    Korvane, BulkFaults,
    ::testing::Values(
        FaultCase{"short", 1, 1000, {"BULK 65536 FAIL", "BULK 64536", "BULK 65536"}},
        FaultCase{"two_failed", 2, 0, {"BULK 65536 FAIL", "BULK 65536 FAIL", "BULK 65536", "BULK 65536"}},
        FaultCase{"two_short", 2, 4, {"BULK 65536 FAIL", "BULK 65532 FAIL", "BULK 65528", "BULK 65536"}}),
    [](const ::testing::TestParamInfo<FaultCase> &p) { return std::string(p.param.what); });

TEST_F(StreamTest, AFailedFirstPieceInBlockModeIsSentAgainNotTakenForTheEnd) {
    control().m_nDynamicAxisMode = 1;
    ASSERT_TRUE(ReadyMark());
    // Only the first piece fails, and it fails without moving any bytes.
    m_board->failBulk(1, 0);
    const auto words = numberedJob(800);
    ASSERT_TRUE(runJob(words));
    EXPECT_EQ(m_board->jobsEnded(), 1) << "the job ended before the board had any of it";
    expectStream(words);
}

TEST_F(StreamTest, AStreamThatCannotBeDeliveredEndsTheJob) {
    // Every bulk transfer fails.
    m_board->failBulk(1000, 0);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ReadyMark());
    m_board->clearLog();
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(104)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("job aborted"), std::string::npos) << err;
    EXPECT_EQ(GetMarkStatus(), 0);
    const auto log = commandLog();
    // A piece is retried kPieceTries times before the job is aborted.
    EXPECT_EQ(count(log, "BULK 65536 FAIL"), board::kPieceTries);
    // The board is never started on a stream that could not be delivered.
    EXPECT_EQ(count(log, "OUT b9 0000"), 0) << "the board never starts on a broken stream";
    // An aborted job resets the board once.
    EXPECT_EQ(count(log, "OUT b5 0000"), 1);
    EXPECT_EQ(NullCommand(), -1);
}

TEST_F(StreamTest, AnExceptionInTheStreamThreadEndsTheJobAndTheNextOneRuns) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ReadyMark());
    // One transfer throws inside the stream thread. The thread reports it on stderr and aborts the
    // job.
    m_board->throwOnTransfers(1);
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(104)));
    WriteDataEnd();
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("std::bad_alloc in the stream thread; job aborted"), std::string::npos) << err;
    EXPECT_EQ(GetMarkStatus(), 0);
    EXPECT_EQ(NullCommand(), -1) << "the writer is released as after a stream that cannot be delivered";
    m_board->recordStream(true);
    const auto words = numberedJob(800);
    ASSERT_TRUE(runJob(words));
    expectStream(words);
}

TEST_F(StreamTest, ADeviceThatVanishesMidJobEndsItAndTheCloseStillFreesEverything) {
    ::testing::internal::CaptureStderr();
    m_board->setConsumeRate(100000);
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    // The job is larger than one pass, so without the abort the writer would block at the wrap.
    std::thread writer([] { write(numberedJob(0x2400000)); });
    ASSERT_TRUE(waitUntil([&] { return m_board->received() > 0; }));
    // The device vanishing ends the job and releases the writer.
    m_board->setVanished(true);
    ASSERT_TRUE(waitUntil([] { return IsMarkEnd(); }));
    writer.join();
    ::testing::internal::GetCapturedStderr();
    CloseUSB_Board();
    EXPECT_EQ(board::control(), nullptr);
    // The device has vanished, so no board is counted after the close.
    EXPECT_EQ(GetUSB_BoardCounts(), 0);
}

TEST_F(StreamTest, CloseRightAfterAJobEnds) {
    for (int i = 0; i < 15; ++i) {
        // The first round uses the connection opened by SetUp, and later rounds reopen the board.
        if (!board::control()) {
            ASSERT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
        }
        ASSERT_TRUE(runJob(numberedJob(64)));
        CloseUSB_Board();
        ASSERT_EQ(board::control(), nullptr);
    }
    EXPECT_EQ(m_board->jobsEnded(), 15);
}

TEST_F(StreamTest, CloseDuringAJobStopsIt) {
    m_board->setConsumeRate(100000);
    ASSERT_TRUE(ReadyMark());
    ASSERT_TRUE(StartReadDataThread());
    ASSERT_TRUE(write(numberedJob(0x300000)));
    ASSERT_TRUE(waitUntil([&] { return m_board->running(); }));
    CloseUSB_Board();
    // Closing during a job stops the board, and the board can be opened again.
    EXPECT_FALSE(m_board->running());
    EXPECT_EQ(OpenUSB_Board(0, nullptr, nullptr), 1);
}

TEST_F(StreamTest, StopMarkWithoutAJobReturnsAtOnceAndSetsTheEnd) {
    EXPECT_TRUE(StopMark());
    EXPECT_TRUE(IsMarkEnd());
    // ResetDataStream clears the mark end and sets both read-block events.
    EXPECT_TRUE(ResetDataStream());
    EXPECT_FALSE(IsMarkEnd());
    EXPECT_TRUE(control().m_hReadBlock1End->test());
    EXPECT_TRUE(control().m_hReadBlock2End->test());
}

TEST_F(StreamTest, PreviewPackets) {
    control().m_bGalvoErrSetting = 1;
    EXPECT_TRUE(ReadyPreview());
    EXPECT_TRUE(StopPreview());
    // With the galvo-error setting at 1, preview sends 0x0009 and 0x0024 06 06. The stop sends
    // 0x0008 and 0x0024 04 04.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"OUT bf 0009000000000000", "OUT bf 0024060600000000",
                                                      "OUT bf 0008000000000000", "OUT bf 0024040400000000"}));
}

} // namespace
} // namespace korvane::test
