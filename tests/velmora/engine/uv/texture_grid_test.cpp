// Tests of the texture grid and surface lookup.
#include "engine/uv/texture_grid.h"

#include "surface_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace velmora::engine;

namespace {

// Cells [cv][cu] that list triangle n.
std::vector<std::pair<int, int>> cellsOf(const TextureGrid &grid, uint32_t n) {
    // Cells are scanned row by row, so the pairs come out sorted by cv and then cu, ready to
    // compare with lists written in that order. A triangle listed twice in the same cell still
    // gives one pair.
    std::vector<std::pair<int, int>> out;
    for (int cv = 0; cv < grid.size(); ++cv)
        for (int cu = 0; cu < grid.size(); ++cu) {
            const auto list = grid.cell(cv, cu);
            if (std::find(list.begin(), list.end(), n) != list.end()) out.emplace_back(cv, cu);
        }
    return out;
}

} // namespace

// Atlas corners (0,0), (1,0) and (0,1) map to (0,0,0), (10,0,0) and (0,10,5). At (0.25,0.25) the
// weights are 0.5, 0.25 and 0.25, giving x 2.5, y 2.5 and z 1.25. The point (0.6,0.6) lies past
// edge bc. Its nearest point is (0.5,0.5), with weights 0, 0.5 and 0.5, which gives (5,5,2.5).
TEST(TextureGridLookup, WorkedTriangle) {
    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, 0, 0), atlasVertex(10, 0, 0, 1, 0),
                                       atlasVertex(0, 10, 5, 0, 1)};
    const std::vector<uint32_t> idx = {0, 1, 2};
    TextureGrid grid;
    grid.build(v, idx, 1024);
    const float tol = lookupTolerance(1024, 1024);
    // 0.2 / 1024 ≈ 0.000195, a fifth of one texel of a 1024-texel side.
    EXPECT_NEAR(tol, 0.000195, 1e-6);

    const SurfacePoint in = grid.lookup(0.25, 0.25, tol);
    ASSERT_TRUE(in.valid);
    EXPECT_FLOAT_EQ(in.x, 2.5f);
    EXPECT_FLOAT_EQ(in.y, 2.5f);
    EXPECT_FLOAT_EQ(in.z, 1.25f);

    // Outside by 0.141, far beyond a fifth of a texel.
    EXPECT_FALSE(grid.lookup(0.6, 0.6, tol).valid);
    // The same nearest point counts once the tolerance allows it.
    const SurfacePoint near = grid.lookup(0.6, 0.6, 0.2f);
    ASSERT_TRUE(near.valid);
    EXPECT_FLOAT_EQ(near.x, 5.0f);
    EXPECT_FLOAT_EQ(near.y, 5.0f);
    EXPECT_FLOAT_EQ(near.z, 2.5f);
}

TEST(TextureGridLookup, EmptyGridAndHeldCoordinates) {
    // A default-constructed grid holds no triangles, so even a tolerance of 1 finds nothing.
    TextureGrid empty;
    EXPECT_FALSE(empty.lookup(0.5, 0.5, 1.0f).valid);

    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, 0, 0), atlasVertex(10, 0, 0, 1, 0),
                                       atlasVertex(0, 10, 0, 0, 1)};
    const std::vector<uint32_t> idx = {0, 1, 2};
    TextureGrid grid;
    grid.build(v, idx, 16);
    // NaN and values below 0 are held to the square: (1, 0) is corner B, (0, 0) corner A.
    const SurfacePoint b = grid.lookup(std::nan(""), -3.0, 1e-3f);
    ASSERT_TRUE(b.valid);
    EXPECT_FLOAT_EQ(b.x, 10.0f);
    const SurfacePoint a = grid.lookup(-1.0, -1.0, 1e-3f);
    ASSERT_TRUE(a.valid);
    EXPECT_FLOAT_EQ(a.x, 0.0f);
}

// Both triangles hold (0.5,0.5) on their shared diagonal within the inside margin. The Z 1
// triangle is built first and wins, so the first triangle passing the inside test is taken, with
// no nearest-point comparison.
TEST(TextureGridLookup, SharedEdgeGoesToFirstTriangleAndDegenerateCanWinFallback) {
    // Two triangles over the unit square, at Z 1 and Z 2; the diagonal u + v = 1 is shared.
    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 1, 0, 0), atlasVertex(1, 0, 1, 1, 0),
                                       atlasVertex(0, 1, 1, 0, 1), atlasVertex(1, 1, 2, 1, 1),
                                       atlasVertex(0, 1, 2, 0, 1), atlasVertex(1, 0, 2, 1, 0)};
    TextureGrid grid;
    grid.build(v, std::vector<uint32_t>{0, 1, 2, 3, 4, 5}, 8);
    const SurfacePoint edge = grid.lookup(0.5, 0.5, 1e-3f);
    ASSERT_TRUE(edge.valid);
    EXPECT_FLOAT_EQ(edge.z, 1.0f);

    // A zero-area triangle never passes the inside test but is the nearest one here.
    const std::vector<MeshVertex> d = {atlasVertex(0, 0, 7, 0.5f, 0.5f), atlasVertex(0, 0, 7, 0.5f, 0.5f),
                                       atlasVertex(0, 0, 7, 0.5f, 0.5f)};
    // All three corners sit at (0.5,0.5), so the determinant is zero and the inside test skips
    // this triangle. The nearest-point pass still finds it 0.0001 away, well within 1e-3, and
    // returns its Z of 7.
    TextureGrid degenerate;
    degenerate.build(d, std::vector<uint32_t>{0, 1, 2}, 64);
    const SurfacePoint p = degenerate.lookup(0.5001, 0.5, 1e-3f);
    ASSERT_TRUE(p.valid);
    EXPECT_FLOAT_EQ(p.z, 7.0f);
}

// A triangle shrunk to one point must still be listed in a two-by-two block of cells that never
// leaves the grid.
TEST(TextureGridBuild, ThinTrianglesWidenToTwoByTwoCells) {
    struct Case {
        float u;
        std::vector<int> cells; // columns (= rows)
    };
    // u times 1024 gives 512, 0.2 and 1023.8, which must list cells 511–512, 0–1 and 1022–1023.
    // The same numbers serve as columns and rows because u equals v.
    const Case cases[] = {{0.5f, {511, 512}}, {0.0002f, {0, 1}}, {0.9998f, {1022, 1023}}};
    for (const Case &c : cases) {
        const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, c.u, c.u), atlasVertex(0, 0, 0, c.u, c.u),
                                           atlasVertex(0, 0, 0, c.u, c.u)};
        TextureGrid grid;
        grid.build(v, std::vector<uint32_t>{0, 1, 2}, 1024);
        std::vector<std::pair<int, int>> expected;
        for (int cv : c.cells)
            for (int cu : c.cells)
                expected.emplace_back(cv, cu);
        EXPECT_EQ(cellsOf(grid, 0), expected) << "corner at " << c.u;
    }
}

// The box runs in u from 0.9995 (1023.5 cells, inside the last column) to 1.5, past the square.
// The covered columns must be exactly 1022 and 1023.
TEST(TextureGridBuild, BoxBeyondOneStartingInLastCellTakesItsNeighbour) {
    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, 0.9995f, 0.2f), atlasVertex(0, 0, 0, 1.5f, 0.2f),
                                       atlasVertex(0, 0, 0, 1.2f, 0.6f)};
    TextureGrid grid;
    grid.build(v, std::vector<uint32_t>{0, 1, 2}, 1024);
    const auto cells = cellsOf(grid, 0);
    ASSERT_FALSE(cells.empty());
    int cuMin = 1024, cuMax = -1;
    for (auto [cv, cu] : cells) {
        cuMin = std::min(cuMin, cu);
        cuMax = std::max(cuMax, cu);
    }
    EXPECT_EQ(cuMin, 1022);
    EXPECT_EQ(cuMax, 1023);
}

// Triangle (0,1,9) names a vertex past the four given, and (0,1,3) uses vertex 3, whose u is NaN.
// Both are dropped. (0,1,2) becomes triangle 0, and the trailing 0,1 form no triangle. Its pB x of
// 1 shows that vertex 1 was stored.
TEST(TextureGridBuild, SkipsBadTrianglesAndTrailingIndices) {
    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, 0, 0), atlasVertex(1, 0, 0, 1, 0),
                                       atlasVertex(0, 1, 0, 0, 1), atlasVertex(0, 0, 0, std::nanf(""), 0)};
    TextureGrid grid;
    // Out-of-range index, a non-finite atlas coordinate, one good triangle, two trailing indices.
    grid.build(v, std::vector<uint32_t>{0, 1, 9, 0, 1, 3, 0, 1, 2, 0, 1}, 4);
    EXPECT_EQ(grid.size(), 4);
    EXPECT_EQ(grid.triangleCount(), 1u);
    EXPECT_FLOAT_EQ(grid.triangle(0).pB[0], 1.0f);
}

// Each case lies in one region of the unit right triangle, and the expected values are the weights
// of a, b and c. For example, (0.25,-1) projects onto ab at (0.25,0), giving 0.75 and 0.25. An
// inside point keeps 1−u−v, u and v.
TEST(ClosestPointOnTriangle2D, Regions) {
    struct Case {
        double px, py;
        float a, b, c;
    };
    // Triangle a (0, 0), b (1, 0), c (0, 1).
    const Case cases[] = {
        {-1, -1, 1, 0, 0},             // beyond a
        {2, -0.5, 0, 1, 0},            // beyond b
        {0.25, -1, 0.75, 0.25, 0},     // below edge ab
        {-0.5, 2, 0, 0, 1},            // beyond c
        {-1, 0.25, 0.75, 0, 0.25},     // left of edge ac
        {0.6, 0.6, 0, 0.5, 0.5},       // beyond edge bc
        {0.25, 0.25, 0.5, 0.25, 0.25}, // inside
    };
    for (const Case &c : cases) {
        const Barycentric w = closestPointOnTriangle2D(c.px, c.py, 0, 0, 1, 0, 0, 1);
        EXPECT_FLOAT_EQ(w.a, c.a) << c.px << "," << c.py;
        EXPECT_FLOAT_EQ(w.b, c.b) << c.px << "," << c.py;
        EXPECT_FLOAT_EQ(w.c, c.c) << c.px << "," << c.py;
    }
}

TEST(PixelRule, ModelUvRuleOfTheTexture) {
    struct Case {
        int x, y, w, h;
        double u, v;
    };
    // The expected values follow u = 1 − y/(h−1) and v = 1 − x/(w−1), with a one-pixel side giving
    // 1. So (1,0) in a 3 by 2 texture gives u 1 and v 0.5, and (0,3) in a 1 by 5 texture gives u
    // 0.25 and v 1.
    const Case cases[] = {{0, 0, 3, 2, 1, 1},
                          {2, 1, 3, 2, 0, 0},
                          {1, 0, 3, 2, 1, 0.5},
                          {0, 0, 1, 1, 1, 1},
                          {0, 3, 1, 5, 0.25, 1}};
    for (const Case &c : cases) {
        double u = -1, v = -1;
        pixelToAtlas(PixelRule::ModelUV, c.x, c.y, c.w, c.h, u, v);
        EXPECT_DOUBLE_EQ(u, c.u) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(v, c.v) << c.x << "," << c.y;
    }
}

TEST(PixelRule, ChartImageRuleLooksUpMirroredPixelCentres) {
    double u = 0, v = 0;
    // Texture row 0 is the chart picture's bottom row.
    pixelToAtlas(PixelRule::ChartImage, 0, 0, 4, 2, u, v);
    EXPECT_DOUBLE_EQ(u, 0.125);
    EXPECT_DOUBLE_EQ(v, 0.75);
    pixelToAtlas(PixelRule::ChartImage, 3, 1, 4, 2, u, v);
    EXPECT_DOUBLE_EQ(u, 0.875);
    EXPECT_DOUBLE_EQ(v, 0.25);
}

namespace {

// The lookup as first written: a list per cell and a candidate list per lookup.
SurfacePoint referenceLookup(const std::vector<std::vector<std::vector<GridTriangle>>> &cells, double u,
                             double v, float tol) {
    const int g = static_cast<int>(cells.size());
    // !(u < 1) sends 1, anything larger and NaN to 1, because every comparison with NaN is false.
    // u <= 0 sends zero and below to 0.
    u = !(u < 1) ? 1 : (u <= 0 ? 0 : u);
    v = !(v < 1) ? 1 : (v <= 0 ? 0 : v);
    // The clamp keeps u = 1 in the last cell: 1 × g would otherwise index g.
    const int cu = std::clamp(static_cast<int>(u * g), 0, g - 1);
    const int cv = std::clamp(static_cast<int>(v * g), 0, g - 1);
    // Candidates come from the 5 by 5 block of cells around the point, in row and then column
    // order. A triangle listed in several cells appears several times. The order decides which
    // triangle the first pass returns.
    std::vector<GridTriangle> cand;
    for (int dv = -2; dv <= 2; ++dv)
        for (int du = -2; du <= 2; ++du) {
            const int r = cv + dv, c = cu + du;
            if (r >= 0 && r < g && c >= 0 && c < g)
                cand.insert(cand.end(), cells[r][c].begin(), cells[r][c].end());
        }
    auto point = [](const GridTriangle &t, float a, float b, float c) {
        return SurfacePoint{true, t.pA[0] * a + t.pB[0] * b + t.pC[0] * c,
                            t.pA[1] * a + t.pB[1] * b + t.pC[1] * c, t.pA[2] * a + t.pB[2] * b + t.pC[2] * c};
    };
    // First pass: barycentric weights by Cramer's rule. Nearly flat triangles, with |det| below
    // the float 1e-6, are skipped. A point counts as inside when every weight is at least −1e-5.
    // The thresholds pass through float so they match the grid's constants bit for bit.
    for (const GridTriangle &t : cand) {
        const double uA = t.uvA[0], vA = t.uvA[1], uB = t.uvB[0], vB = t.uvB[1], uC = t.uvC[0], vC = t.uvC[1];
        const double det = (vC - vA) * (uB - uA) - (uC - uA) * (vB - vA);
        if (std::fabs(det) < double(1e-6f)) continue;
        const double bB = ((u - uA) * (vC - vA) - (v - vA) * (uC - uA)) / det;
        const double bC = ((v - vA) * (uB - uA) - (u - uA) * (vB - vA)) / det;
        const double bA = 1 - bB - bC;
        if (bA >= double(-1e-5f) && bB >= double(-1e-5f) && bC >= double(-1e-5f))
            return point(t, float(bA), float(bB), float(bC));
    }
    // Second pass, reached only when no candidate holds the point. For each candidate it takes the
    // nearest point in 2D and keeps the first strict minimum. That point is returned only when its
    // distance is within tol; otherwise the result is invalid.
    double best = std::numeric_limits<float>::max();
    SurfacePoint winner;
    for (const GridTriangle &t : cand) {
        const Barycentric w =
            closestPointOnTriangle2D(u, v, t.uvA[0], t.uvA[1], t.uvB[0], t.uvB[1], t.uvC[0], t.uvC[1]);
        const double uc = double(w.a) * t.uvA[0] + double(w.b) * t.uvB[0] + double(w.c) * t.uvC[0];
        const double vc = double(w.a) * t.uvA[1] + double(w.b) * t.uvB[1] + double(w.c) * t.uvC[1];
        const double d = std::sqrt((v - vc) * (v - vc) + (u - uc) * (u - uc));
        if (d < best) {
            best = d;
            winner = point(t, w.a, w.b, w.c);
        }
    }
    return best <= double(tol) ? winner : SurfacePoint{};
}

} // namespace

// The flat grid is unpacked into per-cell vectors of triangles. The two lookups must then agree
// bit for bit on 20000 seeded random points, including points up to 0.05 outside the square. At
// least 1000 points must hit something. The lookups run on a copy, so copying must keep the grid
// usable.
TEST(TextureGridLookup, FlatLayoutGivesTheResultsOfPerCellLists) {
    // Random small triangles (charts with gaps between them), many lookups, bit-for-bit equal results.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, 1.0f), off(-0.03f, 0.03f), z(-5.0f, 5.0f);
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    for (int t = 0; t < 400; ++t) {
        const float cu = pos(rng), cv = pos(rng);
        for (int k = 0; k < 3; ++k) {
            idx.push_back(static_cast<uint32_t>(v.size()));
            v.push_back(atlasVertex(z(rng), z(rng), z(rng), cu + off(rng), cv + off(rng)));
        }
    }
    const int g = 32;
    TextureGrid grid;
    grid.build(v, idx, g);
    const TextureGrid copy = grid;

    std::vector<std::vector<std::vector<GridTriangle>>> cells(g, std::vector<std::vector<GridTriangle>>(g));
    for (int cv = 0; cv < g; ++cv)
        for (int cu = 0; cu < g; ++cu)
            for (uint32_t n : grid.cell(cv, cu))
                cells[cv][cu].push_back(grid.triangle(n));

    const float tol = lookupTolerance(64, 64);
    std::uniform_real_distribution<double> uv(-0.05, 1.05);
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        const double u = uv(rng), vv = uv(rng);
        const SurfacePoint a = copy.lookup(u, vv, tol);
        const SurfacePoint b = referenceLookup(cells, u, vv, tol);
        ASSERT_EQ(a.valid, b.valid) << u << "," << vv;
        if (a.valid) {
            ++valid;
            ASSERT_EQ(a.x, b.x);
            ASSERT_EQ(a.y, b.y);
            ASSERT_EQ(a.z, b.z);
        }
    }
    EXPECT_GT(valid, 1000);
}

// A copy keeps its own cells and triangles. Rebuilding the original at size 4 with Z 2 leaves the
// copy at size 8, still answering Z 1.
TEST(TextureGridBuild, CopyStaysAsItWasWhenTheGridIsRebuilt) {
    const std::vector<MeshVertex> a = {atlasVertex(0, 0, 1, 0, 0), atlasVertex(0, 0, 1, 1, 0),
                                       atlasVertex(0, 0, 1, 0, 1)};
    const std::vector<MeshVertex> b = {atlasVertex(0, 0, 2, 0, 0), atlasVertex(0, 0, 2, 1, 0),
                                       atlasVertex(0, 0, 2, 0, 1)};
    TextureGrid grid;
    grid.build(a, std::vector<uint32_t>{0, 1, 2}, 8);
    const TextureGrid copy = grid;
    grid.build(b, std::vector<uint32_t>{0, 1, 2}, 4);
    EXPECT_EQ(copy.size(), 8);
    EXPECT_FLOAT_EQ(copy.lookup(0.2, 0.2, 1e-3f).z, 1.0f);
    EXPECT_FLOAT_EQ(grid.lookup(0.2, 0.2, 1e-3f).z, 2.0f);
}

TEST(TextureGridBuild, CoordinatesFarBeyondTheSquareLandAtItsEdge) {
    // Far beyond 1: the last two columns, as for any box wholly past the edge; far below 0: the
    // first two rows.
    const std::vector<MeshVertex> v = {atlasVertex(0, 0, 0, 1e10f, -3e9f), atlasVertex(0, 0, 0, 2e10f, -3e9f),
                                       atlasVertex(0, 0, 0, 1.5e10f, -1e9f)};
    // Corners from 1e10 to 2e10 in u and −3e9 to −1e9 in v must still map inside the grid.
    // Expected, in cv then cu order, are the first two rows crossed with the last two columns.
    TextureGrid grid;
    grid.build(v, std::vector<uint32_t>{0, 1, 2}, 1024);
    const std::vector<std::pair<int, int>> expected = {{0, 1022}, {0, 1023}, {1, 1022}, {1, 1023}};
    EXPECT_EQ(cellsOf(grid, 0), expected);
}
