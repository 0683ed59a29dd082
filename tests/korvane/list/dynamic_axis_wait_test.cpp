// The dynamic-axis step waits in delay words until the moving work brings a point into the field.
#include "../support/board_fixture.h"

namespace korvane::test {
namespace {

class DynamicAxisWait : public BoardTest {};

TEST_F(DynamicAxisWait, WaitedTimeMovesTheWorkIntoTheField) {
    openBoard();
    auto &c = control();
    ASSERT_EQ(c.SetSystemParameters(110, 110, false, false, false, 0), 1);
    ASSERT_EQ(c.SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    c.m_nDynamicAxisMode = 1;
    c.m_nDynamicAxisDirection = 0;
    c.m_dDynamicAxisSpeed = 1000;    // mm/s: 1 mm per millisecond waited
    c.m_PenTiming[0].value[0] = 400; // jump step time, us
    c.FillPointBuffer(-57, 3, 0);
    const std::int64_t before = c.m_nProducedBytes.load();
    c.CorrectPointBuffer(1, false, 0, 0);
    // Each wait is 400 us (one entry left), so 0.4 mm: five waits bring -57 to -55.
    const tagCorrectPoint &e = c.PointEntry(0);
    EXPECT_NEAR(e.x, -55, 1e-9);
    EXPECT_EQ(e.y, 3);
    EXPECT_EQ(c.m_nProducedBytes.load() - before, 5 * 8); // five delay commands of two words
    EXPECT_DOUBLE_EQ(c.m_dDynamicAxisTime, 5 * 400 + 400);
}

TEST_F(DynamicAxisWait, AStopEndsTheWait) {
    openBoard();
    auto &c = control();
    ASSERT_EQ(c.SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    c.m_nDynamicAxisMode = 1;
    c.m_dDynamicAxisSpeed = 0.001; // far too slow to ever arrive in this test
    c.m_PenTiming[0].value[0] = 10;
    c.FillPointBuffer(-500, 0, 0);
    ASSERT_TRUE(c.StopCalcData());
    c.CorrectPointBuffer(1, false, 0, 0);
    EXPECT_EQ(c.PointEntry(0).x, -500);
}

} // namespace
} // namespace korvane::test
