// Jumps, points, bitmaps, delays, IO, pens, vectors and the time estimate: the words they write.
#include "list_fixture.h"

#include <algorithm>

namespace korvane::test {
namespace {

using V = std::vector<Cmd>;

// With an optimise distance of 2, the 10 mm jump is written as two parts, each opened by a null
// word: one from 0 up to 8 (10 - 2) and one from 8 to 10.
TEST_F(ListTest, ALongJumpIsSplitAtTheOptimiseDistanceBeforeTheTarget) {
    control().m_dJumpStep = 1;
    ASSERT_EQ(SetJumpOptimizeDist(2), 1);
    ASSERT_TRUE(JumpCommand(10, 0));
    V expected{kNull};
    for (int x = 0; x < 8; ++x)
        expected.push_back(at(0x10000000, x, 0));
    // Each part ends with the last-step opcode 0x18000000 in place of the plain jump opcode
    // 0x10000000.
    expected.push_back(at(0x18000000, 8, 0));
    expected.insert(expected.end(),
                    {kNull, at(0x10000000, 8, 0), at(0x10000000, 9, 0), at(0x18000000, 10, 0)});
    EXPECT_EQ(written(), expected);
    // Jump step time 100, jump delay 100 (pen defaults): 8 and 2 steps, each jump + delay + 5.
    EXPECT_EQ(control().m_dListTime, 100 * 8 + 105 + 100 * 2 + 105);
    EXPECT_EQ(control().m_ptCurrent.x, 10);
}

TEST_F(ListTest, JumpsThatGoNowhereWriteNothing) {
    // A jump to the current position and a jump of 0.1 mm both return true, but neither writes a
    // word nor moves the current position.
    EXPECT_TRUE(JumpCommand(0, 0));
    EXPECT_TRUE(JumpCommandNoDelay(0.1, 0)) << "shorter than the jump step";
    EXPECT_EQ(control().m_ptCurrent.x, 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(ListTest, AFastJumpRunsItsFirstHalfAtDoubleStep) {
    control().m_dJumpStep = 1;
    ASSERT_TRUE(JumpCommandNoDelay(5, 0));
    // Entries 0..5: the odd ones of the first half (1) are left out; no null, no last-step word.
    EXPECT_EQ(written(), (V{at(0x10000000, 0, 0), at(0x10000000, 2, 0), at(0x10000000, 3, 0),
                            at(0x10000000, 4, 0), at(0x10000000, 5, 0)}));
    // The time counts all six subdivided entries at the 100 jump step time, including the one left
    // out of the stream.
    EXPECT_EQ(control().m_dListTime, 100 * 6);
}

TEST_F(ListTest, APointOfSixHundredPulsesIsWrittenAs255And255And90) {
    // The pulse count goes in bits 16..23 of the 0x20 opcode, at most 255 per word: 600 is written
    // as 255 + 255 + 90 (0x5A). The words are preceded by the job's delay word of 1 and a null
    // word.
    ASSERT_EQ(MarkCommand_Point(0, 0, 0, 600), 1);
    EXPECT_EQ(written(),
              (V{{0x38000001, 0}, kNull, at(0x20FF0000, 0, 0), at(0x20FF0000, 0, 0), at(0x205A0000, 0, 0)}));
    EXPECT_DOUBLE_EQ(control().m_dListTime, 1 + 600 * (50 + 0.4583333333333333));
    forget();
    // The PA/MO delay goes once per job; a point of no pulses writes only the opening.
    ASSERT_EQ(MarkCommand_Point(0, 0, 0, 0), 1);
    EXPECT_EQ(written(), (V{kNull}));
}

TEST_F(ListTest, InputAndOutputWordsKeepTheirFieldsApart) {
    ASSERT_EQ(OutputCommand(1, 0, 0, 800), 1);
    ASSERT_EQ(OutputCommand(2, 1, 3, 800), 1);
    // Each of the three numbers is masked to 4 bits, so 0x1F becomes 0xF, and none of them carries
    // into a neighbouring field.
    ASSERT_EQ(OutputCommand(0x1F, 0x1F, 0x1F, 16 * 5), 1); // wider numbers stay in their 4-bit fields
    ASSERT_EQ(InputCommand(3), 1);
    // The first argument lands in bits 20..23, the second in bits 16..19 and the third in bits
    // 24..27; the input word carries its argument in bits 20..23.
    EXPECT_EQ(written(), (V{{0x60100064, 0}, {0x63210032, 0}, {0x6FFF0005, 0}, {0x50300000, 0}}));
    EXPECT_EQ(control().m_dListTime, 0) << "no time for IO words";
}

TEST_F(ListTest, DelaysTooLongForOneWordAreSplit) {
    auto &c = control();
    c.m_nAdjustEnergyMode = 1;
    // A delay of 0 or less returns 1 but writes nothing.
    EXPECT_EQ(DelayCommand(0), 1);
    EXPECT_EQ(DelayCommand(-5), 1);
    EXPECT_EQ(DelayCommand(100), 1);
    EXPECT_EQ(DelayCommand(0x7FFFFFF + 5), 1);
    // A delay word holds at most 0x7FFFFFF us in its low 27 bits, so 0x7FFFFFF + 5 is written as
    // one full word and then 5.
    EXPECT_EQ(written(), (V{{0x38000064, 0}, {0x3FFFFFFF, 0}, {0x38000005, 0}}));
    EXPECT_EQ(c.m_dListTime, 0) << "delays are not list time";
    EXPECT_EQ(c.m_dAdjustEnergyElapsed, 100.0 + 0x7FFFFFF + 5) << "but they move the energy ramp on";
}

TEST_F(ListTest, AHugePenDelaySaturatesAndItsWaitStaysWithinItsWords) {
    // SetMarkParameter is given delays of 1e30, far beyond what any delay word can hold.
    ASSERT_EQ(SetOptimizeParameters(0, 0, 0, 10, 5.0, 0, 0), 1); // variable jump delay up to 5 mm
    ASSERT_EQ(
        SetMarkParameter(0, 1, 0, 1000, 2000, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 20, 50, 5, 10, 20, 10, 0),
        1);
    forget();
    ASSERT_TRUE(JumpCommand(20, 0));
    // The variable delay is held at 2^31 - 1 us: 16 full delay words and 15 us.
    std::int64_t total = 0;
    int words = 0;
    for (const Cmd &k : written())
        if (k.w1 >> 27 == 7) {
            total += k.w1 & 0x7FFFFFF;
            ++words;
        }
    EXPECT_EQ(words, 17);
    EXPECT_EQ(total, 0x7FFFFFFF);
}

TEST_F(ListTest, APenChangeCostsHalfAMicrosecondFirstThen3401) {
    auto &c = control();
    // The pen's own jump step becomes the current jump step when the pen is selected.
    c.m_dPenJumpStep[3] = 0.5;
    ASSERT_EQ(ChangePensCommand(3), 1);
    EXPECT_EQ(c.m_dListTime, 0.5);
    EXPECT_EQ(c.m_nCurrentPen, 3);
    EXPECT_EQ(c.m_dJumpStep, 0.5);
    ASSERT_EQ(ChangePensCommand(0x105 & 0xFF), 1);
    EXPECT_EQ(c.m_dListTime, 0.5 + 3401);
    // A pen change is written as a null word, the 0x80 opcode with the pen number in bits 20..23,
    // and another null word.
    EXPECT_EQ(written(), (V{kNull, at(0x80300000, 0, 0), kNull, kNull, at(0x80500000, 0, 0), kNull}));
}

TEST_F(ListTest, PulseWidthWordsByLaserType) {
    auto &c = control();
    struct Case {
        int laserType, a, b;
        std::uint32_t word;
        double time;
    };
    // Pen 2 is set to full power; the laser-type 2 case with a = 1 shows the power field capped at
    // 0xFF.
    c.m_PenParam[2].value[16] = 0xD000; // 100 %: its power step (256) would carry into the opcode
    // Type 3 adds a 9-bit width at bit 16 to 0xA8 (0x1AB gives 0xA9AB). Type 2 puts a into the
    // opcode nibble, and with a = 6 or 5 only the low byte of b is written at bit 8. With a = 1, b
    // fills the low 16 bits whole and this case costs 400 instead of 0.5.
    const Case cases[] = {
        {3, 1, 0x1AB, 0xA9AB0000, 0.5},
        {2, 6, 0x1AB, 0xA600AB00, 0.5},
        {2, 5, 0x12, 0xA5001200, 0.5},
        {2, 1, 0x1234, 0xA1FF1234, 400},
    };
    for (const auto &k : cases) {
        forget();
        c.m_dListTime = 0;
        c.m_nLaserType = k.laserType;
        ASSERT_EQ(SetPulseWidth(2, k.a, k.b), 1);
        EXPECT_EQ(written(), (V{{k.word, pos(0, 0)}})) << k.laserType << " " << k.a;
        EXPECT_EQ(c.m_dListTime, k.time);
    }
    c.m_nLaserType = 1;
    forget();
    // Laser type 1 is refused, and nothing is written.
    EXPECT_EQ(SetPulseWidth(2, 1, 1), -1) << "no pulse-width word for this laser type";
    EXPECT_TRUE(written().empty());
}

TEST_F(ListTest, BitmapLinesByVariant) {
    auto &c = control();
    c.m_dJumpStep = 10;
    const double x[] = {0, 0.5, 1.0}, y[] = {0, 0, 0};
    const int v[] = {255, 10, 2000};
    // Mode-1 power: v / 255 * (mark step counts / (2 * pulse width counts)), in its 10-bit field.
    c.m_nLaserModeBits[3] = 1;
    c.m_PenParam[0].value[2] = 4000;
    c.m_PenParam[0].value[14] = 1;
    ASSERT_EQ(MarkCommand_Bitmap(3, x, y, v), 1);
    // Pixel words use 0xC0 for the first pixel, 0xC4 for middle pixels and 0xC8 for the last
    // pixel, each at its pixel's position; the time is 1 plus one 500 mark-step time per pixel.
    EXPECT_EQ(written(), (V{{0x38000001, 0},
                            kNull,
                            at(0xC0000000 + (1023u << 16), 0, 0),
                            at(0xC4000000 + (78u << 16), 0.5, 0),
                            at(0xC8000000 + (1023u << 16), 1, 0)}));
    EXPECT_EQ(c.m_dListTime, 1 + 500 * 3);

    // Percent power of 50 %; ordinal 54 mode 0 ends on a middle-pixel word.
    c.m_nLaserModeBits[3] = 0;
    c.m_PenTiming[0].value[16] = 50;
    forget();
    ASSERT_EQ(MarkCommand_BitmapA(3, 0, x, y, v), 1);
    // The line starts where the previous bitmap ended (x = 1), so it first jumps back to 0. At 50
    // %, 255 becomes 127, 10 becomes 5 and 2000 becomes 1000.
    EXPECT_EQ(written(), (V{kNull, at(0x10000000, 1, 0), at(0x18000000, 0, 0), kNull,
                            at(0xC0000000 + (127u << 16), 0, 0), at(0xC4000000 + (5u << 16), 0.5, 0),
                            at(0xC4000000 + (1000u << 16), 1, 0)}));
    // Called with a count of 1, the bitmap still returns 1 but writes no pixel word.
    EXPECT_EQ(MarkCommand_Bitmap(1, x, y, v), 1) << "a line of one pixel is nothing";
}

TEST_F(ListTest, BitmapPowerNeverSpillsIntoTheOpcode) {
    auto &c = control();
    c.m_nLaserModeBits[3] = 2; // values go to the board as they are
    const double x[] = {0, 0.5}, y[] = {0, 0};
    const int v[] = {0x7FFF, -4};
    ASSERT_EQ(MarkCommand_BitmapB(2, x, y, v), 1);
    const auto w = written();
    ASSERT_EQ(w.size(), 4u);
    // In raw mode 0x7FFF is capped at 1023 and -4 becomes 0, so neither value reaches bits 26..31.
    EXPECT_EQ(w[2].w1, 0xC0000000 + (1023u << 16) + kZ);
    EXPECT_EQ(w[3].w1, 0xC8000000 + kZ);
}

TEST_F(ListTest, EndCommandAndBitmapDotSitAtTheCurrentPosition) {
    control().m_dJumpStep = 10;
    ASSERT_TRUE(JumpCommand(1, 0));
    forget();
    ASSERT_EQ(MarkCommand_BitmapDot(), 1);
    ASSERT_EQ(EndCommand(), 1);
    // The dot (0xC8) and the end word (0xF0) both take the position that the jump left, (1, 0).
    EXPECT_EQ(written(), (V{at(0xC8000000, 1, 0), at(0xF0000000, 1, 0)}));
}

class VectorTest : public ListTest {
protected:
    // A 1 mm mark step over the path (0,0) to (2,0) to (2,2) gives one right-angle corner at (2,
    // 0).
    void SetUp() override {
        ListTest::SetUp();
        auto &c = control();
        c.m_dMarkStep = 1;
        c.m_PenTiming[0].value[7] = 100; // corner delay: 10 corner words
        c.m_PenTiming[0].value[8] = 0;   // no post-corner run
    }
    const double x[3] = {0, 2, 2}, y[3] = {0, 0, 2};
};

TEST_F(VectorTest, ARightAngleDwellsTenWordsAtTheCorner) {
    ASSERT_EQ(MarkCommand_Vector(3, x, y), 1);
    // The polyline opens with the delay word and a null word. It then writes 0x70 at the start,
    // 0x74 for each middle entry and 0x7C at the last point, followed by one more 0x74 word at the
    // end point.
    V expected{{0x38000001, 0}, kNull, at(0x70000000, 0, 0), at(0x74000000, 1, 0)};
    for (int i = 0; i < 10; ++i)
        expected.push_back(at(0x74000000, 2, 0));
    expected.insert(expected.end(), {at(0x74000000, 2, 1), at(0x7C000000, 2, 2), at(0x74000000, 2, 2)});
    EXPECT_EQ(written(), expected);
    // Mark steps 2 + 1, 10 corner words, the lead-out entry, then mark step + laser-off time.
    EXPECT_EQ(control().m_dListTime, 1 + 500 * 3 + 10 * 10 + 500 + 500 + 200);
}

TEST_F(VectorTest, CornerFactorsShapeTheCornerRun) {
    auto &c = control();
    auto cornerWords = [&] {
        // Counts the middle words at the corner point; these are the dwell words.
        const auto w = written();
        return std::count_if(w.begin(), w.end(),
                             [](const Cmd &k) { return k.w1 == 0x74000000 + kZ && k.w2 == pos(2, 0); });
    };
    struct Case {
        int mode, factorMode;
        std::vector<double> angles, factors;
        long words;
    };
    // The corner is 90 degrees (1.5708 rad); 100 us of corner delay times the factor, one word per 10 us.
    const Case cases[] = {
        {0, 1, {}, {}, 10},                                    // 1 + cos(90 degrees)
        {0, 2, {}, {}, 10},                                    // no table: factor 1
        {0, 2, {1.0, 1.0, 2.0}, {0.5, 0.7, 0.9}, 8},           // 0.7 + 0.5708 * 0.2 = 0.814
        {0, 2, {0.5, 1.0, 1.0}, {0.5, 0.3, 0.8}, 8},           // past the last entry: its factor
        {0, 2, {0.5, 2.0, 3.0}, {0.1, 0.2, 0.6}, 2},           // below entry 1: entry 1's factor
        {0, 2, {0.5, 1.0, 1.0, 3.0}, {0.1, 0.2, 0.4, 0.6}, 4}, // 0.4 + 0.5708 * 0.1 = 0.457
        {0, 2, {1.0}, {0.35}, 3},                              // one entry
        {7, 0, {}, {}, 10},                                    // an unknown corner mode dwells
    };
    // Each word covers 10 us of the 100 us corner delay times the factor, truncated: 0.814 gives
    // 8, 0.457 gives 4, 0.35 gives 3, and the factor 0.2 of entry 1 gives 2.
    for (const auto &k : cases) {
        forget();
        SetPolygonOptimize(k.mode, k.factorMode, static_cast<int>(k.angles.size()), k.angles.data(),
                           k.factors.data());
        // Resets the position so that every case starts at the origin and writes the same lead-in.
        c.m_ptCurrent = {};
        ASSERT_EQ(MarkCommand_Vector(3, x, y), 1);
        EXPECT_EQ(cornerWords(), k.words) << k.mode << " " << k.factorMode << " " << k.angles.size();
    }
}

TEST_F(VectorTest, AStraightCornerOfALoopModeDwellsAtTheCornerPoint) {
    auto &c = control();
    SetPolygonOptimize(1, 0, 0, nullptr, nullptr);
    // 178 degrees at (2, 0): no loop is defined; every corner word stays at the corner point.
    const double xs[] = {0, 2, 4}, ys[] = {0, 0, 0.07};
    // The path bends about 2 degrees at (2, 0), yet all 10 dwell words stay at the corner point.
    ASSERT_EQ(MarkCommand_Vector(3, xs, ys), 1);
    const auto w = written();
    const auto corner = std::count_if(w.begin(), w.end(), [](const Cmd &k) { return k.w2 == pos(2, 0); });
    EXPECT_EQ(corner, 10);
    (void)c;
}

TEST_F(VectorTest, ASegmentOverTheStepLimitFailsThePolyline) {
    control().m_dMarkStep = 1e-6; // 2 mm would take 2,000,000 steps
    // The polyline returns -1 as a whole, not just the one segment.
    EXPECT_EQ(MarkCommand_Vector(3, x, y), -1);
}

TEST_F(VectorTest, ACornerDwellOverTheStepLimitFailsThePolyline) {
    // 100 us x 1e300: the dwell is refused, not grown into a point buffer of 2^31 entries.
    const double angle = 1.0, factor = 1e300;
    SetPolygonOptimize(0, 2, 1, &angle, &factor);
    EXPECT_EQ(MarkCommand_Vector(3, x, y), -1);
    // The refused dwell does not enlarge the point buffer past 800,000 entries.
    EXPECT_LE(control().m_nPointBufferSize, 8 * 100000);
    // 100 us x 10,000 = 100,000 corner words, one stream pass: still written.
    const double most = 1e4;
    SetPolygonOptimize(0, 2, 1, &angle, &most);
    ReadyMark();
    EXPECT_EQ(MarkCommand_Vector(3, x, y), 1);
}

TEST_F(VectorTest, FillLinesHaveNoCornersButSuperVectorsDo) {
    SetIsFillObject(1);
    ASSERT_EQ(MarkCommand_Vector(3, x, y), 1);
    // As a fill line the polyline gets no dwell words: 7 words in all.
    EXPECT_EQ(written().size(), 2u + 2 + 1 + 2);
    forget();
    control().m_ptCurrent = {};
    ASSERT_EQ(Super_MarkCommand_Vector(3, 1, x, y), 1);
    const auto w = written();
    ASSERT_EQ(w.size(), 1u + 2 + 10 + 2);
    // Type 1 starts its words with 0x70 at the first point, right after a single opening word.
    EXPECT_EQ(w[1], at(0x70000000, 0, 0));
    EXPECT_EQ(w.back(), at(0x78000000, 2, 2)) << "types other than 2 end with one corner-end word";
}

TEST_F(VectorTest, ANegativeTypeIsOneOfTheOtherTypes) {
    // Not the polyline of type 3: from the current position, without a jump, ended by one word.
    ASSERT_EQ(Super_MarkCommand_Vector(3, 0, x, y), 1);
    const auto typeZero = written();
    forget();
    control().m_ptCurrent = {};
    ASSERT_EQ(Super_MarkCommand_Vector(3, -1, x, y), 1);
    // Type -1 writes exactly what type 0 writes.
    EXPECT_EQ(written(), typeZero);
}

TEST_F(VectorTest, CountsBelowTwo) {
    // A count of 0 or less returns 1 and writes nothing.
    EXPECT_EQ(MarkCommand_Vector(0, x, y), 1);
    EXPECT_EQ(MarkCommand_Vector(-3, x, y), 1);
    EXPECT_TRUE(written().empty());
    const double px[] = {1}, py[] = {0};
    control().m_dJumpStep = 10;
    ASSERT_EQ(MarkCommand_Vector(1, px, py), 1);
    // One point becomes a single pulse word (count 1 in bits 16..23) at that point.
    EXPECT_EQ(written().back(), at(0x20010000, 1, 0)) << "a single point of one pulse";
}

TEST_F(ListTest, ADryRunCostsWhatTheStoredJobCounts) {
    auto job = [] {
        const double x[] = {0, 3, 3, 0}, y[] = {0, 0, 2, 2};
        const int v[] = {10, 20, 30};
        // The job mixes a pen change, a jump, a point, a polyline, a bitmap, a refused pulse
        // width, a null word and an end, so the estimate has to cover each kind of writer.
        EXPECT_EQ(ChangePensCommand(1), 1);
        EXPECT_TRUE(JumpCommand(1, 1));
        EXPECT_EQ(MarkCommand_Point(2, 2, 0, 300), 1);
        EXPECT_EQ(MarkCommand_Vector(4, x, y), 1);
        EXPECT_EQ(MarkCommand_Bitmap(3, x, y, v), 1);
        EXPECT_EQ(ChangePensCommand(0), 1);
        EXPECT_EQ(SetPulseWidth(0, 1, 1), -1);
        EXPECT_EQ(NullCommand(), 1);
        EXPECT_EQ(EndCommand(), 1);
    };
    job();
    const double stored = control().m_dListTime;
    const auto produced = GetProducedData();
    EXPECT_GT(produced, 0);
    ASSERT_TRUE(ReadyMark());
    // Resetting the position makes the dry run start from where the stored run started, so it
    // produces the same moves.
    control().m_ptCurrent = {};
    BeginTimeEstimate();
    job();
    EXPECT_DOUBLE_EQ(EndTimeEstimate(), stored);
    EXPECT_EQ(GetProducedData(), 0) << "nothing stored in a dry run";
    // A second EndTimeEstimate, with no BeginTimeEstimate before it, still returns the same list
    // time.
    EXPECT_DOUBLE_EQ(EndTimeEstimate(), stored) << "without a start it gives the list time all the same";
}

TEST_F(ListTest, AfterAStopEveryWriterFails) {
    ASSERT_TRUE(StopCalcData());
    const double x[] = {0, 1}, y[] = {0, 0};
    const int v[] = {1, 1};
    // JumpCommand reports failure as false and MarkCommand_BitmapDot as 0; every other writer
    // returns -1.
    EXPECT_FALSE(JumpCommand(5, 5));
    EXPECT_EQ(JumpCommand_3D(5, 5, 0), -1);
    EXPECT_EQ(MarkCommand_Point(0, 0, 0, 1), -1);
    EXPECT_EQ(MarkCommand_Vector(2, x, y), -1);
    EXPECT_EQ(MarkCommand_Bitmap(2, x, y, v), -1);
    EXPECT_EQ(MarkCommand_BitmapDot(), 0);
    EXPECT_EQ(DelayCommand(5), -1);
    EXPECT_EQ(ChangePensCommand(1), -1);
    EXPECT_EQ(EndCommand(), -1);
    EXPECT_EQ(OutputCommand(1, 0, 0, 0), -1);
}

} // namespace
} // namespace korvane::test
