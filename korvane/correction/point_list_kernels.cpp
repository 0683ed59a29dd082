#include "korvane/correction/point_list_kernels.h"

// The wider paths exist only where GCC-style target attributes and the run-time processor check do.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KORVANE_WIDE_LIST_KERNELS 1
#else
#define KORVANE_WIDE_LIST_KERNELS 0
#endif

namespace korvane::correction {
namespace {

template <int W>
struct LaneType;
template <>
struct LaneType<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct LaneType<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct LaneType<8> {
    typedef double type __attribute__((vector_size(64)));
};

/// Every lane = v, with no arithmetic (adding zero would turn -0 into +0).
template <class V, int W>
[[gnu::always_inline]] inline void splat(V& out, double v)
{
    for (int i = 0; i < W; ++i)
        out[i] = v;
}

/// The X and Y forms of rows r .. r+G-1 at x into dx[r..], dy[r..].
template <int W, int G, class V>
[[gnu::always_inline]] inline void rowForms(const NewtonListTables& t, int r, const V& x, const V* prod, V* dx, V* dy)
{
    const auto nn = static_cast<std::size_t>(t.n);
    const double* cX[G];
    const double* cY[G];
    const double* rt[G];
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
            for (int q = 0; q < G; ++q) {
                vx[q] = vx[q] + cX[q][j] * pj;
                vy[q] = vy[q] + cY[q][j] * pj;
            }
        }
    } else {
        for (int j = 1; j < t.n; ++j)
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

/// Takes row k's values into the cross differences over the rows' y: T[j][k] = (T[j-1][k] -
/// T[j-1][k-1]) / (y_k - y_(k-j)) for j = 1..k, the very divisions of the by-order scheme, node by
/// node so that the next rows' forms overlap them. prev holds T[j][k-1] and becomes T[j][k]; the
/// coefficient T[k][k] replaces the value in d.
template <class V>
[[gnu::always_inline]] inline void addNode(int k, const double* den, V* dx, V* dy, V* prevX, V* prevY)
{
    V ax = dx[k], ay = dy[k];
    for (int j = 1; j <= k; ++j) {
        const V ox = prevX[j - 1], oy = prevY[j - 1];
        prevX[j - 1] = ax;
        prevY[j - 1] = ay;
        ax = (ax - ox) / den[j];
        ay = (ay - oy) / den[j];
    }
    prevX[k] = dx[k] = ax;
    prevY[k] = dy[k] = ay;
}

// Only plain element-wise operations below: a mul then an add, never fused (the build keeps
// -ffp-contract=off, and no path enables FMA), each lane exactly the one-point arithmetic:
//   row form   v = D[0]; product = 1; product = product * (x - t[j-1]); v = v + D[j] * product
//   cross      D[j][k] = (D[j-1][k] - D[j-1][k-1]) / (t[k] - t[k-j])
//   at y       the row form over the cross coefficients D[k][k].
// R rows run side by side for their independent chains.
template <int W, int R>
[[gnu::always_inline]] inline void evaluate(const NewtonListTables& t, const double* px, const double* py, int count,
                                            double* cx, double* cy, double* work)
{
    using V = typename LaneType<W>::type;
    const int n = t.n;
    const auto nn = static_cast<std::size_t>(n);
    V x, y;
    for (int i = 0; i < W; ++i) {
        const int s = i < count ? i : count - 1;
        x[i] = px[s];
        y[i] = py[s];
    }
    V* const prod = reinterpret_cast<V*>(work); // shared knots: (x - t_0)...(x - t_(j-1)) at j
    V* const dx = prod + n;                     // the rows' values at x, then the coefficients
    V* const dy = dx + n;
    V* const prevX = dy + n; // the last node's differences
    V* const prevY = prevX + n;

    if (t.sharedRowKnots) {
        V p;
        splat<V, W>(p, 1.0);
        for (int j = 1; j < n; ++j) {
            p = p * (x - t.rowT[j - 1]);
            prod[j] = p;
        }
    }
    int r = 0;
    const auto addNodes = [&](int to) {
        for (; r < to; ++r)
            addNode(r, t.crossDen + static_cast<std::size_t>(r) * nn, dx, dy, prevX, prevY);
    };
    for (int g = 0; g + R <= n; g += R) {
        rowForms<W, R>(t, g, x, prod, dx, dy);
        addNodes(g + R);
    }
    for (int g = r; g < n; ++g) {
        rowForms<W, 1>(t, g, x, prod, dx, dy);
        addNodes(g + 1);
    }

    V vx = dx[0], vy = dy[0], p;
    splat<V, W>(p, 1.0);
    for (int j = 1; j < n; ++j) {
        p = p * (y - t.crossT[j - 1]);
        vx = vx + dx[j] * p;
        vy = vy + dy[j] * p;
    }
    for (int i = 0; i < count && i < W; ++i) {
        cx[i] = vx[i];
        cy[i] = vy[i];
    }
}

void kernel2(const NewtonListTables& t, const double* px, const double* py, int count, double* cx, double* cy,
             double* work)
{
    evaluate<2, 4>(t, px, py, count, cx, cy, work);
}

#if KORVANE_WIDE_LIST_KERNELS
// Neither target enables FMA: a fused multiply-add would round differently from the one-point code.
__attribute__((target("avx2"))) void kernel4(const NewtonListTables& t, const double* px, const double* py, int count,
                                             double* cx, double* cy, double* work)
{
    evaluate<4, 4>(t, px, py, count, cx, cy, work);
}

__attribute__((target("avx512f"))) void kernel8(const NewtonListTables& t, const double* px, const double* py,
                                                int count, double* cx, double* cy, double* work)
{
    evaluate<8, 8>(t, px, py, count, cx, cy, work);
}

bool has(ListKernelPath path)
{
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
bool has(ListKernelPath path)
{
    return path != ListKernelPath::Lanes4 && path != ListKernelPath::Lanes8;
}
#endif

} // namespace

int ListKernelWidth(ListKernelPath path)
{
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

ListKernelPath WidestListKernelPath()
{
    static const ListKernelPath widest = has(ListKernelPath::Lanes8)   ? ListKernelPath::Lanes8
                                         : has(ListKernelPath::Lanes4) ? ListKernelPath::Lanes4
                                                                       : ListKernelPath::Lanes2;
    return widest;
}

ListKernel ListKernelFor(ListKernelPath path)
{
    if (path == ListKernelPath::Auto)
        path = WidestListKernelPath();
    if (!has(path))
        return nullptr;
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
