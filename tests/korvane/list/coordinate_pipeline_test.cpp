// The coordinate pipeline on a board-control object without a board: galvo conversion, axis
// transform, subdivision, the mode passes before conversion and the Z computation.
#include "korvane/board/dax_usb_control.h"
#include "korvane64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Each test builds its own control object in SetUp, so a protocol, field size, scan angle or
// correction table set by one test never reaches another.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        c = std::make_unique<CDax_USBControl>();
        // The engine's scales start at 0: a host sets its correction before marking.
        c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    }

    /// Galvo X, Y (board orientation) of one point through the whole pipeline.
    CDax_USBControl::GalvoXY galvo(double x, double y) {
        // Puts the point into entry 0 of the point buffer, where the axis transform (swap, then
        // mirror) is applied on the way in.
        c->FillPointBuffer(x, y, 0);
        // Corrects the one entry just filled; the corrected millimetres are left in cx and cy of
        // entry 0, which the conversion below reads.
        c->CorrectPointBuffer(1, false, 1, 0);
        tagCorrectPoint &e = c->PointEntry(0);
        return c->ToGalvoCoordinates(e.cx, e.cy);
    }

    std::unique_ptr<CDax_USBControl> c;
};

TEST_F(Pipeline, GalvoConversionRoundsHalfAwayFromZeroAndClamps) {
    struct Case {
        int protocol;
        double mm;
        std::int32_t value; // before the board orientation
    };
    // Half a galvo unit in millimetres for protocol 1 on a 110 mm field, about 0.00084 mm; the two
    // cases at plus and minus this value sit exactly on the rounding boundary.
    const double halfUnit16 = 0.5 / (65535.0 / 110);
    // Worked values: protocol 1 at 0.01 mm is 0.01 * 65535 / 110 = 5.96 units, which rounds to 6,
    // so 0x7FFF + 6 = 0x8005; protocol 4 at 0.01 mm is 95.3 units, so 0x7FFFF + 0x5F = 0x8005E; 55
    // mm is 32767.5 units, rounded away from zero to 32768, giving 0xFFFF; -55 mm gives -1, which
    // is clamped to 1.
    const Case cases[] = {
        {1, 0.0, 0x7FFF},         {1, 55.0, 0xFFFF},       {1, 0.01, 0x8005},  {1, -0.01, 0x7FF9},
        {1, -halfUnit16, 0x7FFE}, {1, halfUnit16, 0x8000}, {1, -55.0, 1},      {1, 200.0, 0xFFFF},
        {1, -200.0, 1},           {4, 0.0, 0x7FFFF},       {4, 0.01, 0x8005E}, {4, 55.0, 0xFFFFF},
        {3, 0.01, 0x8005},        {2, 0.01, 0x8005},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << k.protocol << " at " << k.mm << " mm");
        c->SetGalvaProtocol(k.protocol);
        ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
        // Full scale is 20 bits for protocol 4 and 16 bits for the other protocols.
        const std::int32_t max = k.protocol == 4 ? 0xFFFFF : 0xFFFF;
        const auto g = galvo(k.mm, k.mm);
        // Board orientation turns the value around its full scale and keeps it at 1 or above:
        // 0x7FFF becomes 0x8000, and 0xFFFF becomes 0, which is then raised to 1.
        const std::int32_t board = std::max(max - k.value, 1);
        EXPECT_EQ(g.x, board);
        EXPECT_EQ(g.y, board);
        if (k.protocol == 4) {
            // With 20-bit values, word2 holds the top 16 bits of X in its high half and the top 16
            // bits of Y in its low half, and word3 holds the low 4 bits of each, X at bit 8 and Y
            // at bit 0.
            EXPECT_EQ(g.word2, (std::uint32_t(board) >> 4) << 16 | (std::uint32_t(board) >> 4));
            EXPECT_EQ(g.word3, (std::uint32_t(board) & 0xF) << 8 | (std::uint32_t(board) & 0xF));
        } else {
            // With 16-bit protocols, word2 holds X in its high half and Y in its low half, and
            // word3 stays 0.
            EXPECT_EQ(g.word2, std::uint32_t(board) << 16 | std::uint32_t(board));
            EXPECT_EQ(g.word3, 0u);
        }
    }
}

TEST_F(Pipeline, FieldScaleFollowsTheProtocolAtSetSystemParameters) {
    // Before the first SetSystemParameters the scale uses 65536 units per field, not the 65535
    // that the call sets.
    EXPECT_DOUBLE_EQ(c->m_dBitsPerMmX, 65536.0 / 110);
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dBitsPerMmX, 65535.0 / 110);
    EXPECT_EQ(c->m_dMmPerBitY, 110 / 65535.0);
    // Half the diagonal of the 110 by 110 field, about 77.78 mm.
    EXPECT_EQ(c->m_dHalfDiagonal, std::sqrt(110.0 * 110 + 110.0 * 110) * 0.5);
    c->SetGalvaProtocol(4);
    EXPECT_EQ(c->m_dBitsPerMmX, 65535.0 / 110); // only the next SetSystemParameters rescales
    // Protocol 4 has a full scale of 0xFFFFF = 1048575, and each axis is divided by its own field
    // size, X 110 and Y 220.
    ASSERT_EQ(c->SetSystemParameters(110, 220, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dBitsPerMmX, 1048575.0 / 110);
    EXPECT_EQ(c->m_dBitsPerMmY, 1048575.0 / 220);
}

TEST_F(Pipeline, UnusableFieldSizesAreRefusedAndChangeNothing) {
    // This accepted call sets every value that the checks below expect to find unchanged: field
    // 100 by 80, swap on, mirror X off, start mode 1.
    ASSERT_EQ(c->SetSystemParameters(100, 80, true, false, false, 1), 1);
    const double bits = c->m_dBitsPerMmX;
    // 1e300: half of it is no float, the scanner position's type; 1e-310: galvo units per mm beyond
    // the doubles.
    for (double bad : {0.0, -10.0, std::nan(""), double(INFINITY), 1e300, 1e-310}) {
        // The flags in these calls differ from the accepted ones, so if a refused call applied any
        // of them, the checks on swap and mirror would show it.
        EXPECT_EQ(c->SetSystemParameters(bad, 100, false, true, true, 0), -1);
        EXPECT_EQ(c->SetSystemParameters(100, bad, false, true, true, 0), -1);
    }
    EXPECT_EQ(c->m_dFieldSizeX, 100);
    EXPECT_EQ(c->m_dFieldSizeY, 80);
    EXPECT_EQ(c->m_dBitsPerMmX, bits);
    EXPECT_EQ(c->m_bSwapXY, 1);
    EXPECT_EQ(c->m_bMirrorX, 0);
    EXPECT_EQ(c->m_nStartMode, 1);
    // The correction manager's X norm stays at 20 divided by the accepted field width.
    EXPECT_EQ(c->m_CorrectManager.m_dNormX, 20.0 / 100);
}

TEST_F(Pipeline, AxisTransformSwapsThenMirrors) {
    // The third argument turns swap on and the fourth turns mirror X on.
    ASSERT_EQ(c->SetSystemParameters(110, 110, true, true, false, 0), 1);
    c->FillPointBuffer(1, 2, 3);
    const tagCorrectPoint &e = c->PointEntry(0);
    // (1, 2) swapped is (2, 1), and mirroring X gives (-2, 1); Z is carried through untouched.
    EXPECT_EQ(e.x, -2);
    EXPECT_EQ(e.y, 1);
    EXPECT_EQ(e.z, 3);
    // Before CorrectPointBuffer runs, the corrected coordinates are copies of the transformed
    // ones.
    EXPECT_EQ(e.cx, -2);
    EXPECT_EQ(e.cy, 1);
}

TEST_F(Pipeline, SubdivisionCountsSteps) {
    struct Case {
        tagPoint3D start, end;
        bool mark, includeStart, includeEnd, single;
        int count;
    };
    // Entries are floor(length / step) + 1 when both ends are kept; 0.6 / 0.2 comes out just under
    // 3 in doubles, so it truncates to 2 and gives 3 entries, and each end left out removes one.
    const Case cases[] = {
        {{0, 0, 0}, {1.0, 0, 0}, false, true, true, false, 6}, // jump step 0.2: start, 4 inner, end
        {{0, 0, 0}, {0.6, 0, 0}, false, true, true, false, 3}, // 0.6 / 0.2 truncates to 2
        {{0, 0, 0}, {1.0, 0, 0}, false, false, true, false, 5},
        {{0, 0, 0}, {1.0, 0, 0}, false, false, false, false, 4},
        {{0, 0, 0}, {0.00005, 0, 0}, false, true, true, false, 1},   // equal within 1e-4
        {{0, 0, 0}, {0.00005, 0, 0}, false, false, false, false, 1}, // also when the start is left out
        {{0, 0, 0}, {5, 5, 0}, true, true, true, true, 1},           // single mode
        {{0, 0, 0}, {0, 0.1, 0}, true, true, true, false, 6},        // mark step 0.02
    };
    for (const Case &k : cases) {
        int count = -1;
        ASSERT_EQ(c->SubdivideSegment(k.start, k.end, k.mark, k.includeStart, k.includeEnd, k.single, count),
                  1);
        EXPECT_EQ(count, k.count) << k.end.x << " " << k.end.y;
    }
    int count = 0;
    ASSERT_EQ(c->SubdivideSegment({0, 0, 0}, {1.0, 0, 0}, false, true, true, false, count), 1);
    // The six entries are evenly spaced at the 0.2 mm jump step, from the start at 0 to the end at
    // 1.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(c->PointEntry(i).x, 0.2 * i, 1e-12);
}

TEST_F(Pipeline, SegmentsOverTheStepLimitAreRefusedAndTheLimitFits) {
    // 100.25 mm at 0.001 mm per step is 100,250 steps; the call returns 0 and does not touch
    // count.
    c->m_dJumpStep = 0.001;
    int count = -7;
    EXPECT_EQ(c->SubdivideSegment({0, 0, 0}, {100.25, 0, 0}, false, true, true, false, count), 0);
    EXPECT_EQ(count, -7);
    // 100,000 steps with both ends: one entry more than the first allocation holds.
    c->m_dJumpStep = 0.5;
    ASSERT_EQ(c->SubdivideSegment({0, 0, 0}, {50000, 0, 0}, false, true, true, false, count), 1);
    EXPECT_EQ(count, 100001);
    EXPECT_GE(c->m_nPointBufferSize, 100001);
    // The last entry is exactly the end point, so rounding in the step sum does not move it.
    EXPECT_EQ(c->PointEntry(100000).x, 50000);
    EXPECT_EQ(c->PointEntry(99999).x, 0.5 * 99999);
}

TEST_F(Pipeline, ModeZeroAppliesScaleAndLeavesUnitScaleAlone) {
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    // A scale of 1.000005 counts as 1, so both coordinates come back exactly as given.
    ASSERT_EQ(c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1.000005, 1, 1, 1), 1);
    double x = 0, y = 0;
    c->TransformPosition(10, -20, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, -20);
    // Scales 1.5 and 0.5 multiply X and Y: 10 becomes 15 and -20 becomes -10.
    ASSERT_EQ(c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1.5, 0.5, 1, 1), 1);
    c->TransformPosition(10, -20, &x, &y);
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, -10);
}

TEST_F(Pipeline, FThetaPassAndItsZeroAngle) {
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    c->SetScanAngle(1, 20);
    // The stored angle is slightly below 20 degrees in radians because it is converted with pi as
    // 3.1415926, the value this test also uses.
    EXPECT_NEAR(c->m_dScanAngle, 0.3490658444, 5e-11);
    EXPECT_LT(c->m_dScanAngle, 20 * M_PI / 180);
    ASSERT_EQ(c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    double x = 0, y = 0;
    // The correction parameters are set again after SetScanAngle, and only then is
    // TransformPosition called; the zero-angle case below follows the same order.
    c->TransformPosition(30, 0, &x, &y);
    const double angle = 20 * 3.1415926 / 180;
    const double dist = 0.5 * 110 / std::tan(angle);
    // f-theta: the lens distance is half the field over tan(angle), about 151.1 mm, and the output
    // is half the field over the angle times atan(x / distance), so 30 mm maps to about 30.88 mm
    // while Y stays 0.
    EXPECT_EQ(x, 0.5 * 110 / angle * std::atan(30 / dist));
    EXPECT_EQ(y, 0);
    // A scan angle of 0 makes the pass the identity instead of dividing zero by zero.
    c->SetScanAngle(1, 0);
    ASSERT_EQ(c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    c->TransformPosition(30, -7, &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, -7);
}

TEST_F(Pipeline, ModeTwoLooksUpTheTableInGalvoUnitsAndFeedsZTheCorrectedPoint) {
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    auto table = std::make_unique<tagCorrectTableEntry[]>(korvane::correction::kTableEntries);
    for (int i = 0; i < korvane::correction::kTableEntries; ++i)
        table[i] = {15, -4, 0};
    c->InstallCorrectTable(std::move(table));
    // A null table with mode 2 keeps the table installed just above and switches the correction
    // mode to 2.
    ASSERT_EQ(c->SetCorrectParameters_2(nullptr, 1, 1, 1, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(c->m_nCorrectMode, 2);
    c->FillPointBuffer(0.01, 0.01, 0);
    c->CorrectPointBuffer(1, false, 1, 0);
    tagCorrectPoint &e = c->PointEntry(0);
    const auto g = c->ToGalvoCoordinates(e.cx, e.cy);
    // 0.01 mm is 6 units from the centre (0x8005); the table moves X to 0x8005 + 15 and Y to
    // 0x8005 - 4 before the board orientation is applied.
    EXPECT_EQ(g.x, 0xFFFF - (0x8005 + 15));
    EXPECT_EQ(g.y, 0xFFFF - (0x8005 - 4));
    // The conversion writes the corrected point back in millimetres: X is 6 + 15 = 21 units and Y
    // is 6 - 4 = 2 units from the centre.
    EXPECT_EQ(e.cx, 21 * c->m_dMmPerBitX);
    EXPECT_EQ(e.cy, 2 * c->m_dMmPerBitY);
    // No table lookup during a time estimate.
    c->m_bTimeEstimate = 1;
    double x = 0.01, y = 0.01;
    // During a time estimate the conversion leaves its arguments unchanged and gives the
    // uncorrected 0x8005.
    EXPECT_EQ(c->ToGalvoCoordinates(x, y).x, 0xFFFF - 0x8005);
    EXPECT_EQ(x, 0.01);
}

TEST_F(Pipeline, GalvoWordsCarryZInWordOneAndThree) {
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    c->FillPointBuffer(0, 0, 0);
    c->CorrectPointBuffer(1, false, 1, 0);
    auto w = c->GalvoWords(0, false);
    // With the Z formula off, Z sits at the centre 0x7FFF, and X and Y at 0 mm are 0x8000 after
    // board orientation.
    EXPECT_EQ(w.zOperand, 0x7FFFu);
    EXPECT_EQ(w.word2, 0x80008000u);
    EXPECT_EQ(w.word3, 0u);
    c->SetGalvaProtocol(4);
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    w = c->GalvoWords(0, false);
    // Protocol 4: the operand carries Z's top 16 bits, X and Y are 0x80000 whose top 16 bits are
    // 0x8000, and word3 puts Z's low nibble 0xF at bit 16 beside the zero low nibbles of X and Y.
    EXPECT_EQ(w.zOperand, 0x7FFFFu >> 4);
    EXPECT_EQ(w.word2, 0x80008000u);
    EXPECT_EQ(w.word3, 0xF0000u);
}

} // namespace
