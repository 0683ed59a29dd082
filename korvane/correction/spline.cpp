// Cubic spline: building it through the knots and interpolating one or many points.
#include "korvane/correction/spline.h"

#include <algorithm>
#include <cstdio>
#include <new>

#ifdef _WIN32
#include "korvane/usb/win32_message_box.h"
#endif

namespace SplineSpace {

namespace {

// The message boxes of the library: real ones on Windows, their texts on standard error elsewhere.
void messageBox(const char *text) {
#ifdef _WIN32
    korvane::win32::showMessage(text, "", 0);
#else
    std::fprintf(stderr, "%s\n", text);
#endif
}

constexpr const char *kTooFewPoints = "构造失败,已知点数过少";
constexpr const char *kBadBoundary = "边界条件参数错误";
constexpr const char *kTooFewOutputs = "至少要输出两个点";

} // namespace

Spline::Spline(const double *knots, const double *values, const int &count, int boundaryType,
               const double &firstBoundary, const double &secondBoundary) {
    if (!knots || !values || count < 3) {
        messageBox(kTooFewPoints);
        if (!knots || !values || count < 2) return;
    }
    Build(knots, values, count, boundaryType, firstBoundary, secondBoundary);
}

bool Spline::Reset(const double *knots, const double *values, const int &count, int boundaryType,
                   const double &firstBoundary, const double &secondBoundary) {
    if (!knots || !values || count <= 2) {
        messageBox(kTooFewPoints);
        return false;
    }
    return Build(knots, values, count, boundaryType, firstBoundary, secondBoundary);
}

bool Spline::Build(const double *x, const double *y, int n, int boundaryType, double e1, double e2) {
    if (n != m_nCount) {
        const auto size = static_cast<std::size_t>(n);
        for (auto *a : {&m_pM, &m_pMu, &m_pDiag, &m_pLambda, &m_pD, &m_pSlope, &m_pC, &m_pDPrime, &m_pH,
                        &m_pDen, &m_pSpan})
            a->reset(new double[size]());
    }
    m_pKnots = x;
    m_pValues = y;
    m_nCount = n;
    m_nBoundaryType = boundaryType;
    m_dFirstBoundary = e1;
    m_dSecondBoundary = e2;
    m_dMaxKnot = *std::max_element(x, x + n);
    m_dMinKnot = *std::min_element(x, x + n);
    m_bSolved = false;

    double *const mu = m_pMu.get();
    double *const diag = m_pDiag.get();
    double *const lambda = m_pLambda.get();
    double *const d = m_pD.get();
    double *const slope = m_pSlope.get();
    double *const c = m_pC.get();
    double *const dp = m_pDPrime.get();
    double *const h = m_pH.get();
    double *const M = m_pM.get();

    for (int i = 0; i < n; ++i)
        diag[i] = 2;
    for (int i = 0; i < n - 1; ++i) {
        h[i] = x[i + 1] - x[i];
        slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    }
    for (int i = 1; i < n - 1; ++i)
        mu[i] = h[i - 1] / (h[i - 1] + h[i]);
    mu[n - 1] = 1;
    lambda[0] = 1;
    for (int i = 1; i < n - 1; ++i)
        lambda[i] = h[i] / (h[i - 1] + h[i]);

    if (boundaryType == GivenFirstOrder) {
        d[0] = 6 * (slope[0] - e1) / h[0];
        d[n - 1] = 6 * (e2 - slope[n - 2]) / h[n - 2];
        for (int i = 1; i < n - 1; ++i)
            d[i] = 6 * (slope[i] - slope[i - 1]) / (h[i - 1] + h[i]);
        c[0] = lambda[0] / diag[0];
        for (int i = 1; i < n - 1; ++i)
            c[i] = lambda[i] / (diag[i] - mu[i] * c[i - 1]);
        dp[0] = d[0] / diag[0];
        for (int i = 1; i < n; ++i)
            dp[i] = (d[i] - mu[i] * dp[i - 1]) / (diag[i] - mu[i] * c[i - 1]);
        for (int i = 1; i < n; ++i)
            m_pDen[i] = diag[i] - mu[i] * c[i - 1];
        M[n - 1] = dp[n - 1];
        for (int i = n - 2; i >= 0; --i)
            M[i] = dp[i] - c[i] * M[i + 1];
    } else if (boundaryType == GivenSecondOrder) {
        if (n >= 3) {
            for (int i = 1; i < n - 1; ++i)
                d[i] = 6 * (slope[i] - slope[i - 1]) / (h[i - 1] + h[i]);
            d[1] = d[1] - mu[1] * e1;
            d[n - 2] = d[n - 2] - lambda[n - 2] * e2;
            c[1] = lambda[1] / diag[1];
            for (int i = 2; i <= n - 3; ++i)
                c[i] = lambda[i] / (diag[i] - mu[i] * c[i - 1]);
            dp[1] = d[1] / diag[1];
            for (int i = 2; i <= n - 2; ++i)
                dp[i] = (d[i] - mu[i] * dp[i - 1]) / (diag[i] - mu[i] * c[i - 1]);
            for (int i = 2; i <= n - 2; ++i)
                m_pDen[i] = diag[i] - mu[i] * c[i - 1];
            M[n - 2] = dp[n - 2];
            for (int i = n - 3; i >= 1; --i)
                M[i] = dp[i] - c[i] * M[i + 1];
        }
        M[0] = e1;
        M[n - 1] = e2;
    } else {
        messageBox(kBadBoundary);
        return false;
    }
    for (int i = 1; i < n - 1; ++i)
        m_pSpan[i] = h[i - 1] + h[i];
    m_bSolved = true;
    return true;
}

// The steps of Build that involve the values, with the knot-only terms taken from the last build
// (computed there by the same expressions, so every result is the same to the bit).
bool Spline::ResetValues(const double *y) {
    if (!m_bSolved || !y) return false;
    const int n = m_nCount;
    const double *const x = m_pKnots;
    m_pValues = y;
    double *const slope = m_pSlope.get();
    double *const d = m_pD.get();
    double *const dp = m_pDPrime.get();
    double *const M = m_pM.get();
    const double *const h = m_pH.get();
    const double *const mu = m_pMu.get();
    const double *const lambda = m_pLambda.get();
    const double *const c = m_pC.get();
    const double *const diag = m_pDiag.get();
    const double *const den = m_pDen.get();
    const double *const span = m_pSpan.get();
    const double e1 = m_dFirstBoundary, e2 = m_dSecondBoundary;
    for (int i = 0; i < n - 1; ++i)
        slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    if (m_nBoundaryType == GivenFirstOrder) {
        d[0] = 6 * (slope[0] - e1) / h[0];
        d[n - 1] = 6 * (e2 - slope[n - 2]) / h[n - 2];
        for (int i = 1; i < n - 1; ++i)
            d[i] = 6 * (slope[i] - slope[i - 1]) / span[i];
        dp[0] = d[0] / diag[0];
        for (int i = 1; i < n; ++i)
            dp[i] = (d[i] - mu[i] * dp[i - 1]) / den[i];
        M[n - 1] = dp[n - 1];
        for (int i = n - 2; i >= 0; --i)
            M[i] = dp[i] - c[i] * M[i + 1];
        return true;
    }
    if (n >= 3) {
        for (int i = 1; i < n - 1; ++i)
            d[i] = 6 * (slope[i] - slope[i - 1]) / span[i];
        d[1] = d[1] - mu[1] * e1;
        d[n - 2] = d[n - 2] - lambda[n - 2] * e2;
        dp[1] = d[1] / diag[1];
        for (int i = 2; i <= n - 2; ++i)
            dp[i] = (d[i] - mu[i] * dp[i - 1]) / den[i];
        M[n - 2] = dp[n - 2];
        for (int i = n - 3; i >= 1; --i)
            M[i] = dp[i] - c[i] * M[i + 1];
    }
    M[0] = e1;
    M[n - 1] = e2;
    return true;
}

Spline::Basis Spline::BasisAt(double x) const {
    const double *const k = m_pKnots;
    int lo = 0;
    int hi = m_nCount - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        // Either way round without a branch: points come in no order the predictor could learn.
        const bool below = x < k[mid];
        hi = below ? mid : hi;
        lo = below ? lo : mid;
    }
    return BasisIn(lo, x);
}

Spline::Basis Spline::BasisIn(int lo, double x) const {
    const double *const k = m_pKnots;
    const int hi = lo + 1;
    const double h = k[hi] - k[lo];
    const double a = (k[hi] - x) / h;
    const double b = (x - k[lo]) / h;
    return {lo, a, b, a * a * a - a, b * b * b - b, h * h};
}

bool Spline::SinglePointInterp(const double &x, double &y) {
    if (!m_bSolved) return false;
    y = (*this)(x);
    return true;
}

bool Spline::MultiPointInterp(const double *x, const int &count, double *y) {
    if (!m_bSolved) return false;
    for (int i = 0; i < count; ++i) {
        std::printf("%d\n", i);
        std::fflush(stdout);
        y[i] = (*this)(x[i]);
        std::printf("SinglePointInterpEnd\n");
        std::fflush(stdout);
    }
    return true;
}

bool Spline::AutoInterp(const int &count, double *x, double *y) {
    if (count < 2) {
        messageBox(kTooFewOutputs);
        return false;
    }
    if (!m_bSolved) return false;
    for (int i = 0; i < count; ++i) {
        x[i] = m_dMinKnot + (m_dMaxKnot - m_dMinKnot) / (count - 1) * i;
        y[i] = (*this)(x[i]);
    }
    return true;
}

} // namespace SplineSpace

// ---- many cross splines at once ----
//
// A grid pass solves one spline across the lines for every point: n values from the lines, then the
// tridiagonal solve. Each step is an IEEE operation on values of that point alone, so points can be
// solved side by side in vector lanes (eight or sixteen at a time) with every lane getting exactly the
// operations a lone solve does. The divisions, the bulk of the cost, are by numbers that depend on
// the knots only; they are done by multiplying with the reciprocal, refined once with a fused
// multiply-add, and each quotient is checked to be the correctly rounded one; lanes that fail the
// check are divided. Used when the processor has AVX-512.

// Not on Windows: GCC there does not keep the stack aligned for spilled 64-byte vectors.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define KORVANE_SPLINE_AVX512 1

namespace SplineSpace {

namespace {

/// A divisor b with its reciprocal and the reciprocal raised by 2^-20 of itself.
struct Divisor {
    double b, reciprocal, wide;
};

} // namespace

/// Knot-only terms of a natural or second-derivative cross spline, and the lines' tables by knot.
struct CrossPlan {
    int n;                      ///< knots of the cross spline = number of lines
    std::vector<Divisor> width; ///< x[i + 1] - x[i]
    std::vector<Divisor> span;  ///< h[i - 1] + h[i]
    std::vector<Divisor> den;   ///< diag[i] - mu[i] c[i - 1]
    Divisor six;
    std::vector<double> valuesByKnot, curvatureByKnot; ///< [line knot k][line i]
};

namespace {

/// Divisors whose quotients stay far from overflow and underflow for quotients in the check's range.
bool usableDivisor(double b) {
    const double m = b < 0 ? -b : b;
    return m >= 0x1p-200 && m <= 0x1p200;
}

Divisor divisorOf(double b) {
    const double reciprocal = 1.0 / b;
    return {b, reciprocal, reciprocal * (1 + 0x1p-20)};
}

#define KORVANE_AVX512 __attribute__((target("avx512f")))

/// Correctly rounded a / d.b in every lane.
KORVANE_AVX512 inline __m512d divide(__m512d a, const Divisor &d) {
    const __m512d b = _mm512_set1_pd(d.b), y = _mm512_set1_pd(d.reciprocal);
    const __m512d q0 = _mm512_mul_pd(a, y);
    const __m512d q = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, b, a), y, q0);
    // r = a - q b (rounded once) and r y' with y' a little above 1 / b exceed (a / b - q) in size:
    // when q + r y' still rounds to q, a / b lies nearer to q than to either neighbour of q. That
    // needs r to be no subnormal: quotients of zero or below 2^-500 are left to the division, and
    // infinite ones fail the comparison (q + r y' is NaN then).
    const __m512d r = _mm512_fnmadd_pd(q, b, a);
    __mmask8 ok = _mm512_cmp_pd_mask(_mm512_fmadd_pd(r, _mm512_set1_pd(d.wide), q), q, _CMP_EQ_OQ);
    const __m512d absQ =
        _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(q), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF)));
    ok = _mm512_mask_cmp_pd_mask(ok, absQ, _mm512_set1_pd(0x1p-500), _CMP_GE_OQ);
    if (ok != 0xFF) return _mm512_mask_div_pd(q, static_cast<__mmask8>(~ok), a, b);
    return q;
}

struct Lane {
    Spline::Basis basis;
    std::size_t group;
};

/// One batch of up to 8 V consecutive groups whose points lie in the same interval of the lines:
/// V vectors of eight lanes, independent chains side by side.
template <int V>
KORVANE_AVX512 void solveBatch(const CrossPlan &plan, const Spline &cross, const double *mu,
                               const double *lambda, const double *c, const double *diag, double e1,
                               double e2, const Lane *lanes, int count, const std::size_t *first,
                               const double *qs, double *out, double *v, double *m, Spline::Basis *bases) {
    constexpr int W = 8 * V; // doubles per knot in v and m
    const int n = plan.n;
    alignas(64) double a[W], b[W], ca[W], cb[W];
    for (int l = 0; l < W; ++l) {
        const Spline::Basis &w = lanes[l < count ? l : count - 1].basis;
        a[l] = w.a;
        b[l] = w.b;
        ca[l] = w.cubicA;
        cb[l] = w.cubicB;
    }
    const int lo = lanes[0].basis.lo;
    __m512d va[V], vb[V], vca[V], vcb[V], previousV[V], previousS[V], previousDp[V];
    for (int u = 0; u < V; ++u) {
        va[u] = _mm512_load_pd(a + 8 * u);
        vb[u] = _mm512_load_pd(b + 8 * u);
        vca[u] = _mm512_load_pd(ca + 8 * u);
        vcb[u] = _mm512_load_pd(cb + 8 * u);
        previousV[u] = previousS[u] = previousDp[u] = _mm512_setzero_pd();
    }
    const __m512d h2 = _mm512_set1_pd(lanes[0].basis.h2), six = _mm512_set1_pd(6);
    const double *y0 = plan.valuesByKnot.data() + static_cast<std::size_t>(lo) * n;
    const double *y1 = y0 + n;
    const double *m0 = plan.curvatureByKnot.data() + static_cast<std::size_t>(lo) * n;
    const double *m1 = m0 + n;
    for (int i = 0; i < n; ++i) {
        const int k = i - 1; // d[k] needs slopes k - 1 and k
        for (int u = 0; u < V; ++u) {
            // The line's value: a V0 + b V1 + (A M0 + B M1) h^2 / 6, as Spline::ValueWith.
            const __m512d linear = _mm512_add_pd(_mm512_mul_pd(va[u], _mm512_set1_pd(y0[i])),
                                                 _mm512_mul_pd(vb[u], _mm512_set1_pd(y1[i])));
            const __m512d cubic = _mm512_add_pd(_mm512_mul_pd(vca[u], _mm512_set1_pd(m0[i])),
                                                _mm512_mul_pd(vcb[u], _mm512_set1_pd(m1[i])));
            const __m512d value = _mm512_add_pd(linear, divide(_mm512_mul_pd(cubic, h2), plan.six));
            _mm512_store_pd(v + W * i + 8 * u, value);
            if (i >= 1) {
                const __m512d slope =
                    divide(_mm512_sub_pd(value, previousV[u]), plan.width[static_cast<std::size_t>(k)]);
                if (k >= 1 && k <= n - 2) {
                    __m512d d = divide(_mm512_mul_pd(six, _mm512_sub_pd(slope, previousS[u])),
                                       plan.span[static_cast<std::size_t>(k)]);
                    if (k == 1)
                        d = _mm512_sub_pd(d, _mm512_mul_pd(_mm512_set1_pd(mu[1]), _mm512_set1_pd(e1)));
                    if (k == n - 2)
                        d = _mm512_sub_pd(d,
                                          _mm512_mul_pd(_mm512_set1_pd(lambda[n - 2]), _mm512_set1_pd(e2)));
                    const __m512d dp =
                        k == 1 ? _mm512_div_pd(d, _mm512_set1_pd(diag[1]))
                               : divide(_mm512_sub_pd(d, _mm512_mul_pd(_mm512_set1_pd(mu[k]), previousDp[u])),
                                        plan.den[static_cast<std::size_t>(k)]);
                    _mm512_store_pd(m + W * k + 8 * u, dp);
                    previousDp[u] = dp;
                }
                previousS[u] = slope;
            }
            previousV[u] = value;
        }
    }
    // Back substitution down to the lowest interval a query needs.
    const std::size_t from = first[lanes[0].group], to = first[lanes[count - 1].group + 1];
    int lowest = n - 2;
    for (std::size_t k = from; k < to; ++k) {
        bases[k - from] = cross.BasisAt(qs[k]);
        lowest = std::min(lowest, bases[k - from].lo);
    }
    lowest = std::max(lowest, 1);
    __m512d next[V];
    for (int u = 0; u < V; ++u)
        next[u] = _mm512_load_pd(m + W * (n - 2) + 8 * u);
    for (int i = n - 3; i >= lowest; --i)
        for (int u = 0; u < V; ++u) {
            next[u] = _mm512_sub_pd(_mm512_load_pd(m + W * i + 8 * u),
                                    _mm512_mul_pd(_mm512_set1_pd(c[i]), next[u]));
            _mm512_store_pd(m + W * i + 8 * u, next[u]);
        }
    for (int l = 0; l < W; ++l) {
        m[l] = e1;
        m[W * (n - 1) + l] = e2;
    }
    for (int l = 0; l < count; ++l)
        for (std::size_t k = first[lanes[l].group]; k < first[lanes[l].group + 1]; ++k) {
            const Spline::Basis &w = bases[k - from];
            const double *vl = v + l;
            const double *ml = m + l;
            out[k] = w.a * vl[W * w.lo] + w.b * vl[W * (w.lo + 1)] +
                     (w.cubicA * ml[W * w.lo] + w.cubicB * ml[W * (w.lo + 1)]) * w.h2 / 6.0;
        }
}

} // namespace

} // namespace SplineSpace
#endif

namespace SplineSpace {

namespace {

/// Lines over one set of knots: one interval search per point serves them all.
bool sharedLineKnots(const std::vector<std::unique_ptr<Spline>> &lines) {
    const int m = lines.empty() ? 0 : lines[0]->count();
    bool shared = m >= 2;
    for (std::size_t i = 0; shared && i < lines.size(); ++i) {
        const Spline &line = *lines[i];
        shared = line.solved() && line.count() == m &&
                 std::equal(line.knots(), line.knots() + m, lines[0]->knots());
    }
    return shared;
}

} // namespace

void CrossSpace::AlignedFree::operator()(double *p) const {
    ::operator delete[](p, std::align_val_t(64));
}

std::shared_ptr<const CrossPlan>
Spline::CrossPlanFor(const std::vector<std::unique_ptr<Spline>> &lines) const {
#ifdef KORVANE_SPLINE_AVX512
    const int n = m_nCount;
    // A solve of the second-derivative kind over at least four knots, and divisors in range.
    bool batched = sharedLineKnots(lines) && m_bSolved && m_nBoundaryType == GivenSecondOrder && n >= 4 &&
                   lines.size() == static_cast<std::size_t>(n) && __builtin_cpu_supports("avx512f");
    for (int i = 0; batched && i < n - 1; ++i)
        batched = usableDivisor(m_pKnots[i + 1] - m_pKnots[i]) && (i < 1 || usableDivisor(m_pSpan[i])) &&
                  (i < 2 || usableDivisor(m_pDen[i]));
    if (!batched) return nullptr;
    const int m = lines[0]->m_nCount;
    auto plan = std::make_shared<CrossPlan>();
    plan->n = n;
    plan->six = divisorOf(6.0);
    plan->width.resize(static_cast<std::size_t>(n));
    plan->span.resize(static_cast<std::size_t>(n));
    plan->den.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n - 1; ++i) {
        plan->width[static_cast<std::size_t>(i)] = divisorOf(m_pKnots[i + 1] - m_pKnots[i]);
        if (i >= 1) plan->span[static_cast<std::size_t>(i)] = divisorOf(m_pSpan[i]);
        if (i >= 2) plan->den[static_cast<std::size_t>(i)] = divisorOf(m_pDen[i]);
    }
    const auto cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    plan->valuesByKnot.resize(cells);
    plan->curvatureByKnot.resize(cells);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m; ++k) {
            const auto at =
                static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i);
            plan->valuesByKnot[at] = lines[static_cast<std::size_t>(i)]->m_pValues[k];
            plan->curvatureByKnot[at] = lines[static_cast<std::size_t>(i)]->m_pM[k];
        }
    return plan;
#else
    (void)lines;
    return nullptr;
#endif
}

CrossSpace CrossSpaceFor([[maybe_unused]] const CrossPlan *plan, [[maybe_unused]] const std::size_t *first,
                         [[maybe_unused]] std::size_t groups) {
    CrossSpace space;
#ifdef KORVANE_SPLINE_AVX512
    if (!plan || groups == 0) return space;
    const auto buffer = [n = static_cast<std::size_t>(plan->n)] {
        return std::unique_ptr<double[], CrossSpace::AlignedFree>(
            static_cast<double *>(::operator new[](sizeof(double) * 16 * n, std::align_val_t(64))));
    };
    space.values = buffer();
    space.curvature = buffer();
    // A batch is up to sixteen consecutive groups: room for the points of the largest such run.
    std::size_t most = 0;
    for (std::size_t g = 0; g < groups; ++g)
        most = std::max(most, first[std::min(g + 16, groups)] - first[g]);
    space.bases = std::make_unique_for_overwrite<Spline::Basis[]>(most);
#endif
    return space;
}

void Spline::CrossInterpolate(const std::vector<std::unique_ptr<Spline>> &lines, const double *ps,
                              const std::size_t *first, std::size_t groups, const double *qs, double *out,
                              double *work) {
    const auto plan = groups > 0 ? CrossPlanFor(lines) : nullptr;
    CrossSpace space = CrossSpaceFor(plan.get(), first, groups);
    CrossInterpolate(lines, ps, first, groups, qs, out, work, plan.get(), space);
}

void Spline::CrossInterpolate(const std::vector<std::unique_ptr<Spline>> &lines, const double *ps,
                              const std::size_t *first, std::size_t groups, const double *qs, double *out,
                              double *work, [[maybe_unused]] const CrossPlan *plan,
                              [[maybe_unused]] CrossSpace &space) noexcept {
#ifdef KORVANE_SPLINE_AVX512
    if (plan && groups > 0) {
        const int m = lines[0]->m_nCount;
        Lane lanes[16];
        int count = 0;
        const Spline &line0 = *lines[0];
        // Groups come sorted, mostly several to an interval: the last one's interval is tried first
        // (with ascending knots it is the interval the search would find when x lies in it).
        const double *const k = line0.m_pKnots;
        bool ascending = true;
        for (int i = 0; i + 1 < m; ++i)
            ascending = ascending && k[i] < k[i + 1];
        int hint = -1;
        for (std::size_t g = 0; g <= groups; ++g) {
            Spline::Basis w{};
            if (g < groups) {
                const double x = ps[g];
                const bool inHint = ascending && hint >= 0 && (hint == 0 || k[hint] <= x) &&
                                    (hint == m - 2 || x < k[hint + 1]);
                w = inHint ? line0.BasisIn(hint, x) : line0.BasisAt(x);
                hint = w.lo;
            }
            if (count > 0 && (count == 16 || g == groups || w.lo != lanes[0].basis.lo)) {
                (count > 8 ? solveBatch<2> : solveBatch<1>)(*plan, *this, m_pMu.get(), m_pLambda.get(),
                                                            m_pC.get(), m_pDiag.get(), m_dFirstBoundary,
                                                            m_dSecondBoundary, lanes, count, first, qs, out,
                                                            space.values.get(), space.curvature.get(),
                                                            space.bases.get());
                count = 0;
            }
            if (g < groups) lanes[count++] = {w, g};
        }
        return;
    }
#endif
    const bool sharedKnots = sharedLineKnots(lines);
    for (std::size_t g = 0; g < groups; ++g) {
        if (sharedKnots) {
            const Basis w = lines[0]->BasisAt(ps[g]);
            for (std::size_t i = 0; i < lines.size(); ++i)
                work[i] = lines[i]->ValueWith(w);
        } else {
            for (std::size_t i = 0; i < lines.size(); ++i)
                work[i] = (*lines[i])(ps[g]);
        }
        ResetValues(work);
        for (std::size_t k = first[g]; k < first[g + 1]; ++k)
            out[k] = (*this)(qs[k]);
    }
}

} // namespace SplineSpace
