// Polylines: lead-in, mark steps, corner treatment, end word and lead-out.
#include "korvane/board/dax_usb_control.h"
#include "korvane/list/list_math.h"

#include <algorithm>
#include <cmath>
#include <memory>

using korvane::list::truncSat;

// One row of the corner table. CornerFactor reads the rows in the order SetPolygonOptimize pushed
// them and interpolates between neighbours.
struct tagPolygonOptimize {
    double angle;  ///< corner angle, radians
    double factor; ///< corner factor at that angle
};

namespace {

// kLaserOn opens the first segment and kMark carries each step. kCornerLast ends a dwell that a
// post-corner run follows, and kPostCornerLast ends that run or opens a segment without lead-in.
// kEnd and kEarlyOff are the end words.
constexpr std::uint32_t kLaserOn = 0x70000000, kMark = 0x74000000, kCornerLast = 0x78000000,
                        kPostCornerLast = 0x79000000, kEnd = 0x7C000000, kEarlyOff = 0x7D000000;
// Corners at or above this angle dwell instead of looping.
constexpr double kCornerLoopLimit = 3.0543261909900767; // 175 degrees

// Component-wise helpers for the corner and lead geometry.
tagPoint3D operator+(const tagPoint3D &a, const tagPoint3D &b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
tagPoint3D operator-(const tagPoint3D &a, const tagPoint3D &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
tagPoint3D operator*(const tagPoint3D &a, double f) {
    return {a.x * f, a.y * f, a.z * f};
}

/// Step vector of length `step` along a -> b; zero when they are closer than 1e-5.
tagPoint3D stepAlong(const tagPoint3D &a, const tagPoint3D &b, double step) {
    // For example, (0,0,0) to (3,4,0) with step 0.5 gives (0.3, 0.4, 0).
    const tagPoint3D d = b - a;
    const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return l < 1e-5 ? tagPoint3D{} : d * (step / l);
}

// This is the same 1e-4 tolerance SubdivideSegment uses to collapse a segment.
bool apart(const tagPoint3D &a, const tagPoint3D &b) {
    return std::fabs(a.x - b.x) >= 1e-4 || std::fabs(a.y - b.y) >= 1e-4 || std::fabs(a.z - b.z) >= 1e-4;
}

/// The laser-on time of a pen; values beyond the board's range count as none.
double laserOnTime(const tagPenTiming &t) {
    return t.value[11] > 10922.666666666666 ? 0.0 : t.value[11];
}

} // namespace

// With both arrays given, any non-finite value returns before anything changes, so the old modes
// and table stay. Otherwise the modes are set and the table is rebuilt, and null arrays leave it
// empty.
void CDax_USBControl::SetPolygonOptimize(int mode, int factorMode, int count, const double *angles,
                                         const double *factors) {
    if (angles && factors &&
        (!korvane::list::allFinite(angles, count) || !korvane::list::allFinite(factors, count)))
        return;
    m_nPolygonOptimizeMode = mode;
    m_nCornerFactorMode = factorMode;
    ClearPolygonOptimize();
    if (!angles || !factors) return;
    for (int i = 0; i < count; ++i) {
        // Owned until the table holds it: a failing push_back must not lose it.
        auto entry = std::make_unique<tagPolygonOptimize>(tagPolygonOptimize{angles[i], factors[i]});
        m_PolygonOptimize.push_back(entry.get());
        entry.release();
    }
}

// The table owns its rows through raw pointers, so each is deleted before the vector is emptied.
void CDax_USBControl::ClearPolygonOptimize() {
    for (auto *p : m_PolygonOptimize)
        delete p;
    m_PolygonOptimize.clear();
}

// Mode 1 gives 1 + cos(angle): 2 at 0, 1 at π/2, 0 at π. Mode 2 looks the angle up in the table,
// and every other mode gives 1. Example with rows (0,1), (1,2), (2,4) and angle 1.5: the search
// stops at row 1, and 2 + 0.5 × (4 − 2) / 1 = 3. An angle of 0.5 takes row 1's factor, 2.
double CDax_USBControl::CornerFactor(double angle) const {
    if (m_nCornerFactorMode == 1) return 1 + std::cos(angle);
    if (m_nCornerFactorMode != 2) return 1;
    const auto &t = m_PolygonOptimize;
    const int n = static_cast<int>(t.size());
    if (n == 0) return 1; // no table: the neutral factor
    if (n == 1) return t[0]->factor;
    int i = n - 1;
    while (i > 1 && !(t[i]->angle < angle))
        --i;
    if (i == n - 1 || !(t[i]->angle < angle)) return t[i]->factor;
    const double span = t[i + 1]->angle - t[i]->angle;
    // Duplicate angles take the lower row's factor rather than dividing by zero.
    if (span == 0) return t[i]->factor;
    return t[i]->factor + (angle - t[i]->angle) * (t[i + 1]->factor - t[i]->factor) / span;
}

// Writes the dwell at corner c between the legs a→c and c→b. The factor scales the dwell time and
// the post-corner time, which goes back through `postCorner` even when no dwell is written. There
// is one entry per 10 time units, so a dwell of 95 gives 9. Returns 0 when there is no entry, 1
// when written and -1 on failure.
int CDax_USBControl::WriteCorner(const tagPoint3D &a, const tagPoint3D &c, const tagPoint3D &b, bool is3D,
                                 double &postCorner) {
    tagPoint3D ta = a, tc = c, tb = b;
    ApplyAxisTransform(ta);
    ApplyAxisTransform(tc);
    ApplyAxisTransform(tb);
    const tagPoint3D in = stepAlong(ta, tc, m_dMarkStep), out = stepAlong(tc, tb, m_dMarkStep);
    const double angle = korvane::list::cornerAngle(ta.x, ta.y, tc.x, tc.y, tb.x, tb.y);
    const double f = CornerFactor(angle);
    const tagPenTiming &t = m_PenTiming[m_nCurrentPen];
    const double tc_ = t.value[7] * f;
    postCorner = t.value[8] * f;
    const int n = truncSat(tc_ * 0.1);
    if (n < 1) return 0;
    // A dwell longer than one pass of the stream holds (a huge corner factor) fails the polyline.
    if (n > korvane::list::stepLimit(m_nGalvoProtocol)) return -1;
    if (!EnsurePointEntries(n)) return -1;
    auto put = [this](int i, const tagPoint3D &p) { PointEntry(i) = {p.x, p.y, p.z, p.x, p.y, p.z}; };
    // Loop length e = n / (2 + 2 sin(angle/2)). With n = 20 at π/3, e = 6: 6 entries out, 8 across
    // and 6 back, 20 in all.
    const int e = m_nPolygonOptimizeMode == 1 && angle < kCornerLoopLimit
                      ? truncSat(n / (2 + 2 * std::sin(angle / 2)))
                      : 0;
    if (e > 0) {
        // A loop that keeps the mirrors moving: out along the incoming leg, across, back along the outgoing.
        const tagPoint3D p = tc + in * e, q = tc - out * e;
        const tagPoint3D across = stepAlong(p, q, m_dMarkStep);
        int i = 0;
        for (int k = 1; k <= e; ++k)
            put(i++, tc + in * k);
        for (int k = 1; k <= n - 2 * e; ++k)
            put(i++, p + across * k);
        for (int k = 1; k <= e; ++k)
            put(i++, q + out * k);
    } else {
        // Dwell at the corner point (also where no loop is defined: a corner close to straight, other modes).
        for (int i = 0; i < n; ++i)
            put(i, tc);
    }
    if (!ListCorrect(n, is3D, 1, 0)) return -1;
    // The dwell's final word is kCornerLast only when a post-corner run follows, so the next
    // segment ends that run.
    const bool postRun = postCorner * 0.1 > 0;
    for (int i = 0; i < n; ++i) {
        if (!WriteEntry(i + 1 == n && postRun ? kCornerLast : kMark, i, is3D)) return -1;
        // Each dwell entry is charged 10 µs directly, not through Charge.
        m_dListTime += 10;
        if (m_nAdjustEnergyMode) m_dAdjustEnergyElapsed += 10;
    }
    return 1;
}

// Writes the end word at `point`. With compensation on, a negative early-off count c writes |c|
// words, the last one early-off. A positive c writes endRepeatValue / 10 copies of the opcode, so
// 35 gives 3. Zero writes one early-off word. The end delay follows, and the current position
// moves only on success.
bool CDax_USBControl::WriteEndWord(std::uint32_t opcode, const tagPoint3D &point, bool is3D) {
    ListFillPoint(point);
    if (!ListCorrect(1, is3D, 1, 0)) return false;
    const tagPenOptimize &o = m_PenOptimize[m_nCurrentPen];
    if (o.compensationEnable) {
        const int c = o.earlyOffCount;
        if (c < 0) {
            const std::int64_t words = -static_cast<std::int64_t>(c); // INT_MIN has no int negation
            for (std::int64_t i = 0; i < words; ++i)
                if (!WriteEntry(i + 1 < words ? kMark : kEarlyOff, 0, is3D)) return false;
        } else if (c > 0) {
            const int copies = truncSat(o.endRepeatValue * 0.1);
            for (int i = 0; i < copies; ++i)
                if (!WriteEntry(opcode, 0, is3D)) return false;
        } else if (!WriteEntry(kEarlyOff, 0, is3D)) {
            return false;
        }
    } else if (!WriteEntry(opcode, 0, is3D)) {
        return false;
    }
    if (o.endDelay > 0 && DelayCommand(o.endDelay) != 1) return false;
    m_ptCurrent = point;
    return true;
}

// Type -1 selects the plain polyline.
int CDax_USBControl::MarkCommand_Vector(int count, const double *x, const double *y, const double *z) {
    return WritePolyline(count, -1, x, y, z);
}

// Type 3 and lines of fewer than two points also become plain.
int CDax_USBControl::Super_MarkCommand_Vector(int count, int type, const double *x, const double *y,
                                              const double *z) {
    // The writer takes a negative type for the plain polyline: a caller's negative type is one of the
    // other types, as 0 is.
    return WritePolyline(count, type == 3 || count < 2 ? -1 : std::max(type, 0), x, y, z);
}

// Writes a polyline, where a single point becomes one pulse. Plain lines (type < 0) get a lead-in
// jump, kLaserOn, a short-segment filter, post-corner runs and a lead-out. Type 1 gets the lead-in
// and kLaserOn, and type 2 the lead-out. Other types end on a kCornerLast word.
int CDax_USBControl::WritePolyline(int count, int type, const double *x, const double *y, const double *z) {
    if (count < 1) return 1;
    if (!x || !y) return -1;
    using korvane::list::allFinite;
    if (!allFinite(x, count) || !allFinite(y, count) || !allFinite(z, count)) return -1;
    const bool is3D = z != nullptr;
    auto at = [&](int i) { return tagPoint3D{x[i], y[i], z ? z[i] : 0.0}; };
    if (count == 1) return MarkPoint(at(0), 0, 1, is3D);

    const bool plain = type < 0;
    const tagPenTiming &t = m_PenTiming[m_nCurrentPen];
    const tagPenOptimize &o = m_PenOptimize[m_nCurrentPen];
    const double markStepTime = t.value[2];
    const bool leadOut = plain || type == 2;

    // Opening: a jump to the lead-in point and a run-up with the laser off.
    const tagPoint3D p0 = at(0);
    tagPoint3D runFrom = m_ptCurrent;
    if (plain || type == 1) {
        // The lead-in point is leadInSteps mark steps before p0 along the first segment. With 5
        // steps of 0.01 it lies 0.05 back. A negative count counts as 0.
        const tagPoint3D lead = p0 - stepAlong(p0, at(1), m_dMarkStep) * std::max(o.leadInSteps, 0);
        if (JumpWithDelay(lead, is3D, true) != 1 || !WritePaMoWord()) return -1;
        runFrom = lead;
    }
    // Types without a lead-in run up from wherever the beam is. Only non-plain types charge this
    // run here.
    const int run = ListFillSegment(runFrom, p0, true, true, false);
    if (run < 0) return -1;
    if (run > 1) {
        if (!ListCorrect(run, is3D, 1, 0)) return -1;
        for (int i = 0; i < run; ++i)
            if (!WriteEntry(kMark, i, is3D)) return -1;
        if (!plain) Charge(markStepTime * run, markStepTime * run, markStepTime * run);
    }
    m_ptCurrent = p0;

    const int offMinusOn = truncSat(t.value[12] - laserOnTime(t));
    // When the off time is shorter than the on time, plain segments under kMin + 2 entries are
    // skipped. With on 35 and off 10, kMin = (25 + 9) / 10 = 3, so segments under 5 entries are
    // skipped.
    const int kMin = plain ? (offMinusOn >= 0 ? 0 : (std::abs(offMinusOn) + 9) / 10) : 0;
    bool firstWritten = false, cornerWritten = false, earlyOffDone = false;
    double postCorner = 0;
    tagPoint3D leadOutEnd{};
    for (int k = 1; k <= count - 1;) {
        const bool last = k == count - 1;
        tagPoint3D target = at(k);
        int next = k + 1;
        if (!last) {
            // Points within 1e-4 of the target are passed over, but never past the last point.
            while (next < count - 1 && !apart(at(next), target))
                ++next;
        } else if (leadOut) {
            const tagPoint3D s = stepAlong(m_ptCurrent, target, m_dMarkStep) * std::max(o.leadOutSteps, 0);
            target = target + s;
            leadOutEnd = target + s;
        }
        const tagPoint3D segStart = m_ptCurrent;
        // Only the first written segment includes its start, so shared points are not repeated.
        // Only the last includes its end.
        const int n = ListFillSegment(segStart, target, true, !firstWritten, last);
        if (n < 0) return -1; // a segment over the step limit cannot be marked
        // A skipped segment leaves the current position alone, so the next segment spans it too.
        if (n < kMin + 2 || n < 2) {
            k = next;
            continue;
        }
        if (!ListCorrect(n, is3D, 1, 0)) return -1;
        // The last segment's final entry is the end word's place; earlier segments write all theirs.
        const int words = last ? n - 1 : n;
        // After a corner ending in kCornerLast, the first postRun entries are plain marks, then
        // kPostCornerLast. The run is capped at n − 1.
        const int postRun =
            plain && firstWritten && cornerWritten ? std::min(truncSat(postCorner * 0.1), n - 1) : 0;
        int j = 0;
        for (; j < words; ++j) {
            std::uint32_t op = kMark;
            if (j == 0 && !firstWritten)
                op = plain || type == 1 ? kLaserOn : kPostCornerLast;
            else if (j < postRun)
                op = kMark;
            else if (j == postRun && postRun > 0)
                op = kPostCornerLast;
            else if (last && o.compensationEnable && !earlyOffDone && n - j <= o.earlyOffCount) {
                op = kEarlyOff;
                earlyOffDone = true;
            }
            if (!WriteEntry(op, j, is3D)) return -1;
        }
        cornerWritten = false;
        firstWritten = true;
        Charge(markStepTime * j, markStepTime * j, plain ? 0.0 : -markStepTime);
        m_ptCurrent = target;
        // Corners are skipped only for plain polylines of fill objects. The corner uses the
        // untransformed segment start, target and next point.
        if (!last && (!plain || !m_bFillObject)) {
            const int corner = WriteCorner(segStart, target, at(next), is3D, postCorner);
            if (corner < 0) return -1;
            cornerWritten = corner > 0;
        }
        k = next;
    }

    // Types without lead-out close with one kCornerLast word at the unextended last point.
    if (!leadOut) {
        const tagPoint3D end = at(count - 1);
        ListFillPoint(end);
        if (!ListCorrect(1, is3D, 1, 0)) return -1;
        if (!WriteEntry(kCornerLast, 0, is3D)) return -1;
        Charge(markStepTime, markStepTime, markStepTime);
        m_ptCurrent = end;
        return 1;
    }
    // The end word goes at the extended target. Then the lead-out steps go out as mark words, and
    // the off time is charged on top of one mark step.
    if (!WriteEndWord(kEnd, m_ptCurrent, is3D)) return -1;
    const int m = ListFillSegment(m_ptCurrent, leadOutEnd, true, false, true);
    if (m < 0) return -1;
    if (!ListCorrect(m, is3D, 1, 0)) return -1;
    for (int i = 0; i < m; ++i)
        if (!WriteEntry(kMark, i, is3D)) return -1;
    Charge(markStepTime * m, markStepTime * m, 0);
    m_ptCurrent = leadOutEnd;
    const double off = markStepTime + t.value[12];
    Charge(off, off, off);
    return 1;
}
