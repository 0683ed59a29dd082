// Point-list correction of several points at once, one vector lane a point.
#include "korvane/correction/point_list_kernels.h"

// The wider paths exist only where GCC-style target attributes and the run-time processor check do.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KORVANE_WIDE_LIST_KERNELS 1
#else
#define KORVANE_WIDE_LIST_KERNELS 0
#endif

namespace korvane::correction {
namespace {

template <int W> struct LaneType;
template <> struct LaneType<2> { typedef double type __attribute__((vector_size(16))); };
template <> struct LaneType<4> { typedef double type __attribute__((vector_size(32))); };
template <> struct LaneType<8> { typedef double type __attribute__((vector_size(64))); };

/// Every lane = v, with no arithmetic (adding zero would turn -0 into +0).
template <class V, int W> [[gnu::always_inline]] inline void splat(V &out, double v) {
    for (int i = 0; i < W; ++i)
        out[i] = v;
}

/// The X and Y forms of rows r .. r+G-1 at x into dx[r..], dy[r..].
template <int W, int G, class V>
[[gnu::always_inline]] inline void rowForms(const NewtonListTables &t, int r, const V &x, const V *prod,
                                            V *dx, V *dy) {
    const auto nn = static_cast<std::size_t>(t.n);
    const double *cX[G];
    const double *cY[G];
    const double *rt[G];
    V vx[G], vy[G], p[G];
    for (int q = 0; q < G; ++q) {
        cX[q] = t.rowCoefX + static_cast<std::size_t>(r + q) * nn;
        cY[q] = t.rowCoefY + static_cast<std::size_t>(r + q) * nn;
        rt[q] = t.rowT + static_cast<std::size_t>(r + q) * nn;
        splat<V, W>(vx[q], cX[q][0]);
        splat<V, W>(vy[q], cY[q][0]);
        splat<V, W>(p[q], 1.0);
    }
    if (t.sharedRowKnots) {
        for (int j = 1; j < t.n; ++j) {
            const V pj = prod[j];
#pragma GCC unroll 8
            for (int q = 0; q < G; ++q) {
                vx[q] = vx[q] + cX[q][j] * pj;
                vy[q] = vy[q] + cY[q][j] * pj;
            }
        }
    } else {
        for (int j = 1; j < t.n; ++j)
#pragma GCC unroll 8
            for (int q = 0; q < G; ++q) {
                p[q] = p[q] * (x - rt[q][j - 1]);
                vx[q] = vx[q] + cX[q][j] * p[q];
                vy[q] = vy[q] + cY[q][j] * p[q];
            }
    }
    for (int q = 0; q < G; ++q) {
        dx[r + q] = vx[q];
        dy[r + q] = vy[q];
    }
}

// Only plain element-wise operations below: a mul then an add, never fused (the build keeps
// -ffp-contract=off and no path asks for FMA), each lane exactly the one-point arithmetic:
//   row form   v = D[0]; product = 1; product = product * (x - t[j-1]); v = v + D[j] * product
//   cross      T[j][k] = (T[j-1][k] - T[j-1][k-1]) / (y_k - y_(k-j)), T[0][k] the row k value
//   at y       the row form over the cross coefficients T[k][k].
// The cross differences are taken node by node (each T[j][k] from the same two operands as in
// the by-order scheme), and while a batch's divisions run, the next batch's row forms are worked
// out beside them: the divider sets the pace, the multiplies and adds fill its wait.

/// One batch of W points: x, y, the product chain of shared knots, the row values at x (which
/// become the cross coefficients).
template <class V> struct Batch {
    V x, y;
    V *prod;
    V *dx;
    V *dy;
};

template <int W, class V>
[[gnu::always_inline]] inline void loadBatch(const NewtonListTables &t, const double *px, const double *py,
                                             int count, bool shared, Batch<V> &b) {
    for (int i = 0; i < W; ++i) {
        const int s = i < count ? i : count - 1;
        b.x[i] = px[s];
        b.y[i] = py[s];
    }
    if (shared) {
        V p;
        splat<V, W>(p, 1.0);
        for (int j = 1; j < t.n; ++j) {
            p = p * (b.x - t.rowT[j - 1]);
            b.prod[j] = p;
        }
    }
}

/// Node k of batch `cur` into its cross differences (prev: T[j][k-1], becomes T[j][k]), and, with
/// `next`, row k of the next batch at its x.
template <int W, bool Shared, bool HasNext, class V>
[[gnu::always_inline]] inline void node(const NewtonListTables &t, int k, Batch<V> &cur, Batch<V> *next,
                                        V *prevX, V *prevY) {
    const int n = t.n;
    const auto at = static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
    const double *den = t.crossDen + at;
    const double *cX = t.rowCoefX + at;
    const double *cY = t.rowCoefY + at;
    const double *rt = t.rowT + at;
    V ax = cur.dx[k], ay = cur.dy[k];
    V rx, ry, p;
    splat<V, W>(rx, cX[0]);
    splat<V, W>(ry, cY[0]);
    splat<V, W>(p, 1.0);
    const auto rowStep = [&](int j) __attribute__((always_inline)) {
        if constexpr (Shared) {
            rx = rx + cX[j] * next->prod[j];
            ry = ry + cY[j] * next->prod[j];
        } else {
            p = p * (next->x - rt[j - 1]);
            rx = rx + cX[j] * p;
            ry = ry + cY[j] * p;
        }
    };
    int j = 1;
    for (; j <= k; ++j) {
        const V ox = prevX[j - 1], oy = prevY[j - 1];
        prevX[j - 1] = ax;
        prevY[j - 1] = ay;
        ax = (ax - ox) / den[j];
        ay = (ay - oy) / den[j];
        if constexpr (HasNext) rowStep(j);
    }
    prevX[k] = cur.dx[k] = ax;
    prevY[k] = cur.dy[k] = ay;
    if constexpr (HasNext) {
        for (; j < n; ++j)
            rowStep(j);
        next->dx[k] = rx;
        next->dy[k] = ry;
    }
}

/// Nodes k and k+1 of batch `cur` (as `node`), the second one step behind the first, so that four
/// division chains run at once; with HasNext rows k and k+1 of the next batch beside them.
template <int W, bool Shared, bool HasNext, class V>
[[gnu::always_inline]] inline void nodePair(const NewtonListTables &t, int k, Batch<V> &cur, Batch<V> *next,
                                            V *prevX, V *prevY) {
    const int n = t.n;
    const auto at = static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
    const auto nn = static_cast<std::size_t>(n);
    const double *denA = t.crossDen + at;
    const double *denB = denA + nn;
    const double *cX = t.rowCoefX + at;
    const double *cY = t.rowCoefY + at;
    const double *rt = t.rowT + at;
    V ax = cur.dx[k], ay = cur.dy[k], bx = cur.dx[k + 1], by = cur.dy[k + 1];
    V rx[2], ry[2], p[2];
    for (int q = 0; q < 2; ++q) {
        splat<V, W>(rx[q], cX[q * nn]);
        splat<V, W>(ry[q], cY[q * nn]);
        splat<V, W>(p[q], 1.0);
    }
    const auto rowStep = [&](int j) __attribute__((always_inline)) {
        for (int q = 0; q < 2; ++q) {
            if constexpr (Shared) {
                rx[q] = rx[q] + cX[q * nn + j] * next->prod[j];
                ry[q] = ry[q] + cY[q * nn + j] * next->prod[j];
            } else {
                p[q] = p[q] * (next->x - rt[q * nn + j - 1]);
                rx[q] = rx[q] + cX[q * nn + j] * p[q];
                ry[q] = ry[q] + cY[q * nn + j] * p[q];
            }
        }
    };
    int j = 1;
    for (; j <= k; ++j) {
        // a: T[j-1][k] -> T[j][k] with T[j-1][k-1] from prev; b: T[j-1][k+1] -> T[j][k+1] with a's T[j-1][k].
        const V ox = prevX[j - 1], oy = prevY[j - 1];
        prevX[j - 1] = bx;
        prevY[j - 1] = by;
        const V nbx = (bx - ax) / denB[j], nby = (by - ay) / denB[j];
        ax = (ax - ox) / denA[j];
        ay = (ay - oy) / denA[j];
        bx = nbx;
        by = nby;
        if constexpr (HasNext) rowStep(j);
    }
    cur.dx[k] = ax;
    cur.dy[k] = ay;
    prevX[k] = bx;
    prevY[k] = by;
    bx = (bx - ax) / denB[k + 1];
    by = (by - ay) / denB[k + 1];
    prevX[k + 1] = cur.dx[k + 1] = bx;
    prevY[k + 1] = cur.dy[k + 1] = by;
    if constexpr (HasNext) {
        for (; j < n; ++j)
            rowStep(j);
        for (int q = 0; q < 2; ++q) {
            next->dx[k + q] = rx[q];
            next->dy[k + q] = ry[q];
        }
    }
}

/// Every node of batch `cur`: node 0, then pairs (n is odd).
template <int W, bool Shared, bool HasNext, class V>
[[gnu::always_inline]] inline void nodes(const NewtonListTables &t, Batch<V> &cur, Batch<V> *next, V *prevX,
                                         V *prevY) {
    node<W, Shared, HasNext>(t, 0, cur, next, prevX, prevY);
    int k = 1;
    for (; k + 1 < t.n; k += 2)
        nodePair<W, Shared, HasNext>(t, k, cur, next, prevX, prevY);
    if (k < t.n) node<W, Shared, HasNext>(t, k, cur, next, prevX, prevY);
}

/// `count` points (a multiple of W, or fewer than W, the last repeated): batch after batch.
template <int W, int R, bool Shared>
[[gnu::always_inline]] inline void evaluate(const NewtonListTables &t, const double *px, const double *py,
                                            int count, double *cx, double *cy, double *work) {
    using V = typename LaneType<W>::type;
    const int n = t.n;
    V *const prevX = reinterpret_cast<V *>(work);
    V *const prevY = prevX + n;
    Batch<V> batch[2];
    for (int i = 0; i < 2; ++i) {
        batch[i].prod = prevY + n * (1 + 3 * i);
        batch[i].dx = batch[i].prod + n;
        batch[i].dy = batch[i].dx + n;
    }
    loadBatch<W>(t, px, py, count, Shared, batch[0]);
    int r = 0;
    for (; r + R <= n; r += R)
        rowForms<W, R>(t, r, batch[0].x, batch[0].prod, batch[0].dx, batch[0].dy);
    for (; r < n; ++r)
        rowForms<W, 1>(t, r, batch[0].x, batch[0].prod, batch[0].dx, batch[0].dy);

    for (int first = 0, b = 0; first < count; first += W, b ^= 1) {
        Batch<V> &cur = batch[b];
        Batch<V> *next = first + W < count ? &batch[b ^ 1] : nullptr;
        if (next) {
            loadBatch<W>(t, px + first + W, py + first + W, count - first - W, Shared, *next);
            nodes<W, Shared, true>(t, cur, next, prevX, prevY);
        } else {
            nodes<W, Shared, false>(t, cur, next, prevX, prevY);
        }

        V vx = cur.dx[0], vy = cur.dy[0], p;
        splat<V, W>(p, 1.0);
        for (int j = 1; j < n; ++j) {
            p = p * (cur.y - t.crossT[j - 1]);
            vx = vx + cur.dx[j] * p;
            vy = vy + cur.dy[j] * p;
        }
        for (int i = 0; i < W && first + i < count; ++i) {
            cx[first + i] = vx[i];
            cy[first + i] = vy[i];
        }
    }
}

template <int W, int R>
[[gnu::always_inline]] inline void evaluate(const NewtonListTables &t, const double *px, const double *py,
                                            int count, double *cx, double *cy, double *work) {
    if (t.sharedRowKnots)
        evaluate<W, R, true>(t, px, py, count, cx, cy, work);
    else
        evaluate<W, R, false>(t, px, py, count, cx, cy, work);
}

void kernel2(const NewtonListTables &t, const double *px, const double *py, int count, double *cx, double *cy,
             double *work) {
    evaluate<2, 4>(t, px, py, count, cx, cy, work);
}

#if KORVANE_WIDE_LIST_KERNELS
// Neither target enables FMA: a fused multiply-add would round differently from the one-point code.
__attribute__((target("avx2"))) void kernel4(const NewtonListTables &t, const double *px, const double *py,
                                             int count, double *cx, double *cy, double *work) {
    evaluate<4, 4>(t, px, py, count, cx, cy, work);
}

__attribute__((target("avx512f"))) void kernel8(const NewtonListTables &t, const double *px, const double *py,
                                                int count, double *cx, double *cy, double *work) {
    evaluate<8, 8>(t, px, py, count, cx, cy, work);
}

bool has(ListKernelPath path) {
    switch (path) {
    case ListKernelPath::Lanes4:
        return __builtin_cpu_supports("avx2");
    case ListKernelPath::Lanes8:
        return __builtin_cpu_supports("avx512f");
    default:
        return true;
    }
}
#else
bool has(ListKernelPath path) {
    return path != ListKernelPath::Lanes4 && path != ListKernelPath::Lanes8;
}
#endif

} // namespace

int ListKernelWidth(ListKernelPath path) {
    switch (path) {
    case ListKernelPath::Lanes1:
        return 1;
    case ListKernelPath::Lanes2:
        return 2;
    case ListKernelPath::Lanes4:
        return 4;
    case ListKernelPath::Lanes8:
        return 8;
    default:
        return 0;
    }
}

ListKernelPath WidestListKernelPath() {
    static const ListKernelPath widest = has(ListKernelPath::Lanes8)   ? ListKernelPath::Lanes8
                                         : has(ListKernelPath::Lanes4) ? ListKernelPath::Lanes4
                                                                       : ListKernelPath::Lanes2;
    return widest;
}

ListKernel ListKernelFor(ListKernelPath path) {
    if (path == ListKernelPath::Auto) path = WidestListKernelPath();
    if (!has(path)) return nullptr;
    switch (path) {
#if KORVANE_WIDE_LIST_KERNELS
    case ListKernelPath::Lanes4:
        return kernel4;
    case ListKernelPath::Lanes8:
        return kernel8;
#endif
    case ListKernelPath::Lanes2:
        return kernel2;
    default:
        return nullptr;
    }
}

} // namespace korvane::correction
