// The correction engine's passes on measured grids whose exact answers are known.
#include "korvane/correction/correct_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Field = std::function<double(double, double)>;

/// A measured n x n grid over [-range/2, range/2]: nominal (x, y), measured (fx, fy), Z fz.
std::vector<tagCorrectPoint> grid(int n, double range, const Field &fx, const Field &fy,
                                  const Field &fz = {}) {
    // Nodes are stored row by row: index i * n + j holds row i (its y) and column j (its x). For n
    // = 5 and range 100 the coordinates are -50, -25, 0, 25, 50; n of 1 would divide by zero in
    // the spacing.
    std::vector<tagCorrectPoint> g;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = -range / 2 + range * j / (n - 1), y = -range / 2 + range * i / (n - 1);
            // The fields are nominal x, y, z, then measured cx, cy, cz; nominal z is always 0, and
            // cz is 0 when no Z field is passed, because an empty std::function tests false.
            g.push_back({x, y, 0, fx(x, y), fy(x, y), fz ? fz(x, y) : 0});
        }
    return g;
}

// The corrected fields start equal to the nominal ones, so a pass that leaves a point alone shows
// as cx == x and cy == y.
tagCorrectPoint entry(double x, double y, double z = 0) {
    return {x, y, z, x, y, z};
}

// Bilinear data is what the natural spline grid reproduces exactly off the nodes.
const Field bilinearX = [](double x, double y) { return 0.5 + 1.01 * x + 0.02 * y + 1e-4 * x * y; };
const Field bilinearY = [](double x, double y) { return -0.25 + 0.03 * x + 0.99 * y - 2e-4 * x * y; };

// The five points cover the interior, a point 1 from the edge at x = -49, a node at (25, -25) and
// a point at (60, 61) outside the 100-wide grid; the test expects the bilinear field even outside
// the grid, within 1e-9 for rounding only.
TEST(CorrectManager, GridReproducesBilinearMeasurementsOffTheNodes) {
    CCorrectManager m;
    const auto g = grid(5, 100, bilinearX, bilinearY);
    // The build returns 1 on success; the ASSERT stops the test there, because every later check
    // needs a built grid.
    ASSERT_EQ(m.BuildCorrectionGrid(g.data(), 5), 1);
    EXPECT_EQ(m.GridSize(), 5);
    std::vector<tagCorrectPoint> pts = {entry(13.7, -41.2), entry(-49, 3.3), entry(0, 10.5), entry(25, -25),
                                        entry(60, 61)};
    m.ApplyGridCorrection(pts.data(), 0, static_cast<int>(pts.size()));
    for (const auto &p : pts) {
        EXPECT_NEAR(p.cx, bilinearX(p.x, p.y), 1e-9) << p.x << ", " << p.y;
        EXPECT_NEAR(p.cy, bilinearY(p.x, p.y), 1e-9) << p.x << ", " << p.y;
    }
}

// The field is quadratic in x and y, so only the nodes themselves can be held to exact equality:
// EXPECT_EQ demands the stored measured value bit for bit from both schemes.
TEST(CorrectManager, NodesGiveTheirMeasuredValues) {
    const Field fx = [](double x, double y) { return x + 0.01 * x * x - 0.002 * y * y; };
    const Field fy = [](double x, double y) { return y - 0.003 * x * x + 0.0001 * x * y * y; };
    const auto g = grid(5, 100, fx, fy);
    // Each scheme is built in its own manager so that the two results come from independent state.
    CCorrectManager list, spline;
    ASSERT_EQ(list.BuildPointListCorrection(g.data(), 5), 1);
    ASSERT_EQ(spline.BuildCorrectionGrid(g.data(), 5), 1);
    for (const auto &node : g) {
        // The copy gives both passes the same starting point.
        tagCorrectPoint a = entry(node.x, node.y), b = a;
        list.ApplyPointListCorrection(&a, 0, 1);
        spline.ApplyGridCorrection(&b, 0, 1);
        EXPECT_EQ(a.cx, node.cx);
        EXPECT_EQ(a.cy, node.cy);
        EXPECT_EQ(b.cx, node.cx);
        EXPECT_EQ(b.cy, node.cy);
    }
}

// With five nodes a line, each Newton form has degree 4 at most. fx's x^4 and x^2 y terms and fy's
// y^3 stay within that in each variable, so the results must match off the nodes as well.
TEST(CorrectManager, PointListReproducesPolynomialsOfItsDegree) {
    // Degree up to n - 1 in each variable: the Newton forms are exact, on lines and between them.
    const Field fx = [](double x, double y) { return 2 + x - 3e-4 * x * x * y + 1e-6 * x * x * x * x; };
    const Field fy = [](double x, double y) { return y + 5e-5 * y * y * y - 1e-3 * x * y + 0.5; };
    // Range 80 puts the nodes at -40, -20, 0, 20, 40. (-20, 3.3) lies on a column, (7.25, 20) on a
    // row, and (39, -40) on the bottom row.
    const auto g = grid(5, 80, fx, fy);
    CCorrectManager m;
    ASSERT_EQ(m.BuildPointListCorrection(g.data(), 5), 1);
    std::vector<tagCorrectPoint> pts = {entry(13.7, -31.2), entry(-20, 3.3), entry(7.25, 20), entry(39, -40)};
    m.ApplyPointListCorrection(pts.data(), 0, 4);
    for (const auto &p : pts) {
        EXPECT_NEAR(p.cx, fx(p.x, p.y), 1e-9) << p.x << ", " << p.y;
        EXPECT_NEAR(p.cy, fy(p.x, p.y), 1e-9) << p.x << ", " << p.y;
    }
}

/// The point-list scheme step by step: divided-difference tables [order][position] per line and
/// products formed afresh for every order.
struct LiteralNewton {
    // d[j][k] is the j-th divided difference over t[k-j] to t[k], and its diagonal d[j][j] holds
    // the Newton coefficients. For t = {0, 1, 2} and v = {1, 3, 7}: row 1 is {2, 4}, d[2][2] = (4
    // - 2) / (2 - 0) = 1, and the diagonal is {1, 2, 1}.
    static std::vector<double> table(const std::vector<double> &t, const std::vector<double> &v) {
        const std::size_t n = t.size();
        std::vector<std::vector<double>> d(n, std::vector<double>(n));
        d[0] = v;
        for (std::size_t j = 1; j < n; ++j)
            for (std::size_t k = j; k < n; ++k)
                d[j][k] = (d[j - 1][k] - d[j - 1][k - 1]) / (t[k] - t[k - j]);
        std::vector<double> diagonal(n);
        for (std::size_t j = 0; j < n; ++j)
            diagonal[j] = d[j][j];
        return diagonal;
    }
    // The sum is d[0] + Σ d[j] (p - t[0]) ... (p - t[j-1]), with each product rebuilt from
    // scratch. This order of rounding is what the bit-exact comparison pins down. With the example
    // above: 1 + 2p + p(p - 1), which gives 7 at p = 2.
    static double value(const std::vector<double> &t, const std::vector<double> &v, double p) {
        const auto d = table(t, v);
        double sum = d[0];
        for (std::size_t j = 1; j < t.size(); ++j) {
            double product = p - t[0];
            for (std::size_t m = 1; m < j; ++m)
                product *= p - t[m];
            sum += d[j] * product;
        }
        return sum;
    }
};

// Nine nodes over 100 are spaced 12.5 apart (-50 + 12.5 k). A general point takes each row's form
// at px, then a form across the rows' y at py. py = 25 lies on row 6, and px = -37.5 and -12.5 lie
// on columns 1 and 3, which take the cases below.
TEST(CorrectManager, PointListFollowsTheNewtonSchemeToTheBit) {
    const int n = 9;
    const Field fx = [](double x, double y) { return x + 0.01 * std::sin(x) * y + 1e-5 * x * x * x; };
    const Field fy = [](double x, double y) { return y - 0.02 * std::cos(y / 7) * x; };
    const auto g = grid(n, 100, fx, fy);
    CCorrectManager m;
    ASSERT_EQ(m.BuildPointListCorrection(g.data(), n), 1);
    // Row-major lookup of row r, column c; it returns a copy.
    const auto at = [&](int r, int c) { return g[static_cast<std::size_t>(r * n + c)]; };
    for (const auto &q :
         {std::pair{13.71, -31.2}, std::pair{-37.5, 12.2}, std::pair{-12.5, 3.3}, std::pair{7.7, 25.0}}) {
        const double px = q.first, py = q.second;
        tagCorrectPoint p = entry(px, py);
        m.ApplyPointListCorrection(&p, 0, 1);
        // Each row's y is read from its first node; the grid is even, so every node of a row
        // shares it.
        std::vector<double> rowsX(n), rowsY(n), ys(n);
        for (int j = 0; j < n; ++j) {
            std::vector<double> t(n), vx(n), vy(n);
            for (int k = 0; k < n; ++k) {
                t[k] = at(j, k).x;
                vx[k] = at(j, k).cx;
                vy[k] = at(j, k).cy;
            }
            rowsX[j] = LiteralNewton::value(t, vx, px);
            rowsY[j] = LiteralNewton::value(t, vy, px);
            ys[j] = at(j, 0).y;
        }
        // The general case interpolates the per-row values along y, both for X and for Y.
        double cx = LiteralNewton::value(ys, rowsX, py), cy = LiteralNewton::value(ys, rowsY, py);
        if (py == 25.0) { // on row 6: that row's forms alone
            std::vector<double> t(n), vx(n), vy(n);
            for (int k = 0; k < n; ++k) {
                t[k] = at(6, k).x;
                vx[k] = at(6, k).cx;
                vy[k] = at(6, k).cy;
            }
            cx = LiteralNewton::value(t, vx, px);
            cy = LiteralNewton::value(t, vy, px);
        } else if (px == -37.5 || px == -12.5) { // on a column: that column's forms at py
            const int col = px == -37.5 ? 1 : 3;
            std::vector<double> t(n), vx(n), vy(n);
            for (int k = 0; k < n; ++k) {
                t[k] = at(k, col).y;
                vx[k] = at(k, col).cx;
                vy[k] = at(k, col).cy;
            }
            cx = LiteralNewton::value(t, vx, py);
            cy = LiteralNewton::value(t, vy, py);
        }
        // Exact equality: the manager has to do the same operations in the same order as
        // LiteralNewton.
        EXPECT_EQ(p.cx, cx) << px << ", " << py;
        EXPECT_EQ(p.cy, cy) << px << ", " << py;
    }
}

// The x correction takes a spline of measured cx along each row, evaluated at the point's x, then
// a spline through those values across the rows' y. The y correction takes the column splines at
// the point's y, then a spline across the columns' x.
TEST(CorrectManager, GridCrossSplinesFollowFreshSplinesToTheBit) {
    const int n = 7;
    const Field fx = [](double x, double y) { return x + 0.01 * std::sin(x) * y; };
    const Field fy = [](double x, double y) { return y - 0.02 * std::cos(y / 7) * x * x / 50; };
    for (bool uneven : {false, true}) {
        SCOPED_TRACE(uneven ? "rows with knots of their own" : "rows sharing their knots");
        auto g = grid(n, 60, fx, fy);
        if (uneven) // measured nominal positions that differ from row to row
            for (int k = 1; k < n - 1; ++k) {
                // Index 2n + k is row 2, column k, and k n + 3 is row k, column 3. Since k runs
                // from 1 to n - 2, column 0 and row 0 are left alone, so rowY and colX below still
                // read the even positions.
                g[static_cast<std::size_t>(2 * n + k)].x += 0.37;
                g[static_cast<std::size_t>(k * n + 3)].y -= 0.21;
            }
        CCorrectManager m;
        ASSERT_EQ(m.BuildCorrectionGrid(g.data(), n), 1);
        // rowY takes each row's y from column 0, and colX takes each column's x from row 0. rx and
        // rmx hold a row's x and cx; cy and cmy hold a column's y and cy.
        std::vector<double> rowY(n), colX(n);
        std::vector<std::vector<double>> rx(n), rmx(n), cy(n), cmy(n);
        for (int i = 0; i < n; ++i) {
            rowY[i] = g[static_cast<std::size_t>(i * n)].y;
            colX[i] = g[static_cast<std::size_t>(i)].x;
            for (int k = 0; k < n; ++k) {
                rx[i].push_back(g[static_cast<std::size_t>(i * n + k)].x);
                rmx[i].push_back(g[static_cast<std::size_t>(i * n + k)].cx);
                cy[i].push_back(g[static_cast<std::size_t>(k * n + i)].y);
                cmy[i].push_back(g[static_cast<std::size_t>(k * n + i)].cy);
            }
        }
        for (const auto &q : {std::pair{3.3, -11.9}, std::pair{-27.1, 28.4}, std::pair{0.25, 0.5}}) {
            tagCorrectPoint p = entry(q.first, q.second);
            m.ApplyGridCorrection(&p, 0, 1);
            std::vector<double> tx(n), ty(n);
            for (int i = 0; i < n; ++i) {
                // A fresh spline is built for every line and every point, so the manager's stored
                // splines have to give the same bits.
                tx[i] = SplineSpace::Spline(rx[i].data(), rmx[i].data(), n)(q.first);
                ty[i] = SplineSpace::Spline(cy[i].data(), cmy[i].data(), n)(q.second);
            }
            EXPECT_EQ(p.cx, SplineSpace::Spline(rowY.data(), tx.data(), n)(q.second));
            EXPECT_EQ(p.cy, SplineSpace::Spline(colX.data(), ty.data(), n)(q.first));
        }
    }
}

// Nodes lie at -40 to 40 in steps of 10; the measured values are bent by a sine and a cosine, so
// no point is reproduced by a linear rule.
TEST(CorrectManager, SharedGridPassGivesEachPointsOwnResultToTheBit) {
    // A bent 9 x 9 grid; points on nodes, on lines, just off them, sharing x or y, scattered, and
    // on a turned grid.
    const int n = 9;
    std::vector<tagCorrectPoint> grid;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = -40 + 10.0 * j, y = -40 + 10.0 * i;
            grid.push_back(
                {x, y, 0, x * 1.01 + 0.3 * std::sin(0.1 * y), y * 0.99 + 0.2 * std::cos(0.07 * x * y), 0});
        }
    std::vector<tagCorrectPoint> points;
    // The x and y values include nodes (-40, -30, 0, 40), points just off a line (-29.9999995,
    // -10.0000005, 39.9999999), points between nodes, and points outside the grid (41, -45, 44): 9
    // x 7 = 63 combinations.
    for (double x : {-40.0, -35.5, -30.0, -29.9999995, 0.0, 3.25, 40.0, 41.0, -45.0})
        for (double y : {-40.0, -12.5, -10.0000005, 0.0, 7.75, 39.9999999, 44.0})
            points.push_back({x, y, 0, x, y, 0});
    // These 50 points run diagonally from (-42, 38) to (41.3, -37.95), so they cross the grid and
    // leave it at both ends.
    for (int k = 0; k < 50; ++k) {
        const double x = -42 + 1.7 * k, y = 38 - 1.55 * k;
        points.push_back({x, y, 0, x, y, 0});
    }
    // A finer grid turned by 0.3 degrees: many points in each interval of the lines.
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 25; ++j) {
            // A 25 x 25 lattice spaced 80 / 24 apart, turned by 0.3 degrees, so that few of its
            // points fall exactly on a grid line.
            const double u = -40 + 80.0 * j / 24, v = -40 + 80.0 * i / 24, a = 0.3 * 3.141592653589793 / 180;
            const double x = u * std::cos(a) - v * std::sin(a), y = u * std::sin(a) + v * std::cos(a);
            points.push_back({x, y, 0, x, y, 0});
        }
    const struct {
        const char *name;
        bool ascending;
    } cases[] = {{"ascending lines", true}, {"lines out of order", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tagCorrectPoint> g = grid;
        if (!c.ascending) std::swap(g[3].x, g[4].x); // row 0's x, the columns' coordinates, no longer ascend
        CCorrectManager manager;
        // The build must still succeed with unordered columns; the shared pass then has to cope
        // with that order too.
        ASSERT_EQ(manager.BuildCorrectionGrid(g.data(), n), 1);
        // Both copies start from the same inputs: one is corrected a point at a time, the other in
        // one shared call.
        std::vector<tagCorrectPoint> alone = points, shared = points;
        for (auto &e : alone)
            manager.ApplyGridCorrection(&e, 0, 1);
        manager.ApplyGridCorrectionShared(shared.data(), static_cast<int>(shared.size()));
        for (std::size_t k = 0; k < points.size(); ++k) {
            // memcmp compares the bit patterns, so results such as 0.0 against -0.0, which ==
            // would accept, count as different.
            EXPECT_EQ(std::memcmp(&shared[k].cx, &alone[k].cx, sizeof(double)), 0) << k;
            EXPECT_EQ(std::memcmp(&shared[k].cy, &alone[k].cy, sizeof(double)), 0) << k;
        }
    }
}

// Nodes lie at -50, -25, 0, 25, 50, and fy curves in x, so the column at x = 25 and the cross
// spline give different y just beside it.
TEST(CorrectManager, GridLineHitsReachHalfAMicronAboveALine) {
    // Measured Y curves along x, so the column spline and the cross spline differ near a column.
    const Field fx = [](double x, double) { return x; };
    const Field fy = [](double x, double y) { return y + 0.01 * x * x; };
    const auto g = grid(5, 100, fx, fy);
    CCorrectManager m;
    ASSERT_EQ(m.BuildCorrectionGrid(g.data(), 5), 1);
    const double column = 25, row = -25;
    // The measured y at node (25, -25) is -25 + 0.01 x 625 = -18.75.
    const double node = fy(column, row);
    tagCorrectPoint above = entry(column + 0.5e-6, row), below = entry(column - 0.5e-6, row);
    m.ApplyGridCorrection(&above, 0, 1);
    m.ApplyGridCorrection(&below, 0, 1);
    // A point 0.5e-6 past the column on the +x side is taken as lying on it and gets the node
    // value exactly. The same distance on the -x side goes through the cross spline, which differs
    // from the node value by less than 1e-4.
    EXPECT_EQ(above.cy, node);
    EXPECT_NE(below.cy, node);
    EXPECT_NEAR(below.cy, node, 1e-4);
}

// After successful builds of side 5, each refused call, whatever its side, leaves both the sizes
// and the correction as they were.
TEST(CorrectManager, RefusedBuildsKeepTheCorrectionInForce) {
    CCorrectManager m;
    const auto five = grid(5, 100, bilinearX, bilinearY);
    ASSERT_EQ(m.BuildCorrectionGrid(five.data(), 5), 1);
    ASSERT_EQ(m.BuildPointListCorrection(five.data(), 5), 1);
    const auto four = grid(4, 100, bilinearX, bilinearY);
    for (int n : {-1, 0, 1, 2, 4}) {
        // The four-by-four data is sound, yet sides 2 and 4 are refused just like -1, 0 and 1.
        EXPECT_EQ(m.BuildCorrectionGrid(four.data(), n), 0) << n;
        EXPECT_EQ(m.BuildPointListCorrection(four.data(), n), 0) << n;
    }
    EXPECT_EQ(m.BuildCorrectionGrid(nullptr, 5), 0);
    EXPECT_EQ(m.BuildPointListCorrection(nullptr, 5), 0);
    // Neither size has changed, and the grid still gives the bilinear field from the side-5 build.
    EXPECT_EQ(m.GridSize(), 5);
    EXPECT_EQ(m.PointListSize(), 5);
    tagCorrectPoint p = entry(10.5, -3);
    m.ApplyGridCorrection(&p, 0, 1);
    EXPECT_NEAR(p.cx, bilinearX(10.5, -3), 1e-9);
}

// The point list and the grid are kept apart: building a side-7 grid after a side-3 point list
// leaves the list in use by its own pass.
TEST(CorrectManager, PointListAndGridKeepTheirOwnSides) {
    const Field fx = [](double x, double y) { return x + 0.001 * x * y; };
    const Field fy = [](double x, double y) { return y - 0.002 * x * y; };
    const auto three = grid(3, 100, fx, fy);
    const auto seven = grid(7, 60, bilinearX, bilinearY);
    CCorrectManager m;
    ASSERT_EQ(m.BuildPointListCorrection(three.data(), 3), 1);
    ASSERT_EQ(m.BuildCorrectionGrid(seven.data(), 7), 1);
    EXPECT_EQ(m.PointListSize(), 3);
    EXPECT_EQ(m.GridSize(), 7);
    tagCorrectPoint a = entry(12, -7), b = a;
    m.ApplyPointListCorrection(&a, 0, 1);
    m.ApplyGridCorrection(&b, 0, 1);
    // fx and fy have degree 1 in each variable, within the degree 2 that three nodes a line
    // reproduce.
    EXPECT_NEAR(a.cx, fx(12, -7), 1e-9);
    EXPECT_NEAR(a.cy, fy(12, -7), 1e-9);
    EXPECT_NEAR(b.cx, bilinearX(12, -7), 1e-9);
}

TEST(CorrectManager, PassesWithoutABuildOnlyShearAndTrapezoid) {
    CCorrectManager m;
    m.SetRange(100, 100);
    m.SetShearAndTrapezoid(0.01, 0, 0, 0.02);
    tagCorrectPoint p = entry(10, 20);
    m.ApplyGridCorrection(&p, 0, 1);
    EXPECT_EQ(p.cx, 10 + 20 * 0.01);
    EXPECT_EQ(p.cy, 20 + 20 * 0.02 * 10 / 100);
    tagCorrectPoint q = entry(10, 20);
    m.ApplyPointListCorrection(&q, 0, 1);
    EXPECT_EQ(q.cx, p.cx);
    EXPECT_EQ(q.cy, p.cy);
}

TEST(CorrectManager, GeometryPassSteps) {
    struct Case {
        // The eight settings go to the two setters in this order, and cx and cy are the expected
        // results for `in`.
        double scaleX, scaleY, barrelX, barrelY, parallelX, parallelY, trapezoidX, trapezoidY;
        tagCorrectPoint in;
        double cx, cy;
    };
    // Range 100: normalisers 0.2.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, 0, 0, entry(10, -20), 10, -20},
        {1.000005, 0.999995, 0, 0, 0, 0, 0, 0, entry(10, -20), 10, -20},
        {2, 0.5, 0, 0, 0, 0, 0, 0, entry(10, -20), 20, -10},
        {1, 1, 0.1, 0, 0, 0, 0, 0, entry(10, 2.5), 10 - 4 * 0.1 * (1 - 0.25), 2.5},
        {1, 1, 0.1, 0, 0, 0, 0, 0, entry(-10, 2.5), -10 + 4 * 0.1 * (1 - 0.25), 2.5},
        {1, 1, -0.1, 0, 0, 0, 0, 0, entry(10, 2.5), 10 + 4 * 0.25 * -0.1, 2.5},
        {1, 1, 0, 0.1, 0, 0, 0, 0, entry(2.5, 10), 2.5, 10 - 4 * 0.1 * (1 - 0.25)},
        {1, 1, 0, 0, 0.01, -0.02, 0, 0, entry(10, 20), 10 + 20 * 0.01, 20 + 10 * -0.02},
        {1, 1, 0, 0, 0.01, 0.01, 0, 0, entry(0, 0), 0, 0},
        {1, 1, 0, 0, 0, 0, 0.1, 0.2, entry(10, 20), 10 + 10 * 0.1 * 20 / 100, 20 + 20 * 0.2 * 10 / 100},
    };
    // Worked cases: scales within 5e-6 of 1 leave the point unchanged. Barrel X 0.1 at (10, 2.5)
    // scales y by 0.2 to 0.5, so cx = 10 - 4 x 0.1 x 0.75 = 9.7, with the sign following x. A
    // negative barrel of -0.1 gives 10 - 0.1 instead. Trapezoid 0.1 gives cx = 10 + 10 x 0.1 x 20
    // / 100 = 10.2.
    for (const Case &k : cases) {
        CCorrectManager m;
        m.SetRange(100, 100);
        m.SetScaleAndDistortion(k.scaleX, k.scaleY, k.barrelX, k.barrelY);
        m.SetShearAndTrapezoid(k.parallelX, k.parallelY, k.trapezoidX, k.trapezoidY);
        tagCorrectPoint p = k.in;
        m.ApplyGeometryCorrection(&p, 1);
        EXPECT_DOUBLE_EQ(p.cx, k.cx) << k.in.x << ", " << k.in.y;
        EXPECT_DOUBLE_EQ(p.cy, k.cy) << k.in.x << ", " << k.in.y;
    }
}

// Measured Z along x is 1000 + 2x, so at x = 10.2 the grid gives 1020.4. The point's own z of -4
// enters neither expected value.
TEST(CorrectManager, GridZCorrectionScalesAroundTheCentreNode) {
    // Measured Z rises linearly along x; the centre node holds 1000.
    const Field fz = [](double x, double) { return 1000 + 2 * x; };
    const auto g = grid(5, 100, bilinearX, bilinearY, fz);
    CCorrectManager m;
    ASSERT_EQ(m.BuildCorrectionGrid(g.data(), 5), 1);
    // Z correction is switched on before the ratio is set; Set3DXYRatio returns 1 here.
    m.SetZCorrect(true);
    EXPECT_EQ(m.Set3DXYRatio(0.5, 0.8, 0), 1);
    EXPECT_EQ(m.m_d3DFactorA, 0);
    tagCorrectPoint p = entry(10.2, 3, -4);
    m.ApplyGridCorrection(&p, 0, 1);
    EXPECT_EQ(p.cz, 1020); // 1020.4 + 0.5, cut
    // A third argument of 10 gives factor A = 0.5 / 10 = 0.05. The rise of 20.4 above the centre
    // node is then scaled by 0.8, and the whole-number result is 1016.
    m.Set3DXYRatio(0.5, 0.8, 10);
    EXPECT_EQ(m.m_d3DFactorA, 0.05);
    EXPECT_DOUBLE_EQ(m.m_d3DFactorB, 0.02);
    p = entry(10.2, 3, -4);
    m.ApplyGridCorrection(&p, 0, 1);
    EXPECT_EQ(p.cz, 1016); // 1000 + 20.4 x (1 - 0.2) = 1016.32
}

// Table nodes lie 1024 input units apart, and entries are stored row by row, kTableSide to a row.
// x = 1536 is halfway between node 1 (dX 10) and node 2 (dX 20), which gives +15 and so 1551.
TEST(CorrectManager, TableLookupCutsTowardsZero) {
    using namespace korvane::correction;
    std::vector<tagCorrectTableEntry> table(kTableEntries);
    CCorrectManager m;
    table[1].dX = 10;
    table[2].dX = 20;
    int x = 1536, y = 0;
    m.InterpolateCorrectionTable(table.data(), x, y);
    EXPECT_EQ(x, 1551);
    EXPECT_EQ(y, 0);
    // Halfway between -1 and 0 is -0.5, which is cut towards zero, so x stays at 1536.
    table[1].dX = -1;
    table[2].dX = 0;
    x = 1536;
    m.InterpolateCorrectionTable(table.data(), x, y);
    EXPECT_EQ(x, 1536);

    // On a node the node alone counts.
    table[3 * kTableSide + 7] = {-12, 9, 0};
    x = 7 * 1024;
    y = 3 * 1024;
    m.InterpolateCorrectionTable(table.data(), x, y);
    EXPECT_EQ(x, 7 * 1024 - 12);
    EXPECT_EQ(y, 3 * 1024 + 9);
}

TEST(CorrectManager, TableLookupBeyondTheTableHoldsTheLastNodes) {
    using namespace korvane::correction;
    std::vector<tagCorrectTableEntry> table(kTableEntries);
    // The last entry is the last node of the last row, so every input at or past the table's end
    // takes its offsets whole.
    table[kTableEntries - 1] = {5, -6, 0};
    CCorrectManager m;
    // Values far past the table end, up to 0xFFFFF, must still add exactly the last node's
    // offsets.
    for (int v : {64 * 1024, 0x10000, 0x7FFFF, 0xFFFFF}) {
        int x = v, y = v;
        m.InterpolateCorrectionTable(table.data(), x, y);
        EXPECT_EQ(x, v + 5) << v;
        EXPECT_EQ(y, v - 6) << v;
    }
}

} // namespace
