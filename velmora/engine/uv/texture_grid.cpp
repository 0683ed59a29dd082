// Building the triangle lookup grid and finding the surface point of an atlas coordinate.
#include "engine/uv/texture_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::engine {

namespace {

// Inclusive range of grid cells a triangle is listed in: columns cu0..cu1 along u and rows
// cv0..cv1 along v.
struct CellBox {
    int cu0, cu1, cv0, cv1;
};

// A thin box is widened to one cell around its centre, held to the unit square.
void widen(float &lo, float &hi, float cell, float half) {
    // Only a span narrower than one cell is changed. For example, with g = 4 (cell 0.25, half
    // 0.125), lo 0.5 and hi 0.52 give a centre of 0.51, so the span becomes 0.385..0.635. Near an
    // edge the clamp can leave the span shorter than a cell.
    if (hi - lo < cell) {
        const float c = (lo + hi) * 0.5f;
        hi = std::min(c + half, 1.0f);
        lo = std::max(c - half, 0.0f);
    }
}

// First and last cell of a box side; a box inside one cell also takes its neighbours.
void cellRange(float lo, float hi, int g, int &first, int &last) {
    // For example, with g = 4, lo 0.385 and hi 0.635 give cells 1..2. A coordinate of exactly 1.0
    // gives 4, which is held to the last cell, 3.
    const float gf = static_cast<float>(g);
    // Held to the unit square before the cut: coordinates far outside it (tiled or broken
    // texture coordinates) would not fit an int.
    first = std::clamp(static_cast<int>(std::clamp(lo, 0.0f, 1.0f) * gf), 0, g - 1);
    last = std::clamp(static_cast<int>(std::clamp(hi, 0.0f, 1.0f) * gf), 0, g - 1);
    // At a grid edge only the inner side grows: lo 0.3 and hi 0.45 give 0..2 in the middle, but
    // 0.0..0.1 gives 0..1. With g = 1 the range stays 0..0.
    if (first == last) {
        if (first > 0) --first;
        if (last < g - 1) ++last;
    }
}

// Takes the atlas bounding box of the three corners, widens each axis on its own, then cuts each
// axis into cells. g must be at least 1, which build ensures.
CellBox cellBoxOf(const GridTriangle &t, int g) {
    float uMin = std::min({t.uvA[0], t.uvB[0], t.uvC[0]});
    float uMax = std::max({t.uvA[0], t.uvB[0], t.uvC[0]});
    float vMin = std::min({t.uvA[1], t.uvB[1], t.uvC[1]});
    float vMax = std::max({t.uvA[1], t.uvB[1], t.uvC[1]});
    const float cell = 1.0f / static_cast<float>(g);
    const float half = cell * 0.5f;
    widen(uMin, uMax, cell, half);
    widen(vMin, vMax, cell, half);
    CellBox box{};
    cellRange(uMin, uMax, g, box.cu0, box.cu1);
    cellRange(vMin, vMax, g, box.cv0, box.cv1);
    return box;
}

// Values of 1 or more, and NaN, become 1; values of 0 or less become 0.
double holdUnit(double x) {
    // Every comparison with NaN is false, so the negated test sends NaN to 1 along with values of
    // 1 or more.
    if (!(x < 1.0)) return 1.0;
    if (x <= 0.0) return 0.0;
    return x;
}

bool finite2(const float *uv) {
    return std::isfinite(uv[0]) && std::isfinite(uv[1]);
}

// Blends the corner positions with the given weights as they are, without normalising them. The
// result is always marked valid.
SurfacePoint weighted(const GridTriangle &t, float wA, float wB, float wC) {
    SurfacePoint p;
    p.valid = true;
    p.x = t.pA[0] * wA + t.pB[0] * wB + t.pC[0] * wC;
    p.y = t.pA[1] * wA + t.pB[1] * wB + t.pC[1] * wC;
    p.z = t.pA[2] * wA + t.pB[2] * wB + t.pC[2] * wC;
    return p;
}

// The exact test: true with the point when (u, v) lies in the triangle (with a small margin).
bool insideTest(const GridTriangle &t, double u, double v, SurfacePoint &out) {
    // Solves for the barycentric weights by Cramer's rule in double precision. det is twice the
    // signed area of the uv triangle, and dividing by it makes the weights the same for either
    // winding. Triangles with |det| under 1e-6 are never reported as containing the point.
    const double uA = t.uvA[0], vA = t.uvA[1];
    const double uB = t.uvB[0], vB = t.uvB[1];
    const double uC = t.uvC[0], vC = t.uvC[1];
    const double det = (vC - vA) * (uB - uA) - (uC - uA) * (vB - vA);
    if (std::fabs(det) < static_cast<double>(1e-6f)) return false;
    const double bB = ((u - uA) * (vC - vA) - (v - vA) * (uC - uA)) / det;
    const double bC = ((v - vA) * (uB - uA) - (u - uA) * (vB - vA)) / det;
    const double bA = 1.0 - bB - bC;
    // Weights down to -1e-5 are accepted, so a point on an edge shared by two triangles is taken
    // by the first one tested. Slightly negative weights can therefore reach weighted().
    const double margin = static_cast<double>(-1e-5f);
    if (bA >= margin && bB >= margin && bC >= margin) {
        out = weighted(t, static_cast<float>(bA), static_cast<float>(bB), static_cast<float>(bC));
        return true;
    }
    return false;
}

} // namespace

// Finds the closest point by testing which region of the plane p falls in: corner A, corner B,
// edge AB, corner C, edge AC, edge BC, and otherwise the interior. The weights returned sum to 1.
// For example, with A(0,0), B(1,0), C(0,1) and p(0.5,-1): d1 = 0.5, d2 = -1, d3 = -0.5, d4 = -1
// and vc = -1, so the AB branch gives t = 0.5 and the weights {0.5, 0.5, 0}.
Barycentric closestPointOnTriangle2D(double px, double py, double ax, double ay, double bx, double by,
                                     double cx, double cy) {
    auto dot = [](double x0, double y0, double x1, double y1) { return x0 * x1 + y0 * y1; };
    const double abx = bx - ax, aby = by - ay;
    const double acx = cx - ax, acy = cy - ay;

    const double d1 = dot(abx, aby, px - ax, py - ay);
    const double d2 = dot(acx, acy, px - ax, py - ay);
    if (d1 <= 0 && d2 <= 0) return {1, 0, 0};

    const double d3 = dot(abx, aby, px - bx, py - by);
    const double d4 = dot(acx, acy, px - bx, py - by);
    if (d3 >= 0 && d4 <= d3) return {0, 1, 0};

    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double t = d1 / (d1 - d3);
        return {static_cast<float>(1 - t), static_cast<float>(t), 0};
    }

    const double d5 = dot(abx, aby, px - cx, py - cy);
    const double d6 = dot(acx, acy, px - cx, py - cy);
    if (d6 >= 0 && d5 <= d6) return {0, 0, 1};

    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double t = d2 / (d2 - d6);
        return {static_cast<float>(1 - t), 0, static_cast<float>(t)};
    }

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {0, static_cast<float>(1 - t), static_cast<float>(t)};
    }

    // p lies inside the triangle, so the region values normalised by their sum are p's own
    // barycentric weights.
    const double k = 1 / (va + vb + vc);
    const double s = vb * k;
    const double t = vc * k;
    return {static_cast<float>(1 - s - t), static_cast<float>(s), static_cast<float>(t)};
}

// Under ModelUV the axes swap: u comes from the row y and v from the column x. For example, in a 5
// x 5 texture pixel (0,0) maps to u = v = 1, and y = 4 maps to u = 0. Under ChartImage in a 4 x 4
// texture, pixel (0,0) maps to u = 0.125 and v = 0.875.
void pixelToAtlas(PixelRule rule, int x, int y, int width, int height, double &u, double &v) {
    if (rule == PixelRule::ChartImage) {
        u = (x + 0.5) / width;
        v = 1.0 - (y + 0.5) / height;
        return;
    }
    // One pixel high or wide: 0 / 0 would give NaN, which the lookup holds to 1.
    u = height > 1 ? 1.0 - static_cast<double>(y) / (height - 1) : 1.0;
    v = width > 1 ? 1.0 - static_cast<double>(x) / (width - 1) : 1.0;
}

// For example, a 2048 x 1024 atlas gives 1 / 10240, about 9.8e-5 atlas units. Sides of 0 give 1 /
// 0, a float infinity, so any nearest candidate counts.
float lookupTolerance(int atlasWidth, int atlasHeight) {
    return 1.0f / static_cast<float>(std::max(atlasWidth, atlasHeight) * 5);
}

// Only this object's reference is dropped; copies that share the data keep it.
void TextureGrid::clear() {
    m_data.reset();
}

// Builds into a fresh Data by a counting pass followed by a filling pass, and installs it only at
// the end. Copies sharing the old data see no change, and an exception during the build leaves
// this grid as it was.
void TextureGrid::build(std::span<const MeshVertex> vertices, std::span<const uint32_t> indices,
                        int gridSize) {
    auto data = std::make_shared<Data>();
    const int g = std::max(gridSize, 1);
    // At the default size of 1024 this is 1,048,576 cells, each with its own offset in cellStart.
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);

    // First pass: the triangles and their cell boxes, and how many entries each cell gets.
    std::vector<CellBox> boxes;
    data->triangles.reserve(indices.size() / 3);
    boxes.reserve(indices.size() / 3);
    std::vector<uint32_t> counts(cells, 0);
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const uint32_t ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
        if (ia >= vertices.size() || ib >= vertices.size() || ic >= vertices.size()) continue;
        const MeshVertex &a = vertices[ia], &b = vertices[ib], &c = vertices[ic];
        if (!finite2(a.atlasUv) || !finite2(b.atlasUv) || !finite2(c.atlasUv)) continue;
        GridTriangle t;
        std::copy_n(a.position, 3, t.pA);
        std::copy_n(b.position, 3, t.pB);
        std::copy_n(c.position, 3, t.pC);
        std::copy_n(a.atlasUv, 2, t.uvA);
        std::copy_n(b.atlasUv, 2, t.uvB);
        std::copy_n(c.atlasUv, 2, t.uvC);
        // The box is computed once and stored, so the filling pass writes exactly the cells that
        // were counted here.
        const CellBox box = cellBoxOf(t, g);
        for (int cv = box.cv0; cv <= box.cv1; ++cv)
            for (int cu = box.cu0; cu <= box.cu1; ++cu)
                ++counts[static_cast<std::size_t>(cv) * g + cu];
        // A triangle's number in the cells is its position in data->triangles, not its place in
        // the index array, since skipped triangles leave no gap.
        data->triangles.push_back(t);
        boxes.push_back(box);
    }

    // Offsets, then the second pass fills every cell in triangle order.
    data->cellStart.resize(cells + 1);
    // Exclusive prefix sums. For example, counts {2, 0, 3} give cellStart {0, 2, 2, 5}, and cell k
    // owns cellTriangles[cellStart[k], cellStart[k + 1]).
    std::size_t total = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        data->cellStart[k] = total;
        total += counts[k];
    }
    data->cellStart[cells] = total;
    data->cellTriangles.resize(total);
    // Each cell's write cursor starts at its own offset and moves on one slot per write. Visiting
    // triangles in increasing n keeps every cell list in ascending order, which the first-hit rule
    // of lookup relies on.
    std::vector<std::size_t> fill(data->cellStart.begin(), data->cellStart.end() - 1);
    for (std::size_t n = 0; n < boxes.size(); ++n) {
        const CellBox &box = boxes[n];
        for (int cv = box.cv0; cv <= box.cv1; ++cv)
            for (int cu = box.cu0; cu <= box.cu1; ++cu)
                data->cellTriangles[fill[static_cast<std::size_t>(cv) * g + cu]++] = static_cast<uint32_t>(n);
    }
    data->size = g;
    m_data = std::move(data);
}

std::span<const uint32_t> TextureGrid::cell(int cv, int cu) const {
    // Returns an empty span for an empty grid or a cell outside 0..size-1.
    if (!m_data || cv < 0 || cu < 0 || cv >= m_data->size || cu >= m_data->size) return {};
    const std::size_t k = static_cast<std::size_t>(cv) * m_data->size + cu;
    const Data &d = *m_data;
    // Cells are stored row-major, so k = cv * g + cu.
    return {d.cellTriangles.data() + d.cellStart[k], d.cellStart[k + 1] - d.cellStart[k]};
}

// Counts element sizes only, not spare vector capacity or the Data object itself.
std::size_t TextureGrid::memoryBytes() const {
    if (!m_data) return 0;
    return m_data->triangles.size() * sizeof(GridTriangle) + m_data->cellStart.size() * sizeof(std::size_t) +
           m_data->cellTriangles.size() * sizeof(uint32_t);
}

// Holds (u, v) to the unit square and scans the 5 x 5 cells around it twice. The first scan
// returns the first triangle that contains the point. The second scan takes the candidate whose
// closest point lies nearest and accepts it only within tolerance.
SurfacePoint TextureGrid::lookup(double u, double v, float tolerance) const {
    if (!m_data) return {};
    const Data &d = *m_data;
    const int g = d.size;
    u = holdUnit(u);
    v = holdUnit(v);
    // u = 1 would give g, so the clamp moves it to g - 1. For example, with g = 1024, u = 0.5
    // gives column 512 and a window of columns 510..514.
    const int cu = std::clamp(static_cast<int>(u * g), 0, g - 1);
    const int cv = std::clamp(static_cast<int>(v * g), 0, g - 1);
    const int cu0 = std::max(cu - 2, 0), cu1 = std::min(cu + 2, g - 1);
    const int cv0 = std::max(cv - 2, 0), cv1 = std::min(cv + 2, g - 1);

    // The candidates of one row of cells are one contiguous run of the flat array.
    auto rowRun = [&](int row) -> std::span<const uint32_t> {
        const std::size_t base = static_cast<std::size_t>(row) * g;
        const std::size_t from = d.cellStart[base + cu0], to = d.cellStart[base + cu1 + 1];
        return {d.cellTriangles.data() + from, to - from};
    };

    bool anyCandidate = false;
    SurfacePoint hit;
    for (int row = cv0; row <= cv1; ++row) {
        for (const uint32_t n : rowRun(row)) {
            anyCandidate = true;
            // Overlaps are settled by scan order: rows by increasing v, then cells by increasing
            // u, then triangle number within a cell.
            if (insideTest(d.triangles[n], u, v, hit)) return hit;
        }
    }
    // When no triangle is near, the result is invalid and the nearest scan is skipped.
    if (!anyCandidate) return {};

    // Starting at the float maximum lets any realistic distance win. A NaN distance never wins,
    // because the < comparison is false.
    double best = static_cast<double>(std::numeric_limits<float>::max());
    const GridTriangle *winner = nullptr;
    Barycentric winnerWeights;
    for (int row = cv0; row <= cv1; ++row) {
        for (const uint32_t n : rowRun(row)) {
            const GridTriangle &t = d.triangles[n];
            const Barycentric w =
                closestPointOnTriangle2D(u, v, t.uvA[0], t.uvA[1], t.uvB[0], t.uvB[1], t.uvC[0], t.uvC[1]);
            // Rebuilds the closest point in double precision from the float weights, then measures
            // its distance to (u, v).
            const double uc = static_cast<double>(w.a) * t.uvA[0] + static_cast<double>(w.b) * t.uvB[0] +
                              static_cast<double>(w.c) * t.uvC[0];
            const double vc = static_cast<double>(w.a) * t.uvA[1] + static_cast<double>(w.b) * t.uvB[1] +
                              static_cast<double>(w.c) * t.uvC[1];
            const double dist = std::sqrt((v - vc) * (v - vc) + (u - uc) * (u - uc));
            if (dist < best) {
                best = dist;
                winner = &t;
                winnerWeights = w;
            }
        }
    }
    // The negated <= also rejects a NaN tolerance. winner stays null only when no distance beat
    // the starting value.
    if (winner == nullptr || !(best <= static_cast<double>(tolerance))) return {};
    // These are the weights of the closest point, so an accepted near miss lands on the triangle's
    // edge or corner rather than outside it.
    return weighted(*winner, winnerWeights.a, winnerWeights.b, winnerWeights.c);
}

} // namespace velmora::engine
