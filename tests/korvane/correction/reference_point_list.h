// The Newton point list as it was evaluated one point at a time, kept as the reference that every
// faster path must match to the bit (used by the tests and by the correction benchmark).
#pragma once

#include "korvane/correction/correct_point.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace reference {

// A GCC vector of two doubles holding cx and cy, so one evaluation corrects both.
typedef double Pair __attribute__((vector_size(16)));

inline Pair pairOf(double v) {
    return Pair{v, v};
}

// Evaluates the Newton form c0 + c1(p-t0) + c2(p-t0)(p-t1)… in this exact order of operations. For
// example, with n=2, c={1,2}, t0=3 and p=5 the result is 1+2·2=5.
inline Pair newtonPair(const Pair *coef, const double *t, int n, double p) {
    Pair v = coef[0];
    double product = 1;
    for (int j = 1; j < n; ++j) {
        product = product * (p - t[j - 1]);
        v = v + coef[j] * pairOf(product);
    }
    return v;
}

constexpr int kLanes = 8;
// Evaluates eight lines at once with their loops interleaved. Each lane does the same operations
// in the same order as newtonPair, so its result is the same.
inline void newtonPairs(const Pair *const coef[kLanes], const double *const t[kLanes], int n, double p,
                        Pair *out) {
    Pair v[kLanes];
    double product[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        v[r] = coef[r][0];
        product[r] = 1;
    }
    for (int j = 1; j < n; ++j)
        for (int r = 0; r < kLanes; ++r) {
            product[r] = product[r] * (p - t[r][j - 1]);
            v[r] = v[r] + coef[r][j] * pairOf(product[r]);
        }
    for (int r = 0; r < kLanes; ++r)
        out[r] = v[r];
}

// Turns values at knots t into Newton coefficients in place. k runs downward so d[k-1] still holds
// the lower order. For example, t={0,1,2} and d={0,1,4} become {0,1,3}, then {0,1,1}, which is p².
inline void dividedDifferences(Pair *d, const double *t, int n) {
    for (int j = 1; j < n; ++j)
        for (int k = n - 1; k >= j; --k)
            d[k] = (d[k] - d[k - 1]) / pairOf(t[k] - t[k - j]);
}

/// Built from a measured n x n grid (row-major); corrects one entry's cx, cy at a time.
class PointList {
public:
    // Row i takes points (i,k) with knots x, and column i takes points (k,i) with knots y. Node
    // coordinates come only from row 0 (x) and column 0 (y).
    PointList(const tagCorrectPoint *points, int side)
        : n(side), nn(static_cast<std::size_t>(side) * side), rowT(nn), colT(nn), rowCoef(nn), colCoef(nn),
          measured(nn), colNodeX(n), rowNodeY(n), values(n) {
        const auto at = [this](int row, int col) { return static_cast<std::size_t>(row) * n + col; };
        for (int i = 0; i < n; ++i) {
            colNodeX[i] = points[at(0, i)].x;
            rowNodeY[i] = points[at(i, 0)].y;
            for (int k = 0; k < n; ++k) {
                const tagCorrectPoint &r = points[at(i, k)];
                const tagCorrectPoint &c = points[at(k, i)];
                rowT[at(i, k)] = r.x;
                colT[at(i, k)] = c.y;
                rowCoef[at(i, k)] = Pair{r.cx, r.cy};
                colCoef[at(i, k)] = Pair{c.cx, c.cy};
                measured[at(i, k)] = Pair{r.cx, r.cy};
            }
            dividedDifferences(&rowCoef[at(i, 0)], &rowT[at(i, 0)], n);
            dividedDifferences(&colCoef[at(i, 0)], &colT[at(i, 0)], n);
        }
    }

    // px and py are matched to node coordinates within 1e-10; if several match, the last one wins.
    void correct(tagCorrectPoint &e) {
        const double px = e.x;
        const double py = e.y;
        int col = -1;
        int row = -1;
        for (int k = 0; k < n; ++k) {
            if (std::fabs(px - colNodeX[k]) < 1e-10) col = k;
            if (std::fabs(py - rowNodeY[k]) < 1e-10) row = k;
        }
        const auto line = [this](auto &v, int i) { return v.data() + static_cast<std::size_t>(i) * n; };
        Pair c;
        // On a grid node, the measured value is returned without arithmetic.
        if (col >= 0 && row >= 0) {
            c = measured[static_cast<std::size_t>(row) * n + col];
        } else if (col >= 0) {
            c = newtonPair(line(colCoef, col), line(colT, col), n, py);
        } else if (row >= 0) {
            c = newtonPair(line(rowCoef, row), line(rowT, row), n, px);
        } else {
            // Every row is evaluated at px, eight rows at a time and then the remainder. Those
            // values are turned into coefficients over the row nodes' y and evaluated at py.
            int j = 0;
            for (; j + kLanes <= n; j += kLanes) {
                const Pair *coef[kLanes];
                const double *t[kLanes];
                for (int r = 0; r < kLanes; ++r) {
                    coef[r] = line(rowCoef, j + r);
                    t[r] = line(rowT, j + r);
                }
                newtonPairs(coef, t, n, px, &values[static_cast<std::size_t>(j)]);
            }
            for (; j < n; ++j)
                values[static_cast<std::size_t>(j)] = newtonPair(line(rowCoef, j), line(rowT, j), n, px);
            dividedDifferences(values.data(), rowNodeY.data(), n);
            c = newtonPair(values.data(), rowNodeY.data(), n, py);
        }
        e.cx = c[0];
        e.cy = c[1];
    }

private:
    int n;
    std::size_t nn;
    std::vector<double> rowT, colT;
    std::vector<Pair> rowCoef, colCoef;
    std::vector<Pair> measured;
    std::vector<double> colNodeX, rowNodeY;
    // Scratch of n pairs, overwritten by each correct call.
    std::vector<Pair> values;
};

/// The parallelogram and trapezoid steps that follow the point list over [0, count).
inline void shearAndTrapezoid(tagCorrectPoint *e, int count, double parallelX, double parallelY,
                              double trapezoidX, double trapezoidY, double rangeX, double rangeY) {
    // The shear runs only if either factor passes 1e-5. Each point skips the cx term when |y| ≤
    // 1e-6 and the cy term when |x| ≤ 1e-6.
    if (std::fabs(parallelX) > 1e-5 || std::fabs(parallelY) > 1e-5) {
        for (int i = 0; i < count; ++i) {
            if (std::fabs(e[i].y) > 1e-6) e[i].cx = e[i].cx + e[i].y * parallelX;
            if (std::fabs(e[i].x) > 1e-6) e[i].cy = e[i].cy + e[i].x * parallelY;
        }
    }
    // Runs after the shear has finished for all points, so additions happen in that order. It uses
    // the input x and y, not the corrected values.
    if (std::fabs(trapezoidX) > 1e-6 || std::fabs(trapezoidY) > 1e-6) {
        for (int i = 0; i < count; ++i) {
            if (std::fabs(e[i].y) > 1e-6) e[i].cx = e[i].cx + e[i].x * trapezoidX * e[i].y / rangeY;
            if (std::fabs(e[i].x) > 1e-6) e[i].cy = e[i].cy + e[i].y * trapezoidY * e[i].x / rangeX;
        }
    }
}

} // namespace reference
