// One-dimensional cubic spline through ascending knots, used by the grid correction.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace SplineSpace {

/// Interpolation operations of a one-dimensional curve.
class SplineInterface {
public:
    virtual bool SinglePointInterp(const double &x, double &y) = 0;
    virtual bool MultiPointInterp(const double *x, const int &count, double *y) = 0;
    virtual bool AutoInterp(const int &count, double *x, double *y) = 0;
    virtual ~SplineInterface() = default;
};

struct CrossPlan;
struct CrossSpace;

enum BoundaryType {
    GivenFirstOrder = 1,  ///< first derivatives given at both ends
    GivenSecondOrder = 2, ///< second derivatives given at both ends (0, 0: natural spline)
};

/// Cubic spline over caller-owned knot and value arrays; re-solved in place by Reset.
class Spline : public SplineInterface {
public:
    Spline(const double *knots, const double *values, const int &count, int boundaryType = GivenSecondOrder,
           const double &firstBoundary = 0, const double &secondBoundary = 0);
    ~Spline() override = default;
    Spline(const Spline &) = delete;
    Spline &operator=(const Spline &) = delete;

    /// Rebuilds for new data; false (and a message) for a null array, fewer than three knots
    /// (previous build kept) or an unknown boundary type (left unsolved).
    bool Reset(const double *knots, const double *values, const int &count,
               int boundaryType = GivenSecondOrder, const double &firstBoundary = 0,
               const double &secondBoundary = 0);

    /// Re-solves for new values over the knots, boundary type and boundary values of the last
    /// build: the same result as Reset with them, without redoing the work that depends on the
    /// knots alone. False when the spline has no solved build.
    bool ResetValues(const double *values);

    bool SinglePointInterp(const double &x, double &y) override;
    bool MultiPointInterp(const double *x, const int &count, double *y) override;
    bool AutoInterp(const int &count, double *x, double *y) override;

    /// The spline's value at x (extrapolated with the end cubics outside the knots); the spline
    /// must be solved.
    double operator()(double x) const { return ValueWith(BasisAt(x)); }

    /// The knot interval of a point and the terms of the evaluation that depend on the knots alone:
    /// splines over the same knots share them.
    struct Basis {
        int lo;
        double a, b, cubicA, cubicB, h2;
    };
    Basis BasisAt(double x) const;
    /// The basis at x in the interval from knot lo to knot lo + 1 (what BasisAt does once it has lo).
    Basis BasisIn(int lo, double x) const;
    double ValueWith(const Basis &w) const {
        const double *const M = m_pM.get();
        return w.a * m_pValues[w.lo] + w.b * m_pValues[w.lo + 1] +
               (w.cubicA * M[w.lo] + w.cubicB * M[w.lo + 1]) * w.h2 / 6.0;
    }
    const double *knots() const { return m_pKnots; }

    /// For groups g = 0..groups-1: this spline's knots and boundary through the values of `lines`
    /// (one per knot) at ps[g], evaluated at qs[k] for k in [first[g], first[g + 1]) into out[k].
    /// The same to the bit as ResetValues with the lines' values at ps[g] and operator() at each q;
    /// many groups are solved side by side. `work` has room for one value per knot; the spline may
    /// be left solved for values there.
    void CrossInterpolate(const std::vector<std::unique_ptr<Spline>> &lines, const double *ps,
                          const std::size_t *first, std::size_t groups, const double *qs, double *out,
                          double *work);
    /// The same with the plan and space made beforehand (by CrossPlanFor and CrossSpaceFor with the
    /// same lines, first and groups): nothing is allocated and nothing thrown.
    void CrossInterpolate(const std::vector<std::unique_ptr<Spline>> &lines, const double *ps,
                          const std::size_t *first, std::size_t groups, const double *qs, double *out,
                          double *work, const CrossPlan *plan, CrossSpace &space) noexcept;
    /// The lines' tables of the many-at-a-time solve, for any splines over this one's knots and
    /// boundary; null where that solve does not serve. May throw std::bad_alloc.
    std::shared_ptr<const CrossPlan> CrossPlanFor(const std::vector<std::unique_ptr<Spline>> &lines) const;

    bool solved() const { return m_bSolved; }
    int count() const { return m_nCount; }
    const double *secondDerivatives() const { return m_pM.get(); }

private:
    bool Build(const double *knots, const double *values, int count, int boundaryType, double first,
               double second);

    const double *m_pKnots = nullptr;
    const double *m_pValues = nullptr;
    int m_nCount = -1;
    int m_nBoundaryType = GivenSecondOrder;
    double m_dFirstBoundary = 0;
    double m_dSecondBoundary = 0;
    std::unique_ptr<double[]> m_pM;
    double m_dMaxKnot = 0;
    double m_dMinKnot = 0;
    std::unique_ptr<double[]> m_pMu, m_pDiag, m_pLambda, m_pD, m_pSlope, m_pC, m_pDPrime, m_pH;
    /// Denominators of the forward elimination (they depend on the knots only), and h[i-1] + h[i].
    std::unique_ptr<double[]> m_pDen, m_pSpan;
    bool m_bSolved = false;
};

/// Working space of one many-at-a-time cross solve: sixteen lanes of values and curvatures per knot
/// and the bases of the points of up to sixteen consecutive groups.
struct CrossSpace {
    struct AlignedFree {
        void operator()(double *p) const;
    };
    std::unique_ptr<double[], AlignedFree> values, curvature;
    std::unique_ptr<Spline::Basis[]> bases;
};
/// The space for groups [0, groups) of `first` with `plan` (empty without one). May throw std::bad_alloc.
CrossSpace CrossSpaceFor(const CrossPlan *plan, const std::size_t *first, std::size_t groups);

} // namespace SplineSpace
