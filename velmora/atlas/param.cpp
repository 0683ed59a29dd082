// Flattening: planar projection for flat charts, least-squares conformal maps otherwise; charts that
// cannot be flattened without flips or overlaps are split.
#include "atlas/internal.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velmora::atlas::internal {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Planar projection is tried only when every face normal's cosine with the area-weighted chart
// normal reaches this value; single-face charts are projected whatever it is.
constexpr double kPlanarCos = 0.9999995; // about 0.06 degrees
// Fallback projection after LSCM fails needs every face within 60 degrees of the chart normal
// (cosine 0.5); otherwise the chart is split.
constexpr double kOrthoCos = 0.5;
// Flattening-error bound: area-weighted L2 stretch of one chart. Charts of fewer faces are kept whatever
// their stretch, so noise cannot cut a surface into single faces.
constexpr double kMaxChartStretch = 1.02;
// Threshold on face count below which the stretch test in accept is skipped.
constexpr std::size_t kMinSplitFaces = 8;

double dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 sub(const Vec3 &a, const Vec3 &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(const Vec3 &a) {
    const double l = std::sqrt(dot(a, a));
    // A zero-length input gives +z instead of NaNs, so callers always receive a unit vector.
    return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : Vec3{0, 0, 1};
}

Vec3 position(const InputMesh &mesh, uint32_t v) {
    // Positions are packed as three floats per vertex; the id is read as a mesh vertex index and
    // widened to double.
    const float *p = mesh.positions.data() + 3 * std::size_t(v);
    return {double(p[0]), double(p[1]), double(p[2])};
}

// The axis along which the points' bounding box is longest.
int longestAxis(const std::vector<Vec3> &points) {
    // Infinite starting bounds let the first point set both ends; with no points every span is
    // -infinity and axis 0 is returned.
    Vec3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Vec3 &p : points) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        // Strict comparison keeps the lower axis on ties, so a cube's bounds give axis 0.
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    }
    return axis;
}

uint64_t edgeKey(uint32_t a, uint32_t b) {
    // Order-independent key: (7, 3) and (3, 7) both give (3 << 32) | 7, so both half-edges of one
    // edge share it.
    return (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

// Chart vertices are welded vertices in order of first use.
FlatChart buildLocal(const InputMesh &mesh, const Topology &topo, std::vector<uint32_t> faces) {
    FlatChart c;
    // Sorting makes local vertex numbering, and so every later result, independent of the order
    // the faces arrive in.
    std::sort(faces.begin(), faces.end());
    c.faces = std::move(faces);
    c.corners.resize(c.faces.size() * 3);
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(c.faces.size() * 2);
    for (std::size_t i = 0; i < c.faces.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = topo.weld[mesh.indices[3 * std::size_t(c.faces[i]) + k]];
            // emplace inserts only on first sight of w, offering the next free local index; fresh
            // tells whether it was taken.
            auto [it, fresh] = local.emplace(w, uint32_t(c.verts.size()));
            if (fresh) c.verts.push_back(w);
            c.corners[3 * i + k] = it->second;
        }
        c.area3d += topo.faceArea[c.faces[i]];
    }
    c.uv.assign(c.verts.size() * 2, 0.0);
    return c;
}

// One directed half-edge of a chart face in local vertex ids; key is shared with the opposite
// direction.
struct EdgeUse {
    uint64_t key;
    uint32_t from, to;
};

std::vector<EdgeUse> edgeUses(const FlatChart &c) {
    std::vector<EdgeUse> uses;
    uses.reserve(c.corners.size());
    for (std::size_t i = 0; i < c.corners.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c.corners[i + k], b = c.corners[i + (k + 1) % 3];
            uses.push_back({edgeKey(a, b), a, b});
        }
    }
    // Sorting by key puts all uses of one undirected edge next to each other; ordering by from
    // inside a group keeps the result deterministic.
    std::sort(uses.begin(), uses.end(), [](const EdgeUse &x, const EdgeUse &y) {
        return x.key != y.key ? x.key < y.key : x.from < y.from;
    });
    return uses;
}

// Boundary half-edges of a chart (edges used once), or false when the chart is not a manifold disk with
// one boundary loop.
bool diskBoundary(const FlatChart &c, std::vector<std::pair<uint32_t, uint32_t>> *boundary) {
    const std::vector<EdgeUse> uses = edgeUses(c);
    std::vector<uint32_t> next(c.verts.size(), kNone);
    std::size_t edges = 0, boundaryEdges = 0;
    uint32_t start = kNone;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].key == uses[i].key)
            ++j;
        ++edges;
        // Three or more uses means the edge joins more than two faces: non-manifold.
        if (j - i > 2) return false;
        // Two uses in the same direction means neighbouring faces have opposite winding.
        if (j - i == 2 && uses[i].from == uses[i + 1].from) return false;
        // An edge used once is on the boundary, directed as its face winds; next records the loop
        // successor of each boundary vertex.
        if (j - i == 1) {
            if (next[uses[i].from] != kNone) return false; // pinched
            next[uses[i].from] = uses[i].to;
            if (boundary) boundary->emplace_back(uses[i].from, uses[i].to);
            ++boundaryEdges;
            if (start == kNone) start = uses[i].from;
        }
        i = j;
    }
    // No boundary edges means a closed surface, which cannot be a disk.
    if (boundaryEdges == 0) return false;
    // Euler characteristic V - E + F must be 1 for a disk: a single triangle gives 3 - 3 + 1 = 1,
    // a tube gives 0.
    if (int64_t(c.verts.size()) - int64_t(edges) + int64_t(c.faces.size()) != 1) return false;
    std::size_t loop = 0;
    uint32_t v = start;
    // Following next from start must come back to start after exactly boundaryEdges steps, proving
    // one loop holds every boundary edge; the step bound keeps the walk finite.
    do {
        v = next[v];
        ++loop;
    } while (v != kNone && v != start && loop <= boundaryEdges);
    return v == start && loop == boundaryEdges;
}

double signedArea(const double *a, const double *b, const double *c) {
    // Half the 2D cross product: positive when a, b, c run counter-clockwise.
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

double orient(const double *a, const double *b, const double *c) {
    // Twice the signed area; its sign tells which side of line ab point c lies on, zero when
    // collinear.
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool onSegment(const double *a, const double *b, const double *p) {
    // A bounding-box test only, meaningful because callers use it just when p is already collinear
    // with a and b.
    return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
           p[1] <= std::max(a[1], b[1]);
}

bool segmentsMeet(const double *a, const double *b, const double *c, const double *d) {
    const double d1 = orient(c, d, a), d2 = orient(c, d, b), d3 = orient(a, b, c), d4 = orient(a, b, d);
    // Proper crossing: each segment's endpoints lie strictly on opposite sides of the other's
    // line.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    // Exactly collinear touching cases also count as meeting, so a vertex lying on another edge is
    // caught.
    if (d1 == 0 && onSegment(c, d, a)) return true;
    if (d2 == 0 && onSegment(c, d, b)) return true;
    if (d3 == 0 && onSegment(a, b, c)) return true;
    if (d4 == 0 && onSegment(a, b, d)) return true;
    return false;
}

// Whether any two non-adjacent boundary edges meet; a uniform grid keeps it near linear.
bool boundaryCrosses(const FlatChart &c, const std::vector<std::pair<uint32_t, uint32_t>> &boundary) {
    const std::size_t n = boundary.size();
    // A single loop of three edges has no pair of non-adjacent edges.
    if (n < 4) return false;
    // Every boundary vertex starts one edge of the loop, so start vertices alone give the full
    // bounds.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (auto &e : boundary) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], c.uv[2 * e.first + k]);
            hi[k] = std::max(hi[k], c.uv[2 * e.first + k]);
        }
    }
    // About sqrt(n) cells per side, e.g. 100 edges give a 10 by 10 grid, capped at 512.
    const int grid = std::clamp(int(std::sqrt(double(n))), 1, 512);
    // A zero-width extent maps every coordinate to cell 0.
    const double sx = hi[0] > lo[0] ? grid / (hi[0] - lo[0]) : 0.0;
    const double sy = hi[1] > lo[1] ? grid / (hi[1] - lo[1]) : 0.0;
    // Clamping puts the maximum coordinate, which maps to exactly grid, into the last cell.
    auto cell = [grid](double t) { return std::clamp(int(t), 0, grid - 1); };
    std::vector<std::vector<uint32_t>> cells(std::size_t(grid) * grid);
    // tested[j] == i marks edge j as already compared with edge i, so an edge spanning several
    // shared cells is tested once.
    std::vector<uint32_t> tested(n, kNone);
    for (uint32_t i = 0; i < n; ++i) {
        const double *a = &c.uv[2 * boundary[i].first];
        const double *b = &c.uv[2 * boundary[i].second];
        const int x0 = cell((std::min(a[0], b[0]) - lo[0]) * sx),
                  x1 = cell((std::max(a[0], b[0]) - lo[0]) * sx);
        const int y0 = cell((std::min(a[1], b[1]) - lo[1]) * sy),
                  y1 = cell((std::max(a[1], b[1]) - lo[1]) * sy);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                auto &list = cells[std::size_t(y) * grid + x];
                // Edge i is compared only with edges inserted before it, then added to the cell,
                // so each pair is tested at most once.
                for (uint32_t j : list) {
                    if (tested[j] == i) continue;
                    tested[j] = i;
                    const auto &e = boundary[j];
                    // Edges sharing an endpoint touch by construction and are skipped.
                    if (e.first == boundary[i].first || e.first == boundary[i].second ||
                        e.second == boundary[i].first || e.second == boundary[i].second) {
                        continue;
                    }
                    if (segmentsMeet(a, b, &c.uv[2 * e.first], &c.uv[2 * e.second])) return true;
                }
                list.push_back(i);
            }
        }
    }
    return false;
}

// Scales the uv so that the chart's uv area equals its surface area; false when the map is degenerate.
bool normalizeScale(FlatChart &c) {
    double area = 0.0;
    for (std::size_t i = 0; i < c.corners.size(); i += 3) {
        area += signedArea(&c.uv[2 * c.corners[i]], &c.uv[2 * c.corners[i + 1]], &c.uv[2 * c.corners[i + 2]]);
    }
    // Mirroring u reverses every face's orientation, so all signed areas change sign together.
    if (area < 0) { // a mirrored solution: turn it over
        for (std::size_t v = 0; v < c.verts.size(); ++v)
            c.uv[2 * v] = -c.uv[2 * v];
        area = -area;
    }
    // Written with negated comparisons so a NaN area also fails.
    if (!(area > 0) || !std::isfinite(area) || !(c.area3d > 0)) return false;
    // uv area grows with the square of the scale: a uv area of 4 and a surface area of 16 give s =
    // 2.
    const double s = std::sqrt(c.area3d / area);
    // Translating by the minimum corner puts the chart's bounding box at the origin.
    double lo[2] = {HUGE_VAL, HUGE_VAL};
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        lo[0] = std::min(lo[0], c.uv[2 * v]);
        lo[1] = std::min(lo[1], c.uv[2 * v + 1]);
    }
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        c.uv[2 * v] = (c.uv[2 * v] - lo[0]) * s;
        c.uv[2 * v + 1] = (c.uv[2 * v + 1] - lo[1]) * s;
    }
    return true;
}

// Returns the area-weighted average face normal and writes to minCos the smallest cosine between
// any face normal and it, never above 1.
Vec3 chartNormal(const Topology &topo, const FlatChart &c, double *minCos) {
    Vec3 sum{0, 0, 0};
    for (uint32_t f : c.faces) {
        for (int k = 0; k < 3; ++k)
            sum[k] += topo.faceNormal[f][k] * topo.faceArea[f];
    }
    const Vec3 n = normalized(sum);
    double m = 1.0;
    for (uint32_t f : c.faces)
        m = std::min(m, dot(topo.faceNormal[f], n));
    *minCos = m;
    return n;
}

void project(const InputMesh &mesh, FlatChart &c, const Vec3 &normal) {
    // A world axis whose component along the normal is below 0.6 keeps the cross product well away
    // from zero.
    const Vec3 helper = std::fabs(normal[0]) < 0.6   ? Vec3{1, 0, 0}
                        : std::fabs(normal[1]) < 0.6 ? Vec3{0, 1, 0}
                                                     : Vec3{0, 0, 1};
    const Vec3 t1 = normalized(cross(helper, normal));
    // t1, t2 and the normal form an orthonormal frame; for normal (0,0,1), t1 = (0,-1,0) and t2 =
    // (1,0,0), so u = -y and v = x.
    const Vec3 t2 = cross(normal, t1);
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        const Vec3 p = position(mesh, c.verts[v]);
        c.uv[2 * v] = dot(p, t1);
        c.uv[2 * v + 1] = dot(p, t2);
    }
}

// Least-squares conformal map with two pinned vertices, solved through the normal equations.
bool lscm(const InputMesh &mesh, FlatChart &c) {
    const std::size_t n = c.verts.size();
    std::vector<Vec3> pos(n);
    for (std::size_t v = 0; v < n; ++v)
        pos[v] = position(mesh, c.verts[v]);
    // Pins: the extreme vertices along the longest side of the bounding box.
    const int axis = longestAxis(pos);
    uint32_t pinA = 0, pinB = 0;
    for (uint32_t v = 1; v < n; ++v) {
        if (pos[v][axis] < pos[pinA][axis]) pinA = v;
        if (pos[v][axis] > pos[pinB][axis]) pinB = v;
    }
    // Equal pins happen only when every vertex has the same coordinate along the axis; no pin pair
    // exists then.
    if (pinA == pinB) return false;
    const Vec3 d = sub(pos[pinB], pos[pinA]);
    // Pin A sits at the origin and pin B on the u axis at their 3D distance.
    const double pinned[2][2] = {{0.0, 0.0}, {std::sqrt(dot(d, d)), 0.0}};

    // column maps each vertex coordinate to an unknown, or -1 when pinned; freeCount ends at 2(n -
    // 2).
    std::vector<int> column(2 * n);
    int freeCount = 0;
    for (uint32_t v = 0; v < n; ++v) {
        const bool pin = v == pinA || v == pinB;
        column[2 * v] = pin ? -1 : freeCount++;
        column[2 * v + 1] = pin ? -1 : freeCount++;
    }
    auto pinValue = [&](uint32_t v, int k) { return pinned[v == pinA ? 0 : 1][k]; };

    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(c.faces.size() * 12);
    // Each face contributes two rows, one for each component of its residual.
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(Eigen::Index(c.faces.size() * 2));
    for (std::size_t i = 0; i < c.faces.size(); ++i) {
        const uint32_t *corner = &c.corners[3 * i];
        const Vec3 e1 = sub(pos[corner[1]], pos[corner[0]]);
        const Vec3 e2 = sub(pos[corner[2]], pos[corner[0]]);
        const double l1 = std::sqrt(dot(e1, e1));
        const Vec3 nrm = cross(e1, e2);
        const double area2 = std::sqrt(dot(nrm, nrm));
        // Zero-length or zero-area faces add no coefficients; their rows stay empty.
        if (!(l1 > 0) || !(area2 > 0)) continue;
        const Vec3 x = {e1[0] / l1, e1[1] / l1, e1[2] / l1};
        const Vec3 y = normalized(cross(nrm, x));
        // Triangle laid out in its own plane: corner 0 at the origin, corner 1 on the x axis,
        // corner 2 in the upper half.
        const double p[3][2] = {{0, 0}, {l1, 0}, {dot(e2, x), dot(e2, y)}};
        // Edge vectors are scaled by 1/sqrt(twice the face area) before entering the rows.
        const double w = 1.0 / std::sqrt(area2);
        const int row = int(2 * i);
        for (int j = 0; j < 3; ++j) {
            // For corner j the coefficient is the edge opposite it, from corner j+1 to corner j+2.
            const double ex = (p[(j + 2) % 3][0] - p[(j + 1) % 3][0]) * w;
            const double ey = (p[(j + 2) % 3][1] - p[(j + 1) % 3][1]) * w;
            const uint32_t v = corner[j];
            // row x: u ex - v ey; row y: u ey + v ex
            const double coef[2][2] = {{ex, -ey}, {ey, ex}};
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < 2; ++k) {
                    const int col = column[2 * v + k];
                    if (col >= 0) {
                        triplets.emplace_back(row + r, col, coef[r][k]);
                    } else {
                        // Pinned coordinates are known, so their terms move to the right-hand side
                        // with the opposite sign.
                        rhs[row + r] -= coef[r][k] * pinValue(v, k);
                    }
                }
            }
        }
    }
    Eigen::SparseMatrix<double> a(Eigen::Index(c.faces.size() * 2), freeCount);
    a.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SparseMatrix<double> at = a.transpose();
    // Least squares through the normal equations AᵀA x = Aᵀb; a free vertex touched only by
    // skipped faces leaves an empty column, making the matrix singular.
    const Eigen::SparseMatrix<double> normal = at * a;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(normal);
    // Both factorisation and solve are checked; either failure rejects LSCM for this chart.
    if (solver.info() != Eigen::Success) return false;
    const Eigen::VectorXd x = solver.solve(at * rhs);
    if (solver.info() != Eigen::Success) return false;
    // Writes every uv entry, free and pinned, so earlier uv contents never survive a successful
    // solve.
    for (uint32_t v = 0; v < n; ++v) {
        for (int k = 0; k < 2; ++k) {
            const int col = column[2 * v + k];
            const double value = col >= 0 ? x[col] : pinValue(v, k);
            if (!std::isfinite(value)) return false;
            c.uv[2 * v + k] = value;
        }
    }
    return true;
}

void flattenRecursive(const InputMesh &mesh, const Topology &topo, std::vector<uint32_t> faces, bool piece,
                      std::vector<FlatChart> &out);

// Area-weighted RMS of the L2 stretch of a flattened chart whose uv area equals its surface area (1 for
// an isometric map).
double chartStretch(const InputMesh &mesh, const FlatChart &c) {
    double sum = 0.0, area3 = 0.0;
    for (std::size_t i = 0; i < c.faces.size(); ++i) {
        const uint32_t *corner = &c.corners[3 * i];
        const double *u[3] = {&c.uv[2 * corner[0]], &c.uv[2 * corner[1]], &c.uv[2 * corner[2]]};
        const Vec3 q[3] = {position(mesh, c.verts[corner[0]]), position(mesh, c.verts[corner[1]]),
                           position(mesh, c.verts[corner[2]])};
        // Only counter-clockwise uv faces with positive surface area contribute; flipped faces are
        // left to chartIsValid.
        const double a = signedArea(u[0], u[1], u[2]);
        const double a3 = 0.5 * std::sqrt(dot(cross(sub(q[1], q[0]), sub(q[2], q[0])),
                                              cross(sub(q[1], q[0]), sub(q[2], q[0]))));
        if (!(a > 0) || !(a3 > 0)) continue;
        double ss = 0.0, tt = 0.0;
        for (int k = 0; k < 3; ++k) {
            // ds and dt are the k-th components of the derivatives of surface position with
            // respect to u and v, from the triangle's barycentric gradients.
            const double ds = (q[0][k] * (u[1][1] - u[2][1]) + q[1][k] * (u[2][1] - u[0][1]) +
                               q[2][k] * (u[0][1] - u[1][1])) /
                              (2 * a);
            const double dt = (q[0][k] * (u[2][0] - u[1][0]) + q[1][k] * (u[0][0] - u[2][0]) +
                               q[2][k] * (u[1][0] - u[0][0])) /
                              (2 * a);
            ss += ds * ds;
            tt += dt * dt;
        }
        // Squared L2 stretch of the face, (|Ss|² + |St|²) / 2, weighted by its surface area; an
        // isometry gives 1.
        sum += 0.5 * (ss + tt) * a3;
        area3 += a3;
    }
    // A chart with no usable faces reports 1, so it is never split for stretch.
    return area3 > 0 ? std::sqrt(sum / area3) : 1.0;
}

void splitAndFlatten(const InputMesh &mesh, const Topology &topo, const FlatChart &c,
                     std::vector<FlatChart> &out) {
    // Halves along the longest extent of the face centres, each cut into disks again.
    std::vector<std::pair<double, uint32_t>> order;
    std::vector<Vec3> centres(c.faces.size());
    for (std::size_t i = 0; i < c.faces.size(); ++i) {
        Vec3 m{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // Centres use unwelded mesh positions, not welded chart vertices.
            const Vec3 p = position(mesh, mesh.indices[3 * std::size_t(c.faces[i]) + k]);
            for (int a = 0; a < 3; ++a)
                m[a] += p[a] / 3.0;
        }
        centres[i] = m;
    }
    const int axis = longestAxis(centres);
    for (std::size_t i = 0; i < c.faces.size(); ++i)
        order.emplace_back(centres[i][axis], c.faces[i]);
    std::sort(order.begin(), order.end());
    // half rounds down: 9 faces split into 4 and 5.
    const std::size_t half = order.size() / 2;
    std::vector<uint32_t> parts[2];
    for (std::size_t i = 0; i < order.size(); ++i)
        parts[i < half ? 0 : 1].push_back(order[i].second);
    for (auto &part : parts) {
        // Each half is re-cut by splitIntoDisks and every result flattened with piece set, so all
        // output of a split is typed Piecewise.
        for (auto &disk : splitIntoDisks(mesh, topo, part, 0))
            flattenRecursive(mesh, topo, std::move(disk), true, out);
    }
}

void flattenRecursive(const InputMesh &mesh, const Topology &topo, std::vector<uint32_t> faces, bool piece,
                      std::vector<FlatChart> &out) {
    if (faces.empty()) return;
    FlatChart c = buildLocal(mesh, topo, std::move(faces));
    // Multi-face charts that fail the single-loop disk test are cut up and each part flattened
    // anew.
    if (c.faces.size() > 1 && !diskBoundary(c, nullptr)) {
        auto disks = splitIntoDisks(mesh, topo, c.faces, 0);
        // A split yielding one part is retried with half the face count, rounded up, as the last
        // argument: 7 faces give 4.
        if (disks.size() == 1)
            disks = splitIntoDisks(mesh, topo, c.faces, uint32_t((c.faces.size() + 1) / 2));
        for (auto &disk : disks)
            flattenRecursive(mesh, topo, std::move(disk), true, out);
        return;
    }
    double minCos = 1.0;
    const Vec3 normal = chartNormal(topo, c, &minCos);
    // A failed attempt leaves uv scaled, but every later attempt rewrites all uv entries; c is
    // moved out only on success.
    auto accept = [&](ChartType type) {
        if (!normalizeScale(c) || !chartIsValid(c)) return false;
        // The flattening-error bound: a chart stretched beyond it is cut in two, whatever its normals say.
        if (type != ChartType::Planar && c.faces.size() >= kMinSplitFaces &&
            chartStretch(mesh, c) > kMaxChartStretch) {
            return false;
        }
        c.type = piece ? ChartType::Piecewise : type;
        out.push_back(std::move(c));
        return true;
    };
    // Attempts run in order: planar projection, LSCM, orthographic projection, then a split; a
    // single face is projected on its own normal.
    if (minCos >= kPlanarCos || c.faces.size() == 1) {
        project(mesh, c, c.faces.size() == 1 ? topo.faceNormal[c.faces[0]] : normal);
        if (accept(ChartType::Planar)) return;
    }
    if (c.faces.size() > 1 && lscm(mesh, c) && accept(ChartType::LSCM)) return;
    if (minCos >= kOrthoCos) {
        project(mesh, c, normal);
        if (accept(ChartType::Ortho)) return;
    }
    if (c.faces.size() == 1) return; // cannot happen for an active face; nothing sound to output
    splitAndFlatten(mesh, topo, c, out);
}

} // namespace

bool chartIsValid(const FlatChart &c) {
    const std::size_t n = c.verts.size();
    std::vector<double> angle(n, 0.0);
    for (std::size_t i = 0; i < c.corners.size(); i += 3) {
        const double *p[3] = {&c.uv[2 * c.corners[i]], &c.uv[2 * c.corners[i + 1]],
                              &c.uv[2 * c.corners[i + 2]]};
        // Every face must be counter-clockwise with nonzero area: no flips and no degenerate
        // triangles.
        if (!(signedArea(p[0], p[1], p[2]) > 0)) return false;
        for (int k = 0; k < 3; ++k) {
            const double *o = p[k];
            const double *a = p[(k + 1) % 3];
            const double *b = p[(k + 2) % 3];
            const double ax = a[0] - o[0], ay = a[1] - o[1], bx = b[0] - o[0], by = b[1] - o[1];
            // atan2 of cross and dot gives the signed corner angle in (-π, π], summed per vertex.
            angle[c.corners[i + k]] += std::atan2(ax * by - ay * bx, ax * bx + ay * by);
        }
    }
    // One positively oriented triangle cannot overlap itself.
    if (c.faces.size() == 1) return true;
    std::vector<std::pair<uint32_t, uint32_t>> boundary;
    if (!diskBoundary(c, &boundary)) return false;
    std::vector<uint8_t> onBoundary(n, 0);
    for (auto &e : boundary)
        onBoundary[e.first] = 1;
    for (std::size_t v = 0; v < n; ++v) {
        // An interior fan must turn once; a boundary fan less than once.
        if (onBoundary[v] ? angle[v] >= 2.0 * kPi * (1.0 - 1e-9) : angle[v] > 3.0 * kPi) return false;
    }
    // Positive faces and sane fans can still overlap far apart, which only the boundary crossing
    // test catches.
    return !boundaryCrosses(c, boundary);
}

void flattenChart(const InputMesh &mesh, const Topology &topo, std::vector<uint32_t> faces,
                  std::vector<FlatChart> &out) {
    // Top-level call with piece false, so charts not produced by a split keep their own type.
    flattenRecursive(mesh, topo, std::move(faces), false, out);
}

} // namespace velmora::atlas::internal
