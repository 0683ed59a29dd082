// Field and scanner settings, the Z table and its scanner file, the Z computation, and the point
// buffer under energy step factors and the dynamic axis.
#include "korvane/board/connection.h"
#include "korvane64.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

class Field : public ::testing::Test {
protected:
    void SetUp() override {
        c = std::make_unique<CDax_USBControl>();
        c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    }
    void TearDown() override {
        if (!m_file.empty()) std::filesystem::remove(m_file);
    }

    /// A scanner Z-data file: header base, then records of (type, entries); `count` may lie.
    struct Record {
        std::int32_t type, count;
        std::vector<tagZData> entries;
    };
    const char *scannerFile(double base, const std::vector<Record> &records, std::size_t cut = 0) {
        std::string bytes;
        const auto i32 = [&](std::int32_t v) {
            for (int k = 0; k < 4; ++k)
                bytes += static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * k) & 0xFF);
        };
        const auto f64 = [&](double v) {
            const auto u = std::bit_cast<std::uint64_t>(v);
            for (int k = 0; k < 8; ++k)
                bytes += static_cast<char>(u >> (8 * k) & 0xFF);
        };
        i32(7);
        f64(base);
        for (const Record &r : records) {
            i32(r.type);
            i32(r.count);
            for (const tagZData &e : r.entries) {
                f64(e.fieldSize);
                f64(e.z);
            }
        }
        bytes.resize(bytes.size() - cut);
        if (m_file.empty()) { // one file a test, written again by each call
            std::string pattern = (std::filesystem::temp_directory_path() / "korvane-zfile-XXXXXX").string();
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0) return "";
            ::close(fd);
            m_file = pattern;
        }
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << bytes;
        return m_file.c_str();
    }

    /// Z of one entry with input (x, y, z) and corrected (cx, cy).
    std::int32_t z(double x, double y, double cx, double cy, double zin = 0, bool is3D = false) {
        c->PointEntry(0) = {x, y, zin, cx, cy, zin};
        return c->ToGalvoZ(0, is3D);
    }

    std::unique_ptr<CDax_USBControl> c;
    std::string m_file;
};

TEST_F(Field, BuiltInZTableGivesTheZScale) {
    c->m_bZFormula = 1;
    ASSERT_EQ(c->SetSystemParameters(200, 200, false, false, false, 0), 1);
    EXPECT_EQ(c->m_ZData.size(), 17u);
    EXPECT_EQ(c->m_dZTableBase, 9.0);
    EXPECT_NEAR(c->m_dZScale, 3.936111, 5e-7);
    EXPECT_EQ(c->m_dZScale, 10.9 * 65000 / (200.0 * 200 * 0.5 * 9.0));
    ASSERT_EQ(c->SetSystemParameters(199.6, 199.6, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dZScale, 10.9 * 65000 / (200.0 * 200 * 0.5 * 9.0));
    ASSERT_EQ(c->SetSystemParameters(1300, 1300, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dZScale, 1.5 * 65000 / (1200.0 * 1200 * 0.5 * 9.0));
    c->SetGalvaProtocol(4);
    ASSERT_EQ(c->SetSystemParameters(250, 250, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dZScale, 10.4 * 1048040 / (250.0 * 250 * 0.5 * 9.0));

    c->m_bZFormula = 0;
    ASSERT_EQ(c->SetSystemParameters(200, 200, false, false, false, 0), 1);
    EXPECT_EQ(c->m_dZScale, 1.0);
    EXPECT_EQ(c->m_ZData.size(), 17u);
}

TEST_F(Field, ScannerFileReplacesTheZTableOfItsType) {
    ASSERT_EQ(c->SetSystemParameters(300, 300, false, false, false, 0), 1);
    const char *path =
        scannerFile(8.0, {{1, 2, {{200, 10}, {400, 5}}}, {2, 1, {{300, 7}}}, {1, 1, {{310, 6}}}});
    // Before any table the base is 0: the file's own value stands in.
    ASSERT_EQ(c->SetScannerType(1, path), 1);
    ASSERT_EQ(c->m_ZData.size(), 1u); // the later record of type 1 replaced the first
    EXPECT_EQ(c->m_ZData[0].fieldSize, 310);
    EXPECT_EQ(c->m_dZTableBase, 8.0);
    EXPECT_EQ(c->m_dZScale, 6 * 65000 / (310.0 * 310 * 0.5 * 8.0));
    // No record of type 3: nothing changes, still 1.
    const double scale = c->m_dZScale;
    EXPECT_EQ(c->SetScannerType(3, path), 1);
    EXPECT_EQ(c->m_dZScale, scale);
    EXPECT_EQ(c->m_ZData.size(), 1u);
    ASSERT_EQ(c->SetScannerType(2, path), 1);
    EXPECT_EQ(c->m_dZScale, 7 * 65000 / (300.0 * 300 * 0.5 * 8.0));

    EXPECT_EQ(c->SetScannerType(-1, path), -1);
    EXPECT_EQ(c->SetScannerType(1, nullptr), -1);
    EXPECT_EQ(c->SetScannerType(1, "/nonexistent/korvane-z.bin"), -1);
    EXPECT_EQ(c->m_dZScale, 7 * 65000 / (300.0 * 300 * 0.5 * 8.0));
}

TEST_F(Field, ScannerFileEdgeRecords) {
    ASSERT_EQ(c->SetSystemParameters(300, 300, false, false, false, 0), 1);
    // An empty record of the wanted type empties the table; the Z scale is then 1.
    ASSERT_EQ(c->SetScannerType(4, scannerFile(0.0, {{4, 1, {{300, 2}}}})), 1);
    EXPECT_EQ(c->m_dZTableBase, 9.0); // no usable base in the file
    ASSERT_EQ(c->SetScannerType(5, scannerFile(0.0, {{5, 0, {}}})), 1);
    EXPECT_TRUE(c->m_ZData.empty());
    EXPECT_EQ(c->m_dZScale, 1.0);
    // A record cut by the end of the file keeps its whole entries.
    ASSERT_EQ(c->SetScannerType(6, scannerFile(9.0, {{6, 3, {{100, 3}, {300, 4}, {500, 5}}}}, 20)), 1);
    ASSERT_EQ(c->m_ZData.size(), 1u);
    EXPECT_EQ(c->m_ZData[0].z, 3);
    // A negative count ends the reading before later records.
    ASSERT_EQ(c->SetScannerType(8, scannerFile(9.0, {{7, -1, {}}, {8, 1, {{300, 9}}}})), 1);
    EXPECT_EQ(c->m_ZData[0].z, 3);
    // Entries without a positive field size are passed over when the scale is chosen.
    ASSERT_EQ(c->SetScannerType(9, scannerFile(9.0, {{9, 3, {{0, 50}, {-5, 50}, {250, 4}}}})), 1);
    EXPECT_EQ(c->m_dZScale, 4 * 65000 / (250.0 * 250 * 0.5 * 9.0));
    ASSERT_EQ(c->SetScannerType(9, scannerFile(9.0, {{9, 1, {{0, 50}}}})), 1);
    EXPECT_EQ(c->m_dZScale, 1.0);
    // An entry of the wanted type that is not a number, or too large for a Z scale, refuses the file.
    ASSERT_EQ(c->SetScannerType(1, scannerFile(9.0, {{1, 1, {{200, 10}}}})), 1);
    const double scale = c->m_dZScale;
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    for (const tagZData bad :
         {tagZData{200, nan}, tagZData{200, inf}, tagZData{200, 1e308}, tagZData{inf, 1e308},
          tagZData{nan, 5}, tagZData{1e300, 5}, tagZData{1e-200, 5}}) {
        SCOPED_TRACE(std::to_string(bad.fieldSize) + ", " + std::to_string(bad.z));
        EXPECT_EQ(c->SetScannerType(1, scannerFile(0.0, {{1, 1, {bad}}})), -1);
        ASSERT_EQ(c->m_ZData.size(), 1u);
        EXPECT_EQ(c->m_ZData[0].z, 10);
        EXPECT_EQ(c->m_dZScale, scale);
        // Other types' entries are not read as numbers.
        EXPECT_EQ(c->SetScannerType(2, scannerFile(0.0, {{1, 1, {bad}}})), 1);
    }
}

TEST_F(Field, ZFromTheFieldFormula) {
    c->m_bZFormula = 1;
    ASSERT_EQ(c->SetSystemParameters(200, 200, false, false, false, 0), 1);
    const double k = 10.9 * 65000 / (200.0 * 200 * 0.5 * 9.0);
    EXPECT_EQ(z(10, 0, 10, 0), 9393); // 393.61 + 9000
    EXPECT_EQ(z(0, 0, 0, 0), 9000);
    c->SetCornerRatio(0.5);
    EXPECT_EQ(z(120, 0, 1, 0), std::int32_t(k + k * 0.5 * (1.44 - 1) + 9000)); // outside the ellipse: 9004
    EXPECT_EQ(z(120, 0, 1, 0), 9004);
    c->m_dZOffset = 8.5; // a tenth of the Z travel
    EXPECT_EQ(z(0, 0, 0, 0), 9000 + 6553);
    c->m_dZOffset = 0;
    c->m_bDefocus = 1;
    c->m_dZShift = 100.7;
    EXPECT_EQ(z(0, 0, 0, 0), 9100);
    c->m_bDefocus = 0;
    c->SetZBasePos(-50000);
    EXPECT_EQ(z(0, 0, 0, 0), 1);
    c->SetZBasePos(70000);
    EXPECT_EQ(z(0, 0, 0, 0), 0xFFFF);
    c->m_nDynamicAxisCorrect = 1;
    EXPECT_EQ(z(0, 0, 0, 0, 1234.9), 1234);
    // Without the formula Z stays at the centre, whatever the offsets.
    c->m_bZFormula = 0;
    c->m_dZOffset = 20;
    EXPECT_EQ(z(50, 50, 50, 50), 0x7FFF);
    c->SetGalvaProtocol(4);
    EXPECT_EQ(z(50, 50, 50, 50), 0x7FFFF);
}

TEST_F(Field, ZParameterTableAndItsEnds) {
    const double values[] = {0, 0.01, 0.02, 0.03, 0.04};
    EXPECT_EQ(c->Set3DZParameters(values, 1, 10), -1);
    EXPECT_EQ(c->Set3DZParameters(values, -3, 10), -1);
    EXPECT_EQ(c->m_nZParamCount, 0);
    EXPECT_EQ(c->Set3DZParameters(nullptr, 5, 10), -1);
    EXPECT_EQ(c->Set3DZParameters(nullptr, 0, 10), 1);
    EXPECT_EQ(c->m_nZParamCount, 0);
    ASSERT_EQ(c->Set3DZParameters(values, 5, 10), 1);
    EXPECT_EQ(c->m_pZParamPos, (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    ASSERT_EQ(c->SetPlaneCorrectMode(1), 1);
    EXPECT_EQ(c->m_pZParamPos, (std::vector<double>{-5, -2.5, 0, 2.5, 5}));
    EXPECT_EQ(z(0, 0, 0, 0, -1), std::int32_t(9000 + 65535 * (0.02 + 1 * 0.01 / 2.5))); // 10572
    EXPECT_EQ(z(0, 0, 0, 0, -1), 10572);
    // Past the last position the last segment goes on.
    EXPECT_EQ(z(0, 0, 0, 0, -7.5), std::int32_t(9000 + 65535 * (0.03 + 5 * 0.01 / 2.5)));
    EXPECT_EQ(z(0, 0, 0, 0, 10), std::int32_t(9000 + 65535 * (0 + -5 * 0.01 / 2.5)));
}

TEST_F(Field, AdjustEnergyRampEndsItself) {
    c->m_nAdjustEnergyMode = 1;
    c->m_dAdjustEnergyTime = 100;
    c->m_dAdjustEnergyElapsed = 25;
    c->m_dZShift = 8.5;
    EXPECT_EQ(z(0, 0, 0, 0), 0x7FFF + 4915);
    c->m_dAdjustEnergyElapsed = 100;
    EXPECT_EQ(z(0, 0, 0, 0), 0x7FFF);
    EXPECT_EQ(c->m_nAdjustEnergyMode, 0);
}

TEST_F(Field, ThreeDScalingByDepth) {
    ASSERT_EQ(c->SetSystemParameters(100, 100, false, false, false, 0), 1);
    const double values[] = {0, 0};
    ASSERT_EQ(c->Set3DZParameters(values, 2, 10), 1);
    c->m_d3DOffsetX = 2;
    c->FillPointBuffer(10, -10, -5);
    c->CorrectPointBuffer(1, true, 1, 0);
    const tagCorrectPoint &e = c->PointEntry(0);
    EXPECT_EQ(e.x, 10.0 * 100 / (1 * 10.0 + 100) + 2.0 / 10 * 5);
    EXPECT_EQ(e.y, -10.0 * 100 / (1 * 10.0 + 100));
    EXPECT_EQ(e.cx, 10); // copied to the corrected pair only with plane correction
    c->m_nPlaneCorrect = 1;
    c->m_bTimeEstimate = 1; // the 3D step runs during a time estimate, the correction does not
    c->FillPointBuffer(10, -10, -5);
    c->CorrectPointBuffer(1, true, 1, 0);
    EXPECT_EQ(c->PointEntry(0).cx, c->PointEntry(0).x);
}

TEST_F(Field, InstallingMeasuredGridsSwapsOnlyWhenTheEngineTakesThem) {
    const auto grid = [](int n, double shift) {
        std::vector<tagCorrectPoint> g;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double x = -50 + 100.0 * j / (n - 1), y = -50 + 100.0 * i / (n - 1);
                g.push_back({x, y, 0, x + shift, y - shift, 0});
            }
        return g;
    };
    ASSERT_TRUE(c->InstallCorrectPoints(1, grid(3, 0.5), 3));
    EXPECT_EQ(c->m_dCorrectCenterX, 0.5);
    EXPECT_EQ(c->m_dCorrectCenterY, -0.5);
    ASSERT_EQ(c->SetCorrectParameters_1(1, 1, 1, nullptr, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(c->m_nCorrectMode, 1);
    // Even sides, too few points and a grid of nothing are refused; the loaded one stays in force.
    EXPECT_FALSE(c->InstallCorrectPoints(1, grid(4, 2), 4));
    EXPECT_FALSE(c->InstallCorrectPoints(3, {}, 0));
    EXPECT_FALSE(c->InstallCorrectPoints(1, grid(3, 2), 5));
    // So are nodes that are not numbers.
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        auto g = grid(3, 2);
        g[4].cy = bad;
        EXPECT_FALSE(c->InstallCorrectPoints(3, g, 3));
    }
    EXPECT_EQ(c->m_pCorrectPoints.size(), 9u);
    double x = 0, y = 0;
    c->TransformPosition(20, 30, &x, &y);
    EXPECT_NEAR(x, 20.5, 1e-12);
    EXPECT_NEAR(y, 29.5, 1e-12);
    // A refused file leaves the mode.
    ASSERT_EQ(c->SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    EXPECT_EQ(c->SetCorrectParameters_3("/nonexistent/grid.ini", 1, 1, 1, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(c->m_nCorrectMode, 0);

    ASSERT_TRUE(c->InstallCorrectPoints(3, grid(7, -1), 7));
    ASSERT_EQ(c->SetCorrectParameters_3(nullptr, 1, 1, 1, 0, 0, 0, 0, 1), 1);
    c->TransformPosition(20, 30, &x, &y);
    EXPECT_NEAR(x, 19, 1e-12);
    EXPECT_NEAR(y, 31, 1e-12);
    // The table's centre comes from the grid loaded before it.
    c->InstallCorrectTable(std::make_unique<tagCorrectTableEntry[]>(korvane::correction::kTableEntries));
    EXPECT_EQ(c->m_dCorrectCenterX, c->m_pCorrectPoints[32].cx);
}

TEST_F(Field, EnergyStepFactorsStayBoundedAndGrowTheBuffer) {
    ASSERT_EQ(c->SetSystemParameters(110, 110, false, false, false, 0), 1);
    c->m_nEdgeEnergyMode = 1;
    c->m_dEdgeEnergyRatio = 0.5;
    int count = 0;
    // Far beyond the half diagonal the factor holds at the ratio instead of turning negative.
    ASSERT_EQ(c->SubdivideSegment({200, 0, 0}, {201, 0, 0}, true, true, true, false, count), 1);
    EXPECT_GE(count, 99);
    EXPECT_LE(count, 102);
    for (int i = 1; i < count; ++i)
        ASSERT_GT(c->PointEntry(i).x, c->PointEntry(i - 1).x);
    // Small factors make more entries than the enlarged buffer holds: it grows.
    c->m_dEdgeEnergyRatio = 0.25;
    c->AllocatePointBuffer(0);
    const int capacity = c->m_nPointBufferSize;
    c->m_dMarkStep = 0.001;
    ASSERT_EQ(c->SubdivideSegment({75, 0, 0}, {174.9, 0, 0}, true, true, true, false, count), 1);
    EXPECT_GT(count, capacity);
    EXPECT_EQ(c->PointEntry(count - 1).x, 174.9);
    // A factor of zero would never reach the end.
    c->m_dEdgeEnergyRatio = 0;
    EXPECT_EQ(c->SubdivideSegment({200, 0, 0}, {201, 0, 0}, true, true, true, false, count), 0);
    c->m_nEdgeEnergyMode = 0;
    c->m_nEnergyMode = 1;
    c->m_dEnergyRatio = 0;
    c->m_dMarkStep = 0.02;
    EXPECT_EQ(c->SubdivideSegment({20, 0, 0}, {30, 0, 0}, true, true, true, false, count), 0);
    c->m_dEnergyRatio = 0.5; // V profile: half steps at the middle radius 25
    ASSERT_EQ(c->SubdivideSegment({24.99, 0, 0}, {25.01, 0, 0}, true, true, true, false, count), 1);
    EXPECT_NEAR(c->PointEntry(1).x - c->PointEntry(0).x, 0.01, 1e-5);
}

TEST_F(Field, BitmapLinesAndProtocolChangesGrowTheBuffer) {
    const int n = 250000;
    std::vector<double> x(n), y(n, 1.5);
    for (int i = 0; i < n; ++i)
        x[i] = i * 0.001;
    ASSERT_EQ(c->FillBitmapPoints(n, x.data(), y.data(), nullptr), n);
    EXPECT_GE(c->m_nPointBufferSize, n);
    EXPECT_EQ(c->PointEntry(n - 1).x, (n - 1) * 0.001);
    EXPECT_EQ(c->PointEntry(n - 1).z, 0);
    c->SetGalvaProtocol(4);
    int count = 0;
    c->m_dJumpStep = 0.0001;
    ASSERT_EQ(c->SubdivideSegment({0, 0, 0}, {150, 0, 0}, false, true, true, false, count), 1);
    EXPECT_EQ(count, 1500001);
}

TEST_F(Field, DynamicAxisShiftsInputsAndCountsTime) {
    c->m_nDynamicAxisMode = 1;
    c->m_PenTiming[0].value[0] = 10; // jump step time
    c->m_dDynamicAxisDistance = 5;
    c->m_dDynamicAxisSpeed = 0;
    int count = 0;
    ASSERT_EQ(c->SubdivideSegment({0, 0, 0}, {0.4, 0, 0}, false, true, true, false, count), 1);
    ASSERT_EQ(count, 3);
    c->CorrectPointBuffer(count, false, 0, 0);
    EXPECT_NEAR(c->PointEntry(0).x, 5, 1e-12);
    EXPECT_NEAR(c->PointEntry(2).x, 5.4, 1e-12);
    EXPECT_EQ(c->m_dDynamicAxisTime, 30);
    c->m_nDynamicAxisDirection = 3;
    c->m_bDynamicAxisJump = 1;
    ASSERT_EQ(c->SubdivideSegment({0, 0, 0}, {0.4, 0, 0}, false, true, true, false, count), 1);
    c->CorrectPointBuffer(count, false, 0, 0);
    EXPECT_EQ(c->PointEntry(2).x, 0.4);
    EXPECT_EQ(c->PointEntry(2).y, 0);
    EXPECT_EQ(c->m_dDynamicAxisTime, 60);
}

TEST(FieldExports, WorkOnTheProcessObject) {
    EXPECT_EQ(SetSystemParameters(110, 110, 0, 0, 0, 0), -1);
    ASSERT_EQ(CreateBoardContext(), 1);
    EXPECT_EQ(SetSystemParameters(0, 110, 0, 0, 0, 0), -1);
    EXPECT_EQ(SetSystemParameters(110, 110, 1, 0, 0, 0), 1);
    EXPECT_EQ(SetScannerType(1, nullptr), -1);
    EXPECT_EQ(SetCorrectParameters_0(0, 0, 0, 0, 0, 0, 1, 1, 1, 1), 1);
    EXPECT_EQ(SetCorrectParameters_2(nullptr, 1, 1, 1, 0, 0, 0, 0, 1), 1);
    SetScanAngle(1, 20);
    SetCornerRatio(0.25);
    SetExtraParameters(1, 2, 3, 4, 5);
    auto *control = korvane::board::control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->m_nCorrectMode, 2);
    EXPECT_EQ(control->m_dCornerRatio, 0.25);
    EXPECT_EQ(control->m_bSwapXY, 1);
    CloseUSB_Board();
}

} // namespace
