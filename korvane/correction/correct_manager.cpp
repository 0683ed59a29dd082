// Correction manager: geometry, point-list and grid corrections of a nominal position.
#include "korvane/correction/correct_manager.h"

#include "korvane/correction/numeric.h"
#include "korvane/correction/point_list_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

using SplineSpace::Spline;

namespace {

// X and Y of the point list travel together: the same nodes, the same products and widths. Each
// lane of a pair gets exactly the operations a lone double would (IEEE, no contraction).
typedef double Pair __attribute__((vector_size(16)));

inline Pair pairOf(double v) {
    return Pair{v, v};
}

/// Newton forms D[0][0] + sum D[j][j] (p - t_0)...(p - t_(j-1)) of X and Y from their coefficients.
inline Pair newtonPair(const Pair *coef, const double *t, int n, double p) {
    Pair v = coef[0];
    double product = 1;
    for (int j = 1; j < n; ++j) {
        product = product * (p - t[j - 1]);
        v = v + coef[j] * pairOf(product);
    }
    return v;
}

/// newtonPair for kLanes lines at once: independent chains, the same operations per line. With
/// `products` the lines share their knots and these are the products of the chain.
constexpr int kLanes = 8;
template <bool SharedKnots>
inline void newtonPairs(const Pair *const coef[kLanes], const double *const t[kLanes], const double *products,
                        int n, double p, Pair *out) {
    Pair v[kLanes];
    double product[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        v[r] = coef[r][0];
        product[r] = 1;
    }
    for (int j = 1; j < n; ++j)
        for (int r = 0; r < kLanes; ++r) {
            product[r] = SharedKnots ? products[j] : product[r] * (p - t[r][j - 1]);
            v[r] = v[r] + coef[r][j] * pairOf(product[r]);
        }
    for (int r = 0; r < kLanes; ++r)
        out[r] = v[r];
}

/// Turns values d at nodes t into their Newton coefficients D[j][j], in place.
void dividedDifferences(Pair *d, const double *t, int n) {
    for (int j = 1; j < n; ++j)
        for (int k = n - 1; k >= j; --k)
            d[k] = (d[k] - d[k - 1]) / pairOf(t[k] - t[k - j]);
}

/// The same with the widths t[k] - t[k-j] worked out beforehand: den[k * n + j].
void dividedDifferencesOver(Pair *d, const double *den, int n) {
    for (int j = 1; j < n; ++j)
        for (int k = n - 1; k >= j; --k)
            d[k] = (d[k] - d[k - 1]) / pairOf(den[static_cast<std::size_t>(k) * n + j]);
}

/// 64-byte aligned doubles for the vector kernels.
struct AlignedFree {
    void operator()(double *p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using AlignedDoubles = std::unique_ptr<double[], AlignedFree>;

AlignedDoubles alignedDoubles(std::size_t count) {
    return AlignedDoubles(
        static_cast<double *>(::operator new[](count * sizeof(double), std::align_val_t{64})));
}

bool strictlyAscending(const std::vector<double> &v);

/// The last k with |p - nodes[k]| < 1e-10, or -1, over strictly ascending finite nodes: p - nodes[k]
/// only falls along k, so the nodes within reach end where p - nodes[k] > -1e-10 stops holding.
int lastMatchAscending(const double *nodes, int n, double p) {
    const double *base = nodes;
    for (int len = n; len > 1;) {
        const int half = len / 2;
        base = p - base[half] > -1e-10 ? base + half : base;
        len -= half;
    }
    const auto k = static_cast<int>(base - nodes) - (p - *base > -1e-10 ? 0 : 1);
    return k >= 0 && std::fabs(p - nodes[k]) < 1e-10 ? k : -1;
}

bool ascendingFinite(const std::vector<double> &v) {
    return strictlyAscending(v) && std::isfinite(v.front()) && std::isfinite(v.back());
}

bool validSide(const tagCorrectPoint *points, int n) {
    return points && n >= 3 && n % 2 == 1;
}

} // namespace

// Newton coefficients of every row (over the nominal x of its nodes) and every column (over the
// nominal y of its nodes), with the node coordinates they were built on, and what the general case
// needs of the list alone: the widths of the cross differences over the rows' y and, when every row
// has the same knots, one product chain for all rows.
struct CCorrectManager::PointList {
    explicit PointList(int side)
        : n(side), nn(static_cast<std::size_t>(side) * side), rowT(nn), colT(nn), rowCoef(nn), colCoef(nn),
          measured(nn), colNodeX(n), rowNodeY(n), values(n), rowCoefX(nn), rowCoefY(nn), crossDen(nn),
          crossDivisor(nn), products(n), work(alignedDoubles(korvane::correction::ListKernelWork(side))),
          pending(kListChunk), px(kListChunk), py(kListChunk), cx(kListChunk), cy(kListChunk) {}
    int n;
    std::size_t nn;
    std::vector<double> rowT, colT;         // [line * n + position]
    std::vector<Pair> rowCoef, colCoef;     // [line * n + order], X and Y
    std::vector<Pair> measured;             // node (row, column) at row * n + column
    std::vector<double> colNodeX, rowNodeY; // x of node (0, e), y of node (d, 0)
    std::vector<Pair> values;               // working values of the general case
    std::vector<double> rowCoefX, rowCoefY; // rowCoef split for the kernels
    std::vector<double> crossDen;           // [k * n + order]: rowNodeY[k] - rowNodeY[k - order]
    std::vector<korvane::correction::ListDivisor> crossDivisor; // crossDen for division by multiplication
    bool dividesByMultiplying = false;                          // crossDivisor is filled
    bool positiveWidths = false;
    bool sharedRowKnots = false;
    bool colsAscending = false, rowsAscending = false; // colNodeX, rowNodeY: matches by bisection
    std::vector<double> products;                      // working product chain of shared knots
    AlignedDoubles work;                               // working space of the kernels
    std::vector<int> pending;                          // entries on no node line waiting for the kernels
    std::vector<double> px, py, cx, cy;                // their inputs and results
    korvane::correction::NewtonListTables tables() const {
        korvane::correction::NewtonListTables t;
        t.n = n;
        t.rowT = rowT.data();
        t.rowCoefX = rowCoefX.data();
        t.rowCoefY = rowCoefY.data();
        t.sharedRowKnots = sharedRowKnots;
        t.crossT = rowNodeY.data();
        t.crossDen = crossDen.data();
        t.crossDivisor = dividesByMultiplying ? crossDivisor.data() : nullptr;
        t.positiveWidths = positiveWidths;
        return t;
    }
};

// Row splines of measured X over nominal x, column splines of measured Y over nominal y, row
// splines of measured Z, and the working splines re-solved per point. The splines point into the
// arrays held here.
struct CCorrectManager::Grid {
    explicit Grid(int side)
        : n(side), nn(static_cast<std::size_t>(side) * side), gridX(nn), gridYT(nn), gridMX(nn), gridMYT(nn),
          gridXZ(nn), gridMZ(nn), colX(n), rowY(n), tmpX(n), tmpY(n), tmpZ(n) {}
    int n;
    std::size_t nn;
    std::vector<double> gridX, gridYT, gridMX, gridMYT, gridXZ, gridMZ;
    std::vector<double> colX, rowY;
    std::vector<double> tmpX, tmpY, tmpZ;
    std::vector<std::unique_ptr<Spline>> splineX, splineY, splineZ;
    std::unique_ptr<Spline> crossX, crossY, crossZ;
    int centerRow = 0, centerCol = 0;
    /// Every row (column) has the knots of the first: one interval search serves them all.
    bool sharedRowKnots = false, sharedColKnots = false;
    /// The lines' coordinates strictly ascend: the line a point lies on is found by bisection.
    bool colXAscending = false, rowYAscending = false;
};

CCorrectManager::CCorrectManager() = default;
CCorrectManager::~CCorrectManager() = default;

void CCorrectManager::SetScaleAndDistortion(double scaleX, double scaleY, double barrelX, double barrelY) {
    m_dScaleX = scaleX;
    m_dScaleY = scaleY;
    m_dBarrelX = barrelX;
    m_dBarrelY = barrelY;
}

void CCorrectManager::SetShearAndTrapezoid(double parallelX, double parallelY, double trapezoidX,
                                           double trapezoidY) {
    m_dParallelX = parallelX;
    m_dParallelY = parallelY;
    m_dTrapezoidX = trapezoidX;
    m_dTrapezoidY = trapezoidY;
}

void CCorrectManager::SetRange(double rangeX, double rangeY) {
    m_dRangeX = rangeX;
    m_dRangeY = rangeY;
    m_dNormX = 20 / rangeX;
    m_dNormY = 20 / rangeY;
}

int CCorrectManager::Set3DXYRatio(double a, double b, double c) {
    m_d3DRatioA = a;
    m_d3DRatioB = b;
    m_d3DRangeC = c;
    if (std::fabs(c) > 0) {
        m_d3DFactorA = (1 - a) / c;
        m_d3DFactorB = (1 - b) / c;
    } else {
        m_d3DFactorA = 0;
        m_d3DFactorB = 0;
    }
    return 1;
}

int CCorrectManager::PointListSize() const {
    return m_pList ? m_pList->n : 0;
}

int CCorrectManager::GridSize() const {
    return m_pGrid ? m_pGrid->n : 0;
}

int CCorrectManager::BuildPointListCorrection(const tagCorrectPoint *points, int n) {
    if (!validSide(points, n)) return 0;
    std::unique_ptr<PointList> list;
    try {
        list = std::make_unique<PointList>(n);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    PointList &L = *list;
    const auto at = [n](int row, int col) { return static_cast<std::size_t>(row) * n + col; };
    for (int i = 0; i < n; ++i) {
        L.colNodeX[i] = points[at(0, i)].x;
        L.rowNodeY[i] = points[at(i, 0)].y;
        for (int k = 0; k < n; ++k) {
            const tagCorrectPoint &r = points[at(i, k)]; // row i, position k
            const tagCorrectPoint &c = points[at(k, i)]; // column i, position k
            L.rowT[at(i, k)] = r.x;
            L.colT[at(i, k)] = c.y;
            L.rowCoef[at(i, k)] = Pair{r.cx, r.cy};
            L.colCoef[at(i, k)] = Pair{c.cx, c.cy};
            L.measured[at(i, k)] = Pair{r.cx, r.cy};
        }
        dividedDifferences(&L.rowCoef[at(i, 0)], &L.rowT[at(i, 0)], n);
        dividedDifferences(&L.colCoef[at(i, 0)], &L.colT[at(i, 0)], n);
    }
    for (std::size_t i = 0; i < L.nn; ++i) {
        L.rowCoefX[i] = L.rowCoef[i][0];
        L.rowCoefY[i] = L.rowCoef[i][1];
    }
    for (int j = 1; j < n; ++j)
        for (int k = j; k < n; ++k)
            L.crossDen[at(k, j)] = L.rowNodeY[k] - L.rowNodeY[k - j];
    // Division by multiplication only where every width has a divisor and no value of the list can
    // bring a NaN in unnoticed (NaN raises no flag).
    const auto finite = [](const std::vector<double> &v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    L.dividesByMultiplying = finite(L.rowCoefX) && finite(L.rowCoefY) && finite(L.rowT) && finite(L.rowNodeY);
    L.positiveWidths = true;
    for (int j = 1; j < n && L.dividesByMultiplying; ++j)
        for (int k = j; k < n && L.dividesByMultiplying; ++k) {
            const double w = L.crossDen[at(k, j)];
            L.dividesByMultiplying = korvane::correction::MakeListDivisor(w, L.crossDivisor[at(k, j)]);
            L.positiveWidths = L.positiveWidths && w > 0;
        }
    L.colsAscending = ascendingFinite(L.colNodeX);
    L.rowsAscending = ascendingFinite(L.rowNodeY);
    L.sharedRowKnots = true;
    for (std::size_t i = static_cast<std::size_t>(n); i < L.nn; ++i)
        if (std::bit_cast<std::uint64_t>(L.rowT[i]) != std::bit_cast<std::uint64_t>(L.rowT[i % n]))
            L.sharedRowKnots = false;
    m_pList = std::move(list);
    return 1;
}

int CCorrectManager::BuildCorrectionGrid(const tagCorrectPoint *points, int n) {
    if (!validSide(points, n)) return 0;
    std::unique_ptr<Grid> grid;
    try {
        grid = std::make_unique<Grid>(n);
        Grid &G = *grid;
        const auto at = [n](int row, int col) { return static_cast<std::size_t>(row) * n + col; };
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                G.gridX[at(i, j)] = points[at(i, j)].x;
                G.gridYT[at(i, j)] = points[at(j, i)].y;
                G.gridMX[at(i, j)] = points[at(i, j)].cx;
                G.gridMYT[at(i, j)] = points[at(j, i)].cy;
                G.gridXZ[at(i, j)] = points[at(i, j)].x;
                G.gridMZ[at(i, j)] = points[at(i, j)].cz;
            }
            G.colX[i] = points[at(0, i)].x;
            G.rowY[i] = points[at(i, 0)].y;
        }
        G.centerRow = G.centerCol = n / 2;
        const auto sameLines = [&](const std::vector<double> &v) {
            for (std::size_t i = 1; i < static_cast<std::size_t>(n); ++i)
                for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
                    if (v[i * n + j] != v[j]) return false;
            return true;
        };
        G.sharedRowKnots = sameLines(G.gridX);
        G.sharedColKnots = sameLines(G.gridYT);
        G.colXAscending = strictlyAscending(G.colX);
        G.rowYAscending = strictlyAscending(G.rowY);
        for (int i = 0; i < n; ++i) {
            G.splineX.push_back(std::make_unique<Spline>(&G.gridX[at(i, 0)], &G.gridMX[at(i, 0)], n));
            G.splineY.push_back(std::make_unique<Spline>(&G.gridYT[at(i, 0)], &G.gridMYT[at(i, 0)], n));
            G.splineZ.push_back(std::make_unique<Spline>(&G.gridXZ[at(i, 0)], &G.gridMZ[at(i, 0)], n));
        }
        // The working splines run over the rows' y (X and Z) and the columns' x (Y); only their values
        // change from point to point.
        G.crossX = std::make_unique<Spline>(G.rowY.data(), G.gridMX.data(), n);
        G.crossY = std::make_unique<Spline>(G.colX.data(), G.gridMYT.data(), n);
        G.crossZ = std::make_unique<Spline>(G.rowY.data(), G.gridMZ.data(), n);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    m_pGrid = std::move(grid);
    return 1;
}

void CCorrectManager::ApplyGeometryCorrection(tagCorrectPoint *e, int count) const {
    if (std::fabs(m_dScaleX - 1) > 1e-5)
        for (int i = 0; i < count; ++i)
            e[i].cx = e[i].cx * m_dScaleX;
    if (std::fabs(m_dScaleY - 1) > 1e-5)
        for (int i = 0; i < count; ++i)
            e[i].cy = e[i].cy * m_dScaleY;

    // Barrel along one axis: `own` is the coordinate corrected, `other` the one across it.
    const auto barrel = [e, count](double tagCorrectPoint::*own, double tagCorrectPoint::*other,
                                   double normOwn, double normOther, double coef) {
        if (!(coef > 1e-5 || coef < -1e-5)) return;
        for (int i = 0; i < count; ++i) {
            double &c = e[i].*own;
            const double u = std::fabs(c) * normOwn;
            const double v = std::fabs(e[i].*other) * normOther;
            if (coef > 1e-5) {
                const double d = u * u * coef * (1 - v * v);
                c = c > 0 ? c - d : c + d;
            } else {
                const double d = u * u * (v * v) * coef;
                c = c > 0 ? c + d : c - d;
            }
        }
    };
    barrel(&tagCorrectPoint::cx, &tagCorrectPoint::cy, m_dNormX, m_dNormY, m_dBarrelX);
    barrel(&tagCorrectPoint::cy, &tagCorrectPoint::cx, m_dNormY, m_dNormX, m_dBarrelY);
    ApplyShearAndTrapezoid(e, count);
}

void CCorrectManager::ApplyShearAndTrapezoid(tagCorrectPoint *e, int count) const {
    if (std::fabs(m_dParallelX) > 1e-5 || std::fabs(m_dParallelY) > 1e-5) {
        for (int i = 0; i < count; ++i) {
            if (std::fabs(e[i].y) > 1e-6) e[i].cx = e[i].cx + e[i].y * m_dParallelX;
            if (std::fabs(e[i].x) > 1e-6) e[i].cy = e[i].cy + e[i].x * m_dParallelY;
        }
    }
    if (std::fabs(m_dTrapezoidX) > 1e-6 || std::fabs(m_dTrapezoidY) > 1e-6) {
        for (int i = 0; i < count; ++i) {
            if (std::fabs(e[i].y) > 1e-6) e[i].cx = e[i].cx + e[i].x * m_dTrapezoidX * e[i].y / m_dRangeY;
            if (std::fabs(e[i].x) > 1e-6) e[i].cy = e[i].cy + e[i].y * m_dTrapezoidY * e[i].x / m_dRangeX;
        }
    }
}

void CCorrectManager::ApplyPointListCorrection(tagCorrectPoint *entries, int first, int count) {
    if (m_pList) {
        // Points on a node line are corrected at once; the others wait for the kernels in runs of
        // up to kListChunk. Each entry gets its own result whatever its neighbours.
        PointList &L = *m_pList;
        int waiting = 0;
        for (int i = std::max(first, 0); i < count; ++i) {
            if (CorrectListPointOnLine(entries[i])) continue;
            L.pending[static_cast<std::size_t>(waiting++)] = i;
            if (waiting == kListChunk) {
                CorrectListPointsWaiting(entries, waiting);
                waiting = 0;
            }
        }
        CorrectListPointsWaiting(entries, waiting);
    }
    ApplyShearAndTrapezoid(entries, count);
}

void CCorrectManager::CorrectListPointsWaiting(tagCorrectPoint *entries, int waiting) {
    using korvane::correction::ListKernelPath;
    PointList &L = *m_pList;
    for (int i = 0; i < waiting; ++i) {
        L.px[static_cast<std::size_t>(i)] = entries[L.pending[static_cast<std::size_t>(i)]].x;
        L.py[static_cast<std::size_t>(i)] = entries[L.pending[static_cast<std::size_t>(i)]].y;
    }
    // The widest kernel takes whole batches, narrower ones what is left, a last point goes alone.
    ListKernelPath path =
        m_listPath == ListKernelPath::Auto ? korvane::correction::WidestListKernelPath() : m_listPath;
    const korvane::correction::NewtonListTables tables = L.tables();
    int done = 0;
    for (; waiting - done >= 2 && path != ListKernelPath::Lanes1;
         path = static_cast<ListKernelPath>(static_cast<int>(path) - 1)) { // the next narrower
        const int w = korvane::correction::ListKernelWidth(path);
        const int batch = (waiting - done) / w * w;
        if (batch > 0) {
            const auto at = static_cast<std::size_t>(done);
            korvane::correction::ListKernelFor(path)(tables, &L.px[at], &L.py[at], batch, &L.cx[at],
                                                     &L.cy[at], L.work.get());
            done += batch;
        }
    }
    for (int i = 0; i < done; ++i) {
        tagCorrectPoint &e = entries[L.pending[static_cast<std::size_t>(i)]];
        e.cx = L.cx[static_cast<std::size_t>(i)];
        e.cy = L.cy[static_cast<std::size_t>(i)];
    }
    for (int i = done; i < waiting; ++i)
        CorrectListPointAlone(entries[L.pending[static_cast<std::size_t>(i)]]);
}

bool CCorrectManager::SetPointListPath(korvane::correction::ListKernelPath path) {
    using korvane::correction::ListKernelPath;
    if (path != ListKernelPath::Auto && path != ListKernelPath::Lanes1 &&
        !korvane::correction::ListKernelFor(path))
        return false;
    m_listPath = path;
    return true;
}

bool CCorrectManager::CorrectListPointOnLine(tagCorrectPoint &e) {
    PointList &L = *m_pList;
    const int n = L.n;
    const double px = e.x;
    const double py = e.y;
    int col = -1;
    int row = -1;
    if (L.colsAscending && L.rowsAscending) {
        col = lastMatchAscending(L.colNodeX.data(), n, px);
        row = lastMatchAscending(L.rowNodeY.data(), n, py);
    } else {
        for (int k = 0; k < n; ++k) { // the last match wins
            if (std::fabs(px - L.colNodeX[k]) < 1e-10) col = k;
            if (std::fabs(py - L.rowNodeY[k]) < 1e-10) row = k;
        }
    }
    const auto line = [n](auto &v, int i) { return v.data() + static_cast<std::size_t>(i) * n; };
    Pair c;
    if (col >= 0 && row >= 0)
        c = L.measured[static_cast<std::size_t>(row) * n + col];
    else if (col >= 0)
        c = newtonPair(line(L.colCoef, col), line(L.colT, col), n, py);
    else if (row >= 0)
        c = newtonPair(line(L.rowCoef, row), line(L.rowT, row), n, px);
    else
        return false;
    e.cx = c[0];
    e.cy = c[1];
    return true;
}

void CCorrectManager::CorrectListPointAlone(tagCorrectPoint &e) {
    // Every row's forms at px, then the Newton form through those values over the rows' y.
    PointList &L = *m_pList;
    const int n = L.n;
    const double px = e.x;
    const auto line = [n](auto &v, int i) { return v.data() + static_cast<std::size_t>(i) * n; };
    if (L.sharedRowKnots) {
        double product = 1;
        for (int j = 1; j < n; ++j) {
            product = product * (px - L.rowT[static_cast<std::size_t>(j - 1)]);
            L.products[static_cast<std::size_t>(j)] = product;
        }
    }
    int j = 0;
    for (; j + kLanes <= n; j += kLanes) {
        const Pair *coef[kLanes];
        const double *t[kLanes];
        for (int r = 0; r < kLanes; ++r) {
            coef[r] = line(L.rowCoef, j + r);
            t[r] = line(L.rowT, j + r);
        }
        if (L.sharedRowKnots)
            newtonPairs<true>(coef, t, L.products.data(), n, px, &L.values[static_cast<std::size_t>(j)]);
        else
            newtonPairs<false>(coef, t, nullptr, n, px, &L.values[static_cast<std::size_t>(j)]);
    }
    for (; j < n; ++j)
        L.values[static_cast<std::size_t>(j)] = newtonPair(line(L.rowCoef, j), line(L.rowT, j), n, px);
    dividedDifferencesOver(L.values.data(), L.crossDen.data(), n);
    const Pair c = newtonPair(L.values.data(), L.rowNodeY.data(), n, e.y);
    e.cx = c[0];
    e.cy = c[1];
}

void CCorrectManager::ApplyGridCorrection(tagCorrectPoint *entries, int first, int count) {
    if (m_pGrid)
        for (int i = std::max(first, 0); i < count; ++i)
            CorrectGridPoint(entries[i]);
    ApplyShearAndTrapezoid(entries, count);
}

namespace {

/// Every spline of a line set at p; with shared knots the interval terms are worked out once.
void evaluateAll(const std::vector<std::unique_ptr<Spline>> &splines, bool sharedKnots, double p,
                 double *out) {
    const std::size_t n = splines.size();
    if (sharedKnots) {
        const Spline::Basis basis = splines[0]->BasisAt(p);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = splines[i]->ValueWith(basis);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (*splines[i])(p);
    }
}

/// The grid line that p lies on (within 1e-6 above it), or -1 when p lies between lines or outside.
int lineHit(const double *lines, int n, double p) {
    for (int k = 0; k < n; ++k) {
        if (lines[k] > p) continue;
        if (p - lines[k] < 1e-6) return k;
        if (k + 1 < n && p < lines[k + 1]) return -1;
    }
    return -1;
}

/// lineHit for strictly ascending lines: the same answer by bisection. The scan above stops at the
/// first line within 1e-6 below p among those up to the last line at or below p; p - line only
/// shrinks along ascending lines, so that is a bisection too.
int lineHitAscending(const double *lines, int n, double p) {
    if (!(p >= lines[0])) return -1; // below every line, or NaN
    const int last = static_cast<int>(std::upper_bound(lines, lines + n, p) - lines) - 1;
    if (!(p - lines[last] < 1e-6)) return -1;
    int lo = 0, hi = last; // the first line within 1e-6 lies in [lo, hi]
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (p - lines[mid] < 1e-6)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

bool strictlyAscending(const std::vector<double> &v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!(v[i - 1] < v[i])) return false;
    return true;
}

} // namespace

void CCorrectManager::CorrectGridPoint(tagCorrectPoint &e) {
    Grid &G = *m_pGrid;
    const int n = G.n;
    const double px = e.x;
    const double py = e.y;
    const int col = G.colXAscending ? lineHitAscending(G.colX.data(), n, px) : lineHit(G.colX.data(), n, px);
    const int row = G.rowYAscending ? lineHitAscending(G.rowY.data(), n, py) : lineHit(G.rowY.data(), n, py);

    if (row >= 0) {
        e.cx = (*G.splineX[static_cast<std::size_t>(row)])(px);
    } else {
        evaluateAll(G.splineX, G.sharedRowKnots, px, G.tmpX.data());
        G.crossX->ResetValues(G.tmpX.data());
        e.cx = (*G.crossX)(py);
    }
    if (col >= 0) {
        e.cy = (*G.splineY[static_cast<std::size_t>(col)])(py);
    } else {
        evaluateAll(G.splineY, G.sharedColKnots, py, G.tmpY.data());
        G.crossY->ResetValues(G.tmpY.data());
        e.cy = (*G.crossY)(px);
    }
    if (m_bZCorrect) {
        evaluateAll(G.splineZ, G.sharedRowKnots, px, G.tmpZ.data());
        G.crossZ->ResetValues(G.tmpZ.data());
        const double zc = (*G.crossZ)(py);
        const double zm = G.gridMZ[static_cast<std::size_t>(G.centerRow) * n + G.centerCol];
        const double z = zm + (zc - zm) * (1 + e.z * m_d3DFactorA);
        e.cz = korvane::truncToInt32(z + 0.5);
    }
}

namespace {

std::atomic<int> conversionThreadOverride{0};

/// Spline::CrossInterpolate over contiguous blocks of the groups on several threads, each block
/// with its own working spline over the same knots and writing only its own results: a group's
/// result does not depend on the other groups, so neither do the file bytes on the thread count.
/// Everything the blocks need is made before the first thread starts, and a block neither allocates
/// nor throws: a thread that runs one never takes the exception machinery's per-thread storage, which
/// in a host that loads the library at run time is made at its first use, and whose want of memory
/// there would end the host.
void crossInterpolateSplit(Spline &cross, const std::vector<std::unique_ptr<Spline>> &lines,
                           const std::vector<double> &ps, const std::vector<std::size_t> &first,
                           const std::vector<double> &qs, std::vector<double> &results,
                           std::vector<double> &tmp) {
    constexpr std::size_t kMinPointsPerThread = 1024; // below that a thread costs more than it saves
    const std::size_t groups = ps.size();
    const std::size_t threads = std::min({static_cast<std::size_t>(korvane::correction::conversionThreads()),
                                          groups, qs.size() / kMinPointsPerThread});
    if (threads <= 1) {
        cross.CrossInterpolate(lines, ps.data(), first.data(), groups, qs.data(), results.data(), tmp.data());
        return;
    }
    // Blocks of about equal point counts; block 0 keeps the manager's own working spline.
    const std::size_t total = qs.size();
    std::vector<std::size_t> bounds(threads + 1, groups);
    bounds[0] = 0;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t target = total / threads * t;
        bounds[t] = std::max(bounds[t - 1],
                             static_cast<std::size_t>(
                                 std::lower_bound(first.begin(), first.end() - 1, target) - first.begin()));
    }
    const int n = cross.count();
    const auto plan = cross.CrossPlanFor(lines); // the lines' tables, read by every block
    std::vector<std::vector<double>> work(threads);
    std::vector<std::unique_ptr<Spline>> splines(threads);
    std::vector<SplineSpace::CrossSpace> spaces(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        if (t > 0) {
            work[t].assign(static_cast<std::size_t>(n), 0.0);
            splines[t] = std::make_unique<Spline>(cross.knots(), work[t].data(), n);
        }
        spaces[t] =
            SplineSpace::CrossSpaceFor(plan.get(), first.data() + bounds[t], bounds[t + 1] - bounds[t]);
    }
    const auto block = [&](std::size_t t) noexcept {
        Spline &s = t == 0 ? cross : *splines[t];
        double *const w = t == 0 ? tmp.data() : work[t].data();
        s.CrossInterpolate(lines, ps.data() + bounds[t], first.data() + bounds[t], bounds[t + 1] - bounds[t],
                           qs.data(), results.data(), w, plan.get(), spaces[t]);
    };
    std::vector<std::thread> running;
    running.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            running.emplace_back(block, t);
        } catch (...) {
            block(t); // no thread (or no memory for one) to be had: this one does the block
        }
    }
    block(0);
    for (auto &th : running)
        th.join();
}

} // namespace

namespace korvane::correction {

int conversionThreads() {
    if (const int forced = conversionThreadOverride.load(std::memory_order_relaxed); forced > 0)
        return forced;
    static const int threads = [] {
        if (const char *text = std::getenv("KORVANE64_CONVERSION_THREADS")) {
            char *end = nullptr;
            const long v = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && v >= 1 && v <= 64) return static_cast<int>(v);
        }
        return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    }();
    return threads;
}

void setConversionThreads(int threads) {
    conversionThreadOverride.store(std::clamp(threads, 0, 64), std::memory_order_relaxed);
}

} // namespace korvane::correction

void CCorrectManager::ApplyGridCorrectionShared(tagCorrectPoint *entries, int count) {
    if (!m_pGrid || m_bZCorrect || count <= 0) {
        ApplyGridCorrection(entries, 0, count);
        return;
    }
    Grid &G = *m_pGrid;
    const int n = G.n;
    // One axis: points on a line take its spline; the others, grouped by their coordinate along
    // the lines, take the working spline through every line's value there (solved many at a time).
    const auto axis = [&](const std::vector<double> &across, bool ascending, double tagCorrectPoint::*along,
                          double tagCorrectPoint::*other, double tagCorrectPoint::*out,
                          const std::vector<std::unique_ptr<Spline>> &lines, std::vector<double> &tmp,
                          Spline &cross) {
        std::vector<std::pair<std::uint64_t, int>> off;
        for (int i = 0; i < count; ++i) {
            tagCorrectPoint &e = entries[i];
            const int line = ascending ? lineHitAscending(across.data(), n, e.*other)
                                       : lineHit(across.data(), n, e.*other);
            if (line >= 0)
                e.*out = (*lines[static_cast<std::size_t>(line)])(e.*along);
            else
                off.emplace_back(std::bit_cast<std::uint64_t>(e.*along), i);
        }
        std::sort(off.begin(), off.end());
        std::vector<double> ps, qs(off.size()), results(off.size());
        std::vector<std::size_t> first;
        for (std::size_t k = 0; k < off.size(); ++k) {
            if (k == 0 || off[k].first != off[k - 1].first) {
                ps.push_back(entries[off[k].second].*along);
                first.push_back(k);
            }
            qs[k] = entries[off[k].second].*other;
        }
        first.push_back(off.size());
        crossInterpolateSplit(cross, lines, ps, first, qs, results, tmp);
        for (std::size_t k = 0; k < off.size(); ++k)
            entries[off[k].second].*out = results[k];
    };
    axis(G.rowY, G.rowYAscending, &tagCorrectPoint::x, &tagCorrectPoint::y, &tagCorrectPoint::cx, G.splineX,
         G.tmpX, *G.crossX);
    axis(G.colX, G.colXAscending, &tagCorrectPoint::y, &tagCorrectPoint::x, &tagCorrectPoint::cy, G.splineY,
         G.tmpY, *G.crossY);
    ApplyShearAndTrapezoid(entries, count);
}

void CCorrectManager::InterpolateCorrectionTable(const tagCorrectTableEntry *table, int &x, int &y) const {
    using namespace korvane::correction;
    constexpr double last = kTableSide - 1;
    const double fx = std::clamp(x / double(kTableSpacing), 0.0, last);
    const double fy = std::clamp(y / double(kTableSpacing), 0.0, last);
    const int c0 = static_cast<int>(std::floor(fx));
    const int c1 = static_cast<int>(std::ceil(fx));
    const int r0 = static_cast<int>(std::floor(fy));
    const int r1 = static_cast<int>(std::ceil(fy));
    const double tx = fx - c0;
    const double ty = fy - r0;
    const auto node = [table](int r, int c) -> const tagCorrectTableEntry & {
        return table[r * kTableSide + c];
    };

    const int ax = korvane::truncToInt32(tx * (node(r0, c1).dX - node(r0, c0).dX) + node(r0, c0).dX);
    const int bx = korvane::truncToInt32(tx * (node(r1, c1).dX - node(r1, c0).dX) + node(r1, c0).dX);
    const int ay = korvane::truncToInt32(ty * (node(r1, c0).dY - node(r0, c0).dY) + node(r0, c0).dY);
    const int by = korvane::truncToInt32(ty * (node(r1, c1).dY - node(r0, c1).dY) + node(r0, c1).dY);
    x = korvane::truncToInt32(x + ty * (bx - ax) + ax);
    y = korvane::truncToInt32(y + tx * (by - ay) + ay);
}
