// Cubic spline: building it through the knots and interpolating one or many points.
#include "korvane/correction/spline.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include "korvane/usb/win32_message_box.h"
#endif

namespace SplineSpace {

namespace {

// The message boxes of the library: real ones on Windows, their texts on standard error elsewhere.
void messageBox(const char* text)
{
#ifdef _WIN32
    korvane::win32::showMessage(text, "", 0);
#else
    std::fprintf(stderr, "%s\n", text);
#endif
}

constexpr const char* kTooFewPoints = "构造失败,已知点数过少";
constexpr const char* kBadBoundary = "边界条件参数错误";
constexpr const char* kTooFewOutputs = "至少要输出两个点";

} // namespace

Spline::Spline(const double* knots, const double* values, const int& count, int boundaryType,
               const double& firstBoundary, const double& secondBoundary)
{
    if (!knots || !values || count < 3) {
        messageBox(kTooFewPoints);
        if (!knots || !values || count < 2)
            return;
    }
    Build(knots, values, count, boundaryType, firstBoundary, secondBoundary);
}

bool Spline::Reset(const double* knots, const double* values, const int& count, int boundaryType,
                   const double& firstBoundary, const double& secondBoundary)
{
    if (!knots || !values || count <= 2) {
        messageBox(kTooFewPoints);
        return false;
    }
    return Build(knots, values, count, boundaryType, firstBoundary, secondBoundary);
}

bool Spline::Build(const double* x, const double* y, int n, int boundaryType, double e1, double e2)
{
    if (n != m_nCount) {
        const auto size = static_cast<std::size_t>(n);
        for (auto* a : {&m_pM, &m_pMu, &m_pDiag, &m_pLambda, &m_pD, &m_pSlope, &m_pC, &m_pDPrime, &m_pH, &m_pDen, &m_pSpan})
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

    double* const mu = m_pMu.get();
    double* const diag = m_pDiag.get();
    double* const lambda = m_pLambda.get();
    double* const d = m_pD.get();
    double* const slope = m_pSlope.get();
    double* const c = m_pC.get();
    double* const dp = m_pDPrime.get();
    double* const h = m_pH.get();
    double* const M = m_pM.get();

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
bool Spline::ResetValues(const double* y)
{
    if (!m_bSolved || !y)
        return false;
    const int n = m_nCount;
    const double* const x = m_pKnots;
    m_pValues = y;
    double* const slope = m_pSlope.get();
    double* const d = m_pD.get();
    double* const dp = m_pDPrime.get();
    double* const M = m_pM.get();
    const double* const h = m_pH.get();
    const double* const mu = m_pMu.get();
    const double* const lambda = m_pLambda.get();
    const double* const c = m_pC.get();
    const double* const diag = m_pDiag.get();
    const double* const den = m_pDen.get();
    const double* const span = m_pSpan.get();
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

Spline::Basis Spline::BasisAt(double x) const
{
    const double* const k = m_pKnots;
    int lo = 0;
    int hi = m_nCount - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (x < k[mid])
            hi = mid;
        else
            lo = mid;
    }
    const double h = k[hi] - k[lo];
    const double a = (k[hi] - x) / h;
    const double b = (x - k[lo]) / h;
    return {lo, a, b, a * a * a - a, b * b * b - b, h * h};
}

bool Spline::SinglePointInterp(const double& x, double& y)
{
    if (!m_bSolved)
        return false;
    y = (*this)(x);
    return true;
}

bool Spline::MultiPointInterp(const double* x, const int& count, double* y)
{
    if (!m_bSolved)
        return false;
    for (int i = 0; i < count; ++i) {
        std::printf("%d\n", i);
        std::fflush(stdout);
        y[i] = (*this)(x[i]);
        std::printf("SinglePointInterpEnd\n");
        std::fflush(stdout);
    }
    return true;
}

bool Spline::AutoInterp(const int& count, double* x, double* y)
{
    if (count < 2) {
        messageBox(kTooFewOutputs);
        return false;
    }
    if (!m_bSolved)
        return false;
    for (int i = 0; i < count; ++i) {
        x[i] = m_dMinKnot + (m_dMaxKnot - m_dMinKnot) / (count - 1) * i;
        y[i] = (*this)(x[i]);
    }
    return true;
}

} // namespace SplineSpace
