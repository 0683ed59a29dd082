// Cubic splines against values worked out by hand.
#include "korvane/correction/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using SplineSpace::Spline;

// With unit spacing and M0=M3=0, the system is 4M1+M2=6(0-2+0)=-12 and M1+4M2=6(1-0+1)=12, so
// M1=-4 and M2=4. At 0.5: (1+4/6)·0.5-4·0.125/6 = 0.75.
TEST(Spline, NaturalSplinesMatchHandSolutions) {
    const double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1};
    Spline s(x, y, 4);
    ASSERT_TRUE(s.solved());
    const double expectedM[] = {0, -4, 4, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.secondDerivatives()[i], expectedM[i]) << i;
    double v = 0;
    ASSERT_TRUE(s.SinglePointInterp(0.5, v));
    EXPECT_EQ(v, 0.75);

    // Uneven knots: M = [0, -4.5, 7.5, 0]; outside the knots the end cubics go on.
    const double x2[] = {0, 1, 3, 4}, y2[] = {1, 2, 0, 5};
    Spline t(x2, y2, 4);
    EXPECT_NEAR(t.secondDerivatives()[1], -4.5, 1e-12);
    EXPECT_NEAR(t.secondDerivatives()[2], 7.5, 1e-12);
    EXPECT_NEAR(t(2), 0.25, 1e-12);
    EXPECT_NEAR(t(5), 10, 1e-12);
}

// CrossInterpolate must give exactly what resetting the cross spline with each group's line values
// gives.
TEST(Spline, CrossInterpolateSolvesLikeOneResetAtATimeToTheBit) {
    // Lines over shared (or, once, their own) knots; a cross spline over the lines; groups of
    // points in and beyond both sets of knots. Values of every size, flat ones (zero quotients) and
    // ones near the ends of the range, and solves of either boundary kind.
    enum Values { Bent, Flat, Huge, Overflowing, Tiny, Subnormal, Spread };
    const struct {
        const char *name;
        int lines, knots;
        Values values;
        int boundary;
        double e1, e2;
        bool ownKnots;
    } cases[] = {
        {"bent, natural", 33, 21, Bent, 2, 0, 0, false},
        {"bent, second derivatives given", 9, 5, Bent, 2, 0.5, -1.5, false},
        {"flat lines", 17, 9, Flat, 2, 0, 0, false},
        {"huge values", 9, 9, Huge, 2, 0, 0, false},
        {"values whose differences overflow", 9, 9, Overflowing, 2, 0, 0, false},
        {"tiny values", 9, 9, Tiny, 2, 0, 0, false},
        {"values below the normal range", 9, 9, Subnormal, 2, 0, 0, false},
        {"values of every size", 25, 7, Spread, 2, 0, 0, false},
        {"four lines", 4, 4, Bent, 2, 0, 0, false},
        {"three lines", 3, 5, Bent, 2, 0, 0, false},
        {"first derivatives given", 9, 9, Bent, 1, 0.25, 2, false},
        {"lines with knots of their own", 9, 9, Bent, 2, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Re-seeded for each case, so every case gets its own repeatable data.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> unit(-1, 1);
        const auto value = [&](double scale) {
            switch (c.values) {
            case Flat:
                return 0.0;
            case Huge:
                return 1e250 * unit(random);
            case Overflowing:
                return 1.7e308 * unit(random);
            case Tiny:
                return 1e-250 * unit(random);
            case Subnormal:
                return 1e-315 * unit(random);
            case Spread:
                // Spread scales each value by 2 to a power in (-600, 600).
                return std::ldexp(unit(random), static_cast<int>(unit(random) * 600));
            default:
                return scale * unit(random);
            }
        };
        std::vector<std::vector<double>> lineKnots(c.lines), lineValues(c.lines);
        std::vector<std::unique_ptr<Spline>> lines;
        for (int i = 0; i < c.lines; ++i) {
            for (int k = 0; k < c.knots; ++k) {
                // Knots are evenly spread over [-50, 50]; with ownKnots, line i is shifted by
                // 0.01·i.
                lineKnots[i].push_back(-50 + 100.0 * k / (c.knots - 1) + (c.ownKnots ? 0.01 * i : 0));
                // Values follow 1.01·x plus noise; Subnormal drops the linear part so the values
                // stay subnormal.
                lineValues[i].push_back((c.values == Subnormal ? 0 : lineKnots[i].back() * 1.01) +
                                        value(0.5));
            }
            lines.push_back(std::make_unique<Spline>(lineKnots[i].data(), lineValues[i].data(), c.knots));
        }
        std::vector<double> crossKnots, start(c.lines, 1.0);
        for (int i = 0; i < c.lines; ++i)
            crossKnots.push_back(-50 + 100.0 * i / (c.lines - 1) + 0.001 * i * i);
        // Both start from the same knots and all-one values. cross is used once by
        // CrossInterpolate, and reference is re-solved for every group.
        Spline cross(crossKnots.data(), start.data(), c.lines, c.boundary, c.e1, c.e2);
        Spline reference(crossKnots.data(), start.data(), c.lines, c.boundary, c.e1, c.e2);

        std::vector<double> ps, qs;
        std::vector<std::size_t> first;
        // There are 300 groups of 1 + g%3 points. The first 290 p values sweep the knots, and the
        // last ten are random in [-60, 60]. first holds each group's start plus one final end, so
        // group g spans first[g] to first[g+1].
        for (int g = 0; g < 300; ++g) {
            first.push_back(qs.size());
            ps.push_back(g < 290 ? -50 + 100.0 * g / 289 + 0.013 * std::sin(g)
                                 : 60 * unit(random)); // outside too
            for (int k = 0, count = 1 + g % 3; k < count; ++k)
                qs.push_back(60 * unit(random));
        }
        first.push_back(qs.size());
        std::vector<double> out(qs.size()), work(c.lines);
        cross.CrossInterpolate(lines, ps.data(), first.data(), ps.size(), qs.data(), out.data(), work.data());
        for (std::size_t g = 0; g < ps.size(); ++g) {
            std::vector<double> values(c.lines);
            for (int i = 0; i < c.lines; ++i)
                values[i] = (*lines[i])(ps[g]);
            ASSERT_TRUE(reference.ResetValues(values.data()));
            for (std::size_t k = first[g]; k < first[g + 1]; ++k) {
                const double expected = reference(qs[k]);
                // memcmp instead of ==, so results must agree bit for bit, including the sign of
                // zero and NaN bits.
                ASSERT_EQ(std::memcmp(&out[k], &expected, sizeof(double)), 0)
                    << "group " << g << " at " << qs[k] << ": " << out[k] << " vs " << expected;
            }
        }
    }
}

TEST(Spline, LinearDataHasNoCurvatureWithEitherBoundary) {
    const double x[] = {0, 1, 2, 4}, y[] = {1, 3, 5, 9};
    Spline natural(x, y, 4);
    // Slopes of 2 at both ends match the data, so the clamped spline is also straight.
    Spline clamped(x, y, 4, SplineSpace::GivenFirstOrder, 2.0, 2.0);
    for (const Spline *s : {&natural, &clamped}) {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(s->secondDerivatives()[i], 0, 1e-12);
        // The data is y = 2x + 1, so 0.5 gives 2 and 3.25 gives 7.5.
        EXPECT_NEAR((*s)(0.5), 2, 1e-12);
        EXPECT_NEAR((*s)(3.25), 7.5, 1e-12);
    }
    const double lx[] = {0, 1, 2}, ly[] = {0, 1, 2};
    Spline line(lx, ly, 3);
    EXPECT_EQ(line(0.5), 0.5);
}

TEST(Spline, ResetValuesGivesWhatAFreshBuildGives) {
    const double x[] = {-3, -1.5, 0.25, 2, 7, 7.5, 11};
    const double first[] = {1, 2, 3, 4, 5, 6, 7};
    const double second[] = {0.1, -2.3, 4.7, 1e-3, 9.9, -8, 3.25};
    // Covers both boundary kinds: 1 gives first derivatives and 2 gives second derivatives, as in
    // the cross-interpolation cases.
    for (int type : {1, 2}) {
        Spline s(x, first, 7, type, 0.5, -1.5);
        ASSERT_TRUE(s.ResetValues(second));
        Spline fresh(x, second, 7, type, 0.5, -1.5);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(s.secondDerivatives()[i], fresh.secondDerivatives()[i]) << type << " " << i;
        for (double at : {-4.0, 0.0, 6.9, 12.0})
            EXPECT_EQ(s(at), fresh(at));
    }
}

TEST(Spline, KnotsGiveTheirValuesExactly) {
    const double x[] = {-3, -1.5, 0.25, 2, 7}, y[] = {0.1, -2.3, 4.7, 1e-3, 9.9};
    Spline s(x, y, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s(x[i]), y[i]) << i;
}

TEST(Spline, AutoInterpSpreadsOverTheKnots) {
    const double x[] = {1, 2, 5}, y[] = {4, 0, 7};
    Spline s(x, y, 3);
    double xs[2] = {}, ys[2] = {};
    // With two outputs, the samples are exactly the first and last knots.
    ASSERT_TRUE(s.AutoInterp(2, xs, ys));
    EXPECT_EQ(xs[0], 1);
    EXPECT_EQ(xs[1], 5);
    EXPECT_EQ(ys[0], 4);
    EXPECT_EQ(ys[1], 7);

    double one[1] = {-1}, oneY[1] = {-1};
    testing::internal::CaptureStderr();
    // Fewer than two outputs is refused: a message goes to stderr and the output is left
    // untouched.
    EXPECT_FALSE(s.AutoInterp(1, one, oneY));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "至少要输出两个点\n");
    EXPECT_EQ(one[0], -1);
}

TEST(Spline, RefusedResetsKeepOrDropTheBuild) {
    const double x[] = {0, 1, 2}, y[] = {0, 1, 4};
    Spline s(x, y, 3);
    const double before = s(1.5);
    const double x2[] = {0, 10}, y2[] = {5, 5};
    testing::internal::CaptureStderr();
    // Two knots or a null x array is refused, and the earlier build keeps answering as before.
    EXPECT_FALSE(s.Reset(x2, y2, 2));
    EXPECT_FALSE(s.Reset(nullptr, y2, 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "构造失败,已知点数过少\n构造失败,已知点数过少\n");
    EXPECT_EQ(s(1.5), before);

    // A bad boundary type stores the data but leaves the spline unsolved.
    testing::internal::CaptureStderr();
    // Boundary type 7 is not accepted.
    EXPECT_FALSE(s.Reset(x, y, 3, 7));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "边界条件参数错误\n");
    double v = 0;
    EXPECT_FALSE(s.SinglePointInterp(1, v));
    // A valid reset solves again and reproduces the first build.
    EXPECT_TRUE(s.Reset(x, y, 3));
    EXPECT_EQ(s(1.5), before);
}

TEST(Spline, ConstructorWithTwoKnotsWarnsButBuilds) {
    const double x[] = {0, 2}, y[] = {1, 5};
    testing::internal::CaptureStderr();
    // The constructor prints the same message as a refused Reset but still builds. The line from
    // (0,1) to (2,5) gives 3 at 1.
    Spline s(x, y, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "构造失败,已知点数过少\n");
    ASSERT_TRUE(s.solved());
    EXPECT_EQ(s(1), 3);
    testing::internal::CaptureStderr();
    Spline none(nullptr, y, 2);
    // Captured only to keep stderr quiet; the text is not checked.
    testing::internal::GetCapturedStderr();
    double v = 0;
    // With null x, the spline stays unsolved and point evaluation fails.
    EXPECT_FALSE(none.SinglePointInterp(1, v));
}

} // namespace
