// Every evaluation path of the Newton point list against the one-point evaluation it replaced:
// doubles equal to the bit, and therefore the same galvo words, over points across the field.
#include "korvane/board/dax_usb_control.h"
#include "korvane/correction/correct_manager.h"
#include "reference_point_list.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using korvane::correction::ListKernelPath;

constexpr double kField = 110;
constexpr double kParallelX = 0.001, kParallelY = 0.002, kTrapezoidX = 0.001, kTrapezoidY = -0.0015;

/// How the nominal nodes lie: as usual, each row with nominal x of its own (moved a little), or the
/// columns' x descending.
enum class Knots { Shared, OwnPerRow, Descending };

/// A measured n x n grid over the field with a distortion that no low-order polynomial follows.
std::vector<tagCorrectPoint> measuredGrid(int n, Knots knots) {
    std::vector<tagCorrectPoint> g;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double x = -kField / 2 + kField * j / (n - 1);
            const double y = -kField / 2 + kField * i / (n - 1);
            if (knots == Knots::OwnPerRow && j > 0 && j < n - 1) x += 0.01 * std::sin(i + 3.0 * j);
            if (knots == Knots::Descending) x = -x;
            const double mx = x * 1.002 + 0.01 * std::sin(x / 9) * y + 1e-5 * x * x * x - 0.003 * y + 0.02;
            const double my = y * 0.998 + 0.02 * std::cos(y / 7) * x + 2e-6 * x * x * y - 0.01;
            g.push_back({x, y, 0, mx, my, 0});
        }
    return g;
}

/// Points across the field: every node, points on node rows and columns (also within and just
/// beyond the 1e-10 match), the field's edges and corners, beyond the field, and points anywhere,
/// mixed so that runs of general points are cut by points on lines at every length.
std::vector<tagCorrectPoint> fieldPoints(const std::vector<tagCorrectPoint> &g, int n) {
    std::vector<double> xs, ys;
    for (int k = 0; k < n; ++k) {
        xs.push_back(g[static_cast<std::size_t>(k)].x);
        ys.push_back(g[static_cast<std::size_t>(k) * n].y);
    }
    std::mt19937_64 random(n * 7919);
    std::uniform_real_distribution<double> across(-kField / 2, kField / 2);
    std::uniform_int_distribution<int> node(0, n - 1);
    std::vector<tagCorrectPoint> pts;
    const auto add = [&](double x, double y) { pts.push_back({x, y, 0, x, y, 0}); };
    for (double y : ys)
        for (double x : xs)
            add(x, y);
    const double edge = kField / 2;
    for (double e :
         {-edge, edge, std::nextafter(edge, 0.0), -std::nextafter(edge, 0.0), edge + 1e-7, 60.0, -60.0}) {
        add(e, across(random));
        add(across(random), e);
        add(e, e);
        add(e, -e);
    }
    for (int run = 0; pts.size() < static_cast<std::size_t>(n * n + 900); ++run) {
        for (int k = 0; k < run % 19; ++k)
            add(across(random), across(random));
        switch (run % 8) {
        case 0:
            add(xs[static_cast<std::size_t>(node(random))], across(random));
            break;
        case 1:
            add(across(random), ys[static_cast<std::size_t>(node(random))]);
            break;
        case 2:
            add(xs[static_cast<std::size_t>(node(random))] + 5e-11, across(random));
            break;
        case 3:
            add(across(random), ys[static_cast<std::size_t>(node(random))] - 2e-10);
            break;
        case 4:
            add(-0.0, across(random));
            break;
        case 5:
            add(xs[static_cast<std::size_t>(node(random))] - 1e-10,
                ys[static_cast<std::size_t>(node(random))] + 1e-10);
            break;
        case 6:
            add(std::nextafter(xs[static_cast<std::size_t>(node(random))], 1e9), across(random));
            break;
        default:
            add(xs[static_cast<std::size_t>(node(random))], ys[static_cast<std::size_t>(node(random))]);
            break;
        }
    }
    return pts;
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expectSameBits(const std::vector<tagCorrectPoint> &pts, const std::vector<tagCorrectPoint> &got,
                    const std::vector<tagCorrectPoint> &want) {
    int wrong = 0;
    for (std::size_t i = 0; i < got.size() && wrong < 5; ++i)
        if (!sameBits(got[i].cx, want[i].cx) || !sameBits(got[i].cy, want[i].cy)) {
            ++wrong;
            ADD_FAILURE() << "at (" << pts[i].x << ", " << pts[i].y << "): " << got[i].cx << ", " << got[i].cy
                          << " instead of " << want[i].cx << ", " << want[i].cy;
        }
}

std::vector<ListKernelPath> availablePaths() {
    std::vector<ListKernelPath> paths{ListKernelPath::Auto, ListKernelPath::Lanes1};
    for (ListKernelPath p : {ListKernelPath::Lanes2, ListKernelPath::Lanes4, ListKernelPath::Lanes8})
        if (korvane::correction::ListKernelFor(p))
            paths.push_back(p);
        else
            std::printf("point list path of %d lanes: not on this processor\n",
                        korvane::correction::ListKernelWidth(p));
    return paths;
}

TEST(PointListPaths, EveryPathGivesTheOnePointResultsToTheBit) {
    for (int n : {5, 17, 65})
        for (Knots knots : {Knots::Shared, Knots::OwnPerRow, Knots::Descending}) {
            const auto g = measuredGrid(n, knots);
            const auto pts = fieldPoints(g, n);
            reference::PointList ref(g.data(), n);
            std::vector<tagCorrectPoint> want = pts;
            for (auto &p : want)
                ref.correct(p);
            reference::shearAndTrapezoid(want.data(), static_cast<int>(want.size()), kParallelX, kParallelY,
                                         kTrapezoidX, kTrapezoidY, kField, kField);
            for (ListKernelPath path : availablePaths()) {
                SCOPED_TRACE(testing::Message() << "side " << n << ", knots " << static_cast<int>(knots)
                                                << ", path " << static_cast<int>(path));
                CCorrectManager m;
                m.SetRange(kField, kField);
                m.SetShearAndTrapezoid(kParallelX, kParallelY, kTrapezoidX, kTrapezoidY);
                ASSERT_EQ(m.BuildPointListCorrection(g.data(), n), 1);
                ASSERT_TRUE(m.SetPointListPath(path));
                // Calls of every length from 1 to 20 points, as the list writers make them.
                std::vector<tagCorrectPoint> got = pts;
                for (std::size_t at = 0, len = 1; at < got.size(); at += len, len = len % 20 + 1)
                    m.ApplyPointListCorrection(got.data() + at, 0,
                                               static_cast<int>(std::min(len, got.size() - at)));
                expectSameBits(pts, got, want);
                // And the whole table in one call: batch after batch.
                got = pts;
                m.ApplyPointListCorrection(got.data(), 0, static_cast<int>(got.size()));
                expectSameBits(pts, got, want);
            }
        }
}

TEST(PointListPaths, EntriesBeforeTheFirstKeepTheirValuesOnEveryPath) {
    const int n = 9;
    const auto g = measuredGrid(n, Knots::Shared);
    auto pts = fieldPoints(g, n);
    pts.resize(40);
    reference::PointList ref(g.data(), n);
    for (ListKernelPath path : availablePaths()) {
        SCOPED_TRACE(static_cast<int>(path));
        CCorrectManager m;
        ASSERT_EQ(m.BuildPointListCorrection(g.data(), n), 1);
        ASSERT_TRUE(m.SetPointListPath(path));
        std::vector<tagCorrectPoint> got = pts;
        m.ApplyPointListCorrection(got.data(), 13, static_cast<int>(got.size()));
        for (std::size_t i = 0; i < got.size(); ++i) {
            tagCorrectPoint want = pts[i];
            if (i >= 13) ref.correct(want);
            EXPECT_TRUE(sameBits(got[i].cx, want.cx) && sameBits(got[i].cy, want.cy)) << i;
        }
    }
}

TEST(PointListPaths, PathsThisProcessorLacksAreRefused) {
    CCorrectManager m;
    for (ListKernelPath p : {ListKernelPath::Lanes2, ListKernelPath::Lanes4, ListKernelPath::Lanes8})
        EXPECT_EQ(m.SetPointListPath(p), korvane::correction::ListKernelFor(p) != nullptr);
    EXPECT_NE(korvane::correction::ListKernelFor(ListKernelPath::Lanes2), nullptr); // every build has it
}

// Through the pipeline: mode 1 gives the words of the reference correction applied to the same
// subdivided points.
TEST(PointListPaths, PipelineWordsEqualTheReferenceWords) {
    const int n = 17;
    const auto g = measuredGrid(n, Knots::Shared);
    const auto setUp = [&](CDax_USBControl &c) {
        c.m_bZFormula = 1;
        c.SetSystemParameters(kField, kField, false, false, false, 0);
        c.m_dMarkStep = 0.37;
        ASSERT_TRUE(c.InstallCorrectPoints(1, g, n));
        ASSERT_EQ(
            c.SetCorrectParameters_1(1, 1, 1, nullptr, kParallelX, kParallelY, kTrapezoidX, kTrapezoidY, 1),
            1);
    };
    for (ListKernelPath path : availablePaths()) {
        SCOPED_TRACE(static_cast<int>(path));
        CDax_USBControl corrected, plain;
        setUp(corrected);
        setUp(plain);
        ASSERT_TRUE(corrected.m_CorrectManager.SetPointListPath(path));
        plain.m_nCorrectMode = -1; // no software correction: the reference does it below
        reference::PointList ref(g.data(), n);
        const tagPoint3D ends[][2] = {{{-40, -31, 0}, {41, 29, 0}},
                                      {{-55, 55, 0}, {55, -55, 0}},
                                      {{0, -50, 0}, {0, 50, 0}},
                                      {{-53, 20.625, 0}, {50, 20.625, 0}}};
        for (const auto &e : ends) {
            int count = 0, plainCount = 0;
            ASSERT_TRUE(corrected.SubdivideSegment(e[0], e[1], true, true, true, false, count));
            ASSERT_TRUE(plain.SubdivideSegment(e[0], e[1], true, true, true, false, plainCount));
            ASSERT_EQ(count, plainCount);
            corrected.CorrectPointBuffer(count, false, 1, 0);
            plain.CorrectPointBuffer(count, false, 1, 0);
            for (int i = 0; i < count; ++i)
                ref.correct(plain.PointEntry(i));
            reference::shearAndTrapezoid(&plain.PointEntry(0), count, kParallelX, kParallelY, kTrapezoidX,
                                         kTrapezoidY, kField, kField);
            for (int i = 0; i < count; ++i) {
                const auto a = corrected.GalvoWords(i, false), b = plain.GalvoWords(i, false);
                ASSERT_EQ(a.word2, b.word2) << i;
                ASSERT_EQ(a.word3, b.word3) << i;
                ASSERT_EQ(a.zOperand, b.zOperand) << i;
            }
        }
    }
}

} // namespace
