#pragma once
// Straightness test of a line's points: whether line mode drops every middle point, with SSE2
// pairs and AVX2 quads on plane sources.

#include "engine/layers/scan_point.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace velmora::engine {

/// True when line mode is known to drop every middle point of every run of these points:
/// all on one row or one column, or so close to one straight line that no rounding could lift a
/// point above the tolerance. False says nothing.
template <class Point> bool straightLine(const Point *points, std::size_t count, double tolerance);

namespace detail {

/// The measures of straightPath for points off a row or a column. When the points advance
/// along e (first to last point) and stay within `across` of the line, the cross product of any
/// three of them, a < b < c, is at most 4 x across x |c - a| / |e|, and the test divides it by
/// about |c - a|; its own rounding adds a few eps x reach. eta bounds the rounding of the
/// measures, with room to spare.
struct StraightMeasures {
    double x0 = 0, y0 = 0, ex = 0, ey = 0, r = 0;
    double acrossLimit = 0;                                   // beyond it the bound fails anyway
    double reach = 0;                                         // largest |dx| + |dy| from the first point
    double across = 0;                                        // largest distance across e, times |e|
    double advance = std::numeric_limits<double>::infinity(); // smallest step along e, times |e|
    double previous = 0;
    double total = 0; // not finite when a coordinate is not (or the sum overflows)

    static bool finite(double v) { return v - v == 0; }
    /// False when the line cannot be called straight whatever its middle points.
    bool start(double firstX, double firstY, double lastX, double lastY, double tolerance) {
        x0 = firstX;
        y0 = firstY;
        ex = lastX - x0;
        ey = lastY - y0;
        r = std::sqrt(ex * ex + ey * ey);
        if (!(r > 0) || !finite(r)) return false;
        acrossLimit = tolerance * r * 0.999 / 16;
        return true;
    }
    /// Measures the next point; false when it lies too far across.
    bool add(double x, double y) {
        const double vx = x - x0, vy = y - y0;
        const double l1 = std::fabs(vx) + std::fabs(vy);
        total += l1;
        reach = l1 > reach ? l1 : reach;
        const double along = vx * ex + vy * ey;
        const double step = along - previous;
        advance = step < advance ? step : advance;
        previous = along;
        const double off = std::fabs(vy * ex - vx * ey);
        if (off > acrossLimit) return false;
        across = off > across ? off : across;
        return true;
    }
    /// Takes in the measures of one lane of a loop that measured the points several at a time;
    /// false when its sum is not finite.
    bool addLane(double laneReach, double laneAcross, double laneAdvance, double laneTotal) {
        reach = laneReach > reach ? laneReach : reach;
        across = laneAcross > across ? laneAcross : across;
        advance = laneAdvance < advance ? laneAdvance : advance;
        total += laneTotal;
        // Each lane's sum is finite when the whole one would be, and not when a coordinate is not.
        return finite(laneTotal);
    }
    bool straight(double tolerance) const {
        constexpr double eps = std::numeric_limits<double>::epsilon();
        const double eta = 8 * eps * reach * std::max(std::fabs(ex), std::fabs(ey));
        if (!finite(total) || !(advance >= 4 * eta)) return false;
        const double bound = 4 * (across + eta) / (r * 0.999) + 64 * eps * reach;
        return bound <= 0.25 * tolerance;
    }
};

/// straightLine over positionAt(k), the position of point k.
template <class PositionAt> bool straightPath(std::size_t count, PositionAt positionAt, double tolerance) {
    if (!(tolerance >= 0)) return false;
    if (count < 3) return true;
    auto xOf = [&positionAt](std::size_t k) { return static_cast<double>(positionAt(k).X); };
    auto yOf = [&positionAt](std::size_t k) { return static_cast<double>(positionAt(k).Y); };
    auto finite = [](double v) { return v - v == 0; };
    const double x0 = xOf(0), y0 = yOf(0);

    // On one row or one column the cross product of any three finite points is exactly 0.
    if (yOf(1) == y0 && finite(y0)) {
        bool same = true;
        for (std::size_t k = 0; k < count; ++k)
            same &= (yOf(k) == y0) & finite(xOf(k));
        if (same) return true;
    } else if (xOf(1) == x0 && finite(x0)) {
        bool same = true;
        for (std::size_t k = 0; k < count; ++k)
            same &= (xOf(k) == x0) & finite(yOf(k));
        if (same) return true;
    }

    // Otherwise every point is measured from the first one along e (first to last point) and
    // across it.
    StraightMeasures m;
    if (!m.start(xOf(0), yOf(0), xOf(count - 1), yOf(count - 1), tolerance)) return false;
    for (std::size_t k = 1; k < count; ++k) {
        if (!m.add(xOf(k), yOf(k))) return false;
    }
    return m.straight(tolerance);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_STRAIGHT_AVX2 1
/// The points k, k + 1, ... of a diagonal (xs[k], ys[k x YStride]) measured four at a time,
/// the same numbers as StraightMeasures::add lane by lane, into m; k ends where fewer than four
/// are left. False when a point lies too far across. For processors with AVX2 only.
template <int YStride>
__attribute__((target("avx2"))) bool straightQuads(const double *xs, const double *ys, std::size_t count,
                                                   StraightMeasures &m, std::size_t &k) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d x0 = _mm256_set1_pd(m.x0), y0 = _mm256_set1_pd(m.y0);
    const __m256d ex = _mm256_set1_pd(m.ex), ey = _mm256_set1_pd(m.ey);
    const __m256d acrossLimit = _mm256_set1_pd(m.acrossLimit);
    __m256d reach = _mm256_setzero_pd(), across = _mm256_setzero_pd(), total = _mm256_setzero_pd();
    __m256d advance = _mm256_set1_pd(m.advance);
    __m256d previous = _mm256_set1_pd(m.previous); // lane 3: along of the point before the four
    for (; k + 3 < count; k += 4) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(k);
        __m256d y;
        if constexpr (YStride == 1) {
            y = _mm256_loadu_pd(ys + i);
        } else {
            y = _mm256_permute4x64_pd(_mm256_loadu_pd(ys - i - 3), 0x1b); // reversed
        }
        const __m256d vx = _mm256_sub_pd(_mm256_loadu_pd(xs + i), x0);
        const __m256d vy = _mm256_sub_pd(y, y0);
        const __m256d l1 = _mm256_add_pd(_mm256_andnot_pd(sign, vx), _mm256_andnot_pd(sign, vy));
        total = _mm256_add_pd(total, l1);
        reach = _mm256_max_pd(l1, reach);
        const __m256d along = _mm256_add_pd(_mm256_mul_pd(vx, ex), _mm256_mul_pd(vy, ey));
        // along of the point before each: lane 3 of previous, then lanes 0..2 of along.
        const __m256d before =
            _mm256_blend_pd(_mm256_permute4x64_pd(along, 0x90), _mm256_permute4x64_pd(previous, 0xff), 0x1);
        advance = _mm256_min_pd(_mm256_sub_pd(along, before), advance);
        previous = along;
        const __m256d off =
            _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_mul_pd(vy, ex), _mm256_mul_pd(vx, ey)));
        if (_mm256_movemask_pd(_mm256_cmp_pd(off, acrossLimit, _CMP_GT_OQ)) != 0) return false;
        across = _mm256_max_pd(off, across);
    }
    alignas(32) double r[4], a[4], d[4], t[4], p[4];
    _mm256_store_pd(r, reach);
    _mm256_store_pd(a, across);
    _mm256_store_pd(d, advance);
    _mm256_store_pd(t, total);
    _mm256_store_pd(p, previous);
    for (int lane = 0; lane < 4; ++lane) {
        if (!m.addLane(r[lane], a[lane], d[lane], t[lane])) return false;
    }
    m.previous = p[3];
    return true;
}
#endif

/// straightPath of the points (xs[k x sx], ys[k x sy]), k = 0..count-1: two points at a time
/// (four on a diagonal where the processor has AVX2).
inline bool straightPlanePath(const double *xs, std::ptrdiff_t sx, const double *ys, std::ptrdiff_t sy,
                              std::size_t count, double tolerance) {
    auto at = [xs, sx, ys, sy](std::size_t k) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(k);
        return PlanePosition{xs[i * sx], ys[i * sy]};
    };
#ifdef __SSE2__
    if (!(tolerance >= 0) || count < 3 || xs[sx] == xs[0] || ys[sy] == ys[0])
        return straightPath(count, at, tolerance);
    StraightMeasures m;
    if (!m.start(xs[0], ys[0], at(count - 1).X, at(count - 1).Y, tolerance)) return false;
    // The same numbers as StraightMeasures::add, lane by lane; only the sum that catches
    // coordinates that are not finite is added in another order.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d x0 = _mm_set1_pd(m.x0), y0 = _mm_set1_pd(m.y0);
    const __m128d ex = _mm_set1_pd(m.ex), ey = _mm_set1_pd(m.ey);
    const __m128d acrossLimit = _mm_set1_pd(m.acrossLimit);
    __m128d reach = _mm_setzero_pd(), across = _mm_setzero_pd(), total = _mm_setzero_pd();
    __m128d advance = _mm_set1_pd(m.advance);
    std::size_t k = 1;
#ifdef VELMORA_STRAIGHT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && sx == 1 && (sy == 1 || sy == -1)) {
        if (!(sy == 1 ? straightQuads<1>(xs, ys, count, m, k) : straightQuads<-1>(xs, ys, count, m, k)))
            return false;
    }
#endif
    __m128d previous = _mm_set_pd(m.previous, 0); // lane 1: along of the point before the pair
    // The coordinates of points k and k + 1 (lanes 0 and 1); Stride 0 stands for any stride,
    // 1 and -1 (those of a diagonal) load them straight from memory.
    auto pairOf = []<int Stride>(std::integral_constant<int, Stride>, const double *values,
                                 std::ptrdiff_t stride, std::size_t first) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(first);
        if constexpr (Stride == 1) {
            return _mm_loadu_pd(values + i);
        } else if constexpr (Stride == -1) {
            const __m128d v = _mm_loadu_pd(values - i - 1);
            return _mm_shuffle_pd(v, v, 1);
        } else {
            return _mm_set_pd(values[(i + 1) * stride], values[i * stride]);
        }
    };
    auto pairs = [&](auto xStride, auto yStride) {
        for (; k + 1 < count; k += 2) {
            const __m128d vx = _mm_sub_pd(pairOf(xStride, xs, sx, k), x0);
            const __m128d vy = _mm_sub_pd(pairOf(yStride, ys, sy, k), y0);
            const __m128d l1 = _mm_add_pd(_mm_andnot_pd(sign, vx), _mm_andnot_pd(sign, vy));
            total = _mm_add_pd(total, l1);
            reach = _mm_max_pd(l1, reach);
            const __m128d along = _mm_add_pd(_mm_mul_pd(vx, ex), _mm_mul_pd(vy, ey));
            const __m128d step = _mm_sub_pd(along, _mm_shuffle_pd(previous, along, 1));
            advance = _mm_min_pd(step, advance);
            previous = along;
            const __m128d off = _mm_andnot_pd(sign, _mm_sub_pd(_mm_mul_pd(vy, ex), _mm_mul_pd(vx, ey)));
            if (_mm_movemask_pd(_mm_cmpgt_pd(off, acrossLimit)) != 0) return false;
            across = _mm_max_pd(off, across);
        }
        return true;
    };
    using Any = std::integral_constant<int, 0>;
    using Up = std::integral_constant<int, 1>;
    using Down = std::integral_constant<int, -1>;
    const bool within = sx == 1 && sy == 1    ? pairs(Up{}, Up{})
                        : sx == 1 && sy == -1 ? pairs(Up{}, Down{})
                                              : pairs(Any{}, Any{});
    if (!within) return false;
    auto lane = [](__m128d v, int i) {
        return i == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    };
    for (int i = 0; i < 2; ++i) {
        if (!m.addLane(lane(reach, i), lane(across, i), lane(advance, i), lane(total, i))) return false;
    }
    m.previous = lane(previous, 1);
    for (; k < count; ++k) {
        if (!m.add(at(k).X, at(k).Y)) return false;
    }
    return m.straight(tolerance);
#else
    return straightPath(count, at, tolerance);
#endif
}

} // namespace detail

template <class Point> bool straightLine(const Point *points, std::size_t count, double tolerance) {
    return detail::straightPath(
        count, [points](std::size_t k) { return detail::positionOf(points[k]); }, tolerance);
}

} // namespace velmora::engine
