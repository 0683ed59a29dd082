// Software correction engine: geometry coefficients, Newton point lists, spline grids and the
// 65 x 65 table lookup.
#pragma once

#include "korvane/correction/correct_point.h"
#include "korvane/correction/point_list_kernels.h"
#include "korvane/correction/spline.h"

#include <memory>
#include <vector>

/// Corrects buffered points in place; one manager serves one thread at a time.
class CCorrectManager {
public:
    CCorrectManager();
    virtual ~CCorrectManager();
    CCorrectManager(const CCorrectManager &) = delete;
    CCorrectManager &operator=(const CCorrectManager &) = delete;

    void SetScaleAndDistortion(double scaleX, double scaleY, double barrelX, double barrelY);
    void SetShearAndTrapezoid(double parallelX, double parallelY, double trapezoidX, double trapezoidY);
    /// Range in mm of the trapezoid step and of the barrel normalisers (20 / range).
    void SetRange(double rangeX, double rangeY);
    /// 3D ratios a, b and Z range c of the grid pass's Z correction; 1.
    int Set3DXYRatio(double a, double b, double c);
    /// Z correction in the grid pass on or off.
    void SetZCorrect(bool on) { m_bZCorrect = on ? 1 : 0; }

    /// Builds the point-list (Newton) correction from a measured n x n grid, row-major, nominal
    /// coordinates ascending: 1, or 0 (previous list kept) for n < 3, an even n or a null array.
    int BuildPointListCorrection(const tagCorrectPoint *points, int n);
    /// Builds the spline grid correction likewise: 1, or 0 with the previous grid kept.
    int BuildCorrectionGrid(const tagCorrectPoint *points, int n);
    bool HasPointList() const { return m_pList != nullptr; }
    bool HasGrid() const { return m_pGrid != nullptr; }
    /// Sides of the built point list and grid (0 when none).
    int PointListSize() const;
    int GridSize() const;

    /// Scale, barrel, parallelogram and trapezoid over entries [0, count).
    void ApplyGeometryCorrection(tagCorrectPoint *entries, int count) const;
    /// Point list over [first, count), then parallelogram and trapezoid over [0, count). Without a
    /// point list only the last two steps run.
    void ApplyPointListCorrection(tagCorrectPoint *entries, int first, int count);
    /// Chooses how many points of the point list's general case are evaluated at once (tests and
    /// benchmarks; Auto by default). False, and nothing changed, for a path this processor lacks.
    bool SetPointListPath(korvane::correction::ListKernelPath path);
    /// Spline grid over [first, count), then parallelogram and trapezoid over [0, count).
    void ApplyGridCorrection(tagCorrectPoint *entries, int first, int count);
    /// The same as ApplyGridCorrection over [0, count), for many points at once (the conversions):
    /// points with the same x (y) to the bit share the working spline solved for it.
    void ApplyGridCorrectionShared(tagCorrectPoint *entries, int count);
    /// Adds the table's interpolated offsets to a pair of galvo coordinates. Cell indices beyond the
    /// table (20-bit coordinates) are held at its last row and column.
    void InterpolateCorrectionTable(const tagCorrectTableEntry *table, int &x, int &y) const;

    double m_dBarrelX = 0, m_dBarrelY = 0;
    double m_dParallelX = 0, m_dParallelY = 0;
    double m_dTrapezoidX = 0, m_dTrapezoidY = 0;
    double m_dScaleX = 0, m_dScaleY = 0;
    double m_dRangeX = 100, m_dRangeY = 100;
    double m_dNormX = 1.0, m_dNormY = 1.0;
    double m_d3DRatioA = 1.0, m_d3DRatioB = 1.0, m_d3DRangeC = 0;
    double m_d3DFactorA = 0, m_d3DFactorB = 0;
    int m_bZCorrect = 0;

private:
    struct PointList;
    struct Grid;

    void ApplyShearAndTrapezoid(tagCorrectPoint *entries, int count) const;
    /// A point on a node row or column (by 1e-10): corrected, true. Otherwise false, untouched.
    bool CorrectListPointOnLine(tagCorrectPoint &e);
    /// A point on no node row or column, one at a time.
    void CorrectListPointAlone(tagCorrectPoint &e);
    /// The first `waiting` entries named in the point list's pending run, on no node line.
    void CorrectListPointsWaiting(tagCorrectPoint *entries, int waiting);
    /// Points on no node line evaluated together at the most (a multiple of every kernel width).
    static constexpr int kListChunk = 256;
    void CorrectGridPoint(tagCorrectPoint &e);

    std::unique_ptr<PointList> m_pList;
    korvane::correction::ListKernelPath m_listPath = korvane::correction::ListKernelPath::Auto;
    std::unique_ptr<Grid> m_pGrid;
};

namespace korvane::correction {

/// Threads a conversion splits its working-spline solves over: KORVANE64_CONVERSION_THREADS when it
/// holds 1..64 (read once), else the hardware's threads up to 8. The results do not depend on it.
int conversionThreads();
/// Overrides the count (tests, benchmarks); 0 goes back to the default.
void setConversionThreads(int threads);

} // namespace korvane::correction
