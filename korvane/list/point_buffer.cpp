// The point buffer: one entry per step of the beam, filled from segments, points and bitmap lines.
#include "korvane/board/dax_usb_control.h"
#include "korvane/correction/numeric.h"
#include "korvane/list/list_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

using korvane::list::stepLimit;

} // namespace

// Sizes the buffer for a job and returns the entries it holds. The base is 1,600,000 entries for
// galvo protocol 4 and 100,000 otherwise. The energy modes enlarge it: for example, edge mode with
// ratio 0.5 asks for 100,000 × 1.44 = 144,000. The request is capped at 8 × stepLimit.
int CDax_USBControl::AllocatePointBuffer(int) {
    const double base = m_nGalvoProtocol == 4 ? 1600000.0 : 100000.0;
    double wanted = base;
    if (m_nEdgeEnergyMode)
        wanted = base * (1 + 0.22 / m_dEdgeEnergyRatio);
    else if (m_nEnergyMode)
        wanted = base * (1 + m_dEnergyUpper / m_dHalfDiagonal * (10 / m_dEnergyRatio));
    // Odd energy settings must not ask for an absurd buffer: the fill grows it when it needs more.
    const std::int32_t entries =
        std::min(korvane::truncToInt32(wanted), std::int32_t{8} * stepLimit(m_nGalvoProtocol));
    // The buffer only grows here. Its contents are discarded, not copied, because this runs before
    // any fill.
    if (m_nPointBufferSize < entries) {
        try {
            auto fresh = std::make_unique<tagCorrectPoint[]>(static_cast<std::size_t>(entries));
            m_pPointBuffer = std::move(fresh);
            m_nPointBufferSize = entries;
        } catch (const std::bad_alloc &) {
        }
    }
    return m_nPointBufferSize;
}

// Grows to the larger of `needed` and twice the current size, capped at INT32_MAX. For example,
// 100,000 entries needing 100,001 become 200,000. Existing entries are copied over. If make_unique
// throws, the old buffer is untouched.
void CDax_USBControl::GrowPointBuffer(std::int64_t needed) {
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    const std::int64_t size = std::min(most, std::max(needed, std::int64_t{m_nPointBufferSize} * 2));
    auto fresh = std::make_unique<tagCorrectPoint[]>(static_cast<std::size_t>(size));
    if (m_nPointBufferSize > 0)
        std::memcpy(fresh.get(), m_pPointBuffer.get(),
                    sizeof(tagCorrectPoint) * static_cast<std::size_t>(m_nPointBufferSize));
    m_pPointBuffer = std::move(fresh);
    m_nPointBufferSize = static_cast<std::int32_t>(size);
}

// Grows on demand, so any non-negative index is writable. A returned reference is invalidated by
// any later growth, so hold it only until the next PointEntry or GrowPointBuffer call.
tagCorrectPoint &CDax_USBControl::PointEntry(int i) {
    if (i >= m_nPointBufferSize) GrowPointBuffer(std::int64_t{i} + 1);
    return m_pPointBuffer[static_cast<std::size_t>(i)];
}

// The swap comes before the mirrors: with swap and mirror X, (1, 2) becomes (-2, 1).
void CDax_USBControl::ApplyAxisTransform(tagPoint3D &p) const {
    if (m_bSwapXY) std::swap(p.x, p.y);
    if (m_bMirrorX) p.x = -p.x;
    if (m_bMirrorY) p.y = -p.y;
}

namespace {

// Both coordinate triplets of the entry get the same point.
inline void put(tagCorrectPoint &e, const tagPoint3D &p) {
    e = {p.x, p.y, p.z, p.x, p.y, p.z};
}

} // namespace

// Writes a segment as entries spaced one mark or jump step apart. Endpoints within 1e-4 on every
// axis, or `single`, give just the start. The uniform case writes n − 1 interior points, where n =
// trunc(length / step). For example, length 1.0 with step 0.25 gives n = 4 and interior points at
// 0.25, 0.5 and 0.75, so 5 entries with both ends. Returns 0 without setting `count` when n
// exceeds the step limit.
int CDax_USBControl::SubdivideSegment(tagPoint3D start, tagPoint3D end, bool mark, bool includeStart,
                                      bool includeEnd, bool single, int &count) {
    ApplyAxisTransform(start);
    ApplyAxisTransform(end);
    if (single || (std::fabs(start.x - end.x) < 1e-4 && std::fabs(start.y - end.y) < 1e-4 &&
                   std::fabs(start.z - end.z) < 1e-4)) {
        put(PointEntry(0), start);
        count = 1;
        return 1;
    }
    const double dx = end.x - start.x, dy = end.y - start.y, dz = end.z - start.z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double s = mark ? m_dMarkStep : m_dJumpStep;
    tagPoint3D step;
    int n = 0;
    if (!(std::fabs(length) < 1e-5)) {
        n = korvane::truncToInt32(length / s);
        step = {s * dx / length, s * dy / length, s * dz / length};
    }
    const int limit = stepLimit(m_nGalvoProtocol);
    if (n > limit) return 0;

    int i = 0;
    if (includeStart) put(PointEntry(i++), start);
    tagPoint3D c = start;
    const bool edge = mark && m_nEdgeEnergyMode;
    const bool range = mark && !edge && m_nEnergyMode;
    // In edge mode f falls linearly from 1 at the centre to the ratio at the half diagonal: ratio
    // 0.5 at half of it gives 0.75. In range mode f goes from 1 at the lower radius to the ratio
    // at the middle, then back to 1 at the upper radius, and is 1 elsewhere.
    if (edge || range) {
        // Steps shrink or grow with the distance from the field centre; a factor of zero or less
        // would never reach the end, and the entries stay bounded whatever the ratio.
        const double stepXY = step.x * step.x + step.y * step.y;
        const double ratio = edge ? m_dEdgeEnergyRatio : m_dEnergyRatio;
        const std::int64_t most = std::int64_t{8} * limit + 2;
        for (;;) {
            const double ex = end.x - c.x, ey = end.y - c.y;
            // The stop test uses the unscaled step in XY only, so the walk can stop up to one step
            // short of the end. The included end entry closes that gap.
            if (!(stepXY < ex * ex + ey * ey)) break;
            double r = std::sqrt(c.x * c.x + c.y * c.y);
            double f = 1;
            if (edge) {
                r = std::min(r, m_dHalfDiagonal);
                f = ratio + (1 - ratio) * (1 - r / m_dHalfDiagonal);
            } else if (r >= m_dEnergyLower && r < m_dEnergyMiddle) {
                f = ratio + (1 - ratio) * (m_dEnergyMiddle - r) / (m_dEnergyMiddle - m_dEnergyLower);
            } else if (r >= m_dEnergyMiddle && r < m_dEnergyUpper) {
                f = ratio + (1 - ratio) * (r - m_dEnergyMiddle) / (m_dEnergyUpper - m_dEnergyMiddle);
            }
            // `!(f > 0)` also catches a NaN factor.
            if (!(f > 0) || i >= most) return 0;
            c.x = c.x + step.x * f;
            c.y = c.y + step.y * f;
            c.z = c.z + step.z * f;
            put(PointEntry(i++), c);
        }
    } else {
        // Grown once up front because the loop writes through a raw pointer that any growth inside
        // it would leave dangling.
        if (std::int64_t{i} + n + 1 > m_nPointBufferSize) GrowPointBuffer(std::int64_t{i} + n + 1);
        tagCorrectPoint *const buffer = m_pPointBuffer.get();
        for (int k = 1; k < n; ++k) {
            c.x = c.x + step.x;
            c.y = c.y + step.y;
            c.z = c.z + step.z;
            put(buffer[i++], c);
        }
    }
    if (includeEnd) put(PointEntry(i++), end);
    // `count` is every entry written, the start and end included when requested.
    count = i;
    return 1;
}

int CDax_USBControl::FillPointBuffer(double x, double y, double z) {
    tagPoint3D p{x, y, z};
    ApplyAxisTransform(p);
    put(PointEntry(0), p);
    return 1;
}

// A count of zero or less writes nothing and returns 0. A null z places every point at height 0.
int CDax_USBControl::FillBitmapPoints(int count, const double *x, const double *y, const double *z) {
    if (count <= 0) return 0;
    if (count > m_nPointBufferSize) GrowPointBuffer(count);
    tagCorrectPoint *const buffer = m_pPointBuffer.get();
    for (int i = 0; i < count; ++i) {
        tagPoint3D p{x[i], y[i], z ? z[i] : 0.0};
        ApplyAxisTransform(p);
        put(buffer[i], p);
    }
    return count;
}
