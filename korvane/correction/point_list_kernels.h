// The general case of the Newton point list (a point on no node row or column) for several points
// at once. Lanes are points, never terms: each point gets the very operations, in the very order,
// of the one-point evaluation, so its results are the same to the bit on every path.
#pragma once

#include <cstddef>

namespace korvane::correction {

/// Paths of the point list's general case, by points per pass: Lanes1 is the one-point evaluation
/// (X and Y side by side), the others are kernels below. Auto takes the widest the processor has.
enum class ListKernelPath { Auto, Lanes1, Lanes2, Lanes4, Lanes8 };

/// The list-only tables the kernels read (n x n arrays row-major by line).
struct NewtonListTables {
    int n = 0;
    const double *rowT = nullptr;     ///< [row * n + k]: nominal x of row's node k
    const double *rowCoefX = nullptr; ///< [row * n + order]: Newton coefficients of measured X
    const double *rowCoefY = nullptr; ///< the same of measured Y
    bool sharedRowKnots = false;      ///< every row has row 0's knots to the bit
    const double *crossT = nullptr;   ///< [k]: nominal y of row k
    const double *crossDen = nullptr; ///< [k * n + order] = crossT[k] - crossT[k - order], 1 <= order <= k
};

/// Doubles of working space a kernel needs for side n (64-byte aligned by the caller).
inline std::size_t ListKernelWork(int n) {
    return static_cast<std::size_t>(n) * 8 * 8;
}

/// Corrects `count` points, a multiple of the path's width or fewer than it (missing lanes repeat
/// the last point): cx[i], cy[i] from px[i], py[i].
using ListKernel = void (*)(const NewtonListTables &t, const double *px, const double *py, int count,
                            double *cx, double *cy, double *work);

/// Points per pass of a path (0 for Auto).
int ListKernelWidth(ListKernelPath path);
/// The kernel of a path, or null when this processor or build lacks it (and for Lanes1, which has
/// none); Auto resolves to the widest.
ListKernel ListKernelFor(ListKernelPath path);
/// The widest path available here.
ListKernelPath WidestListKernelPath();

} // namespace korvane::correction
