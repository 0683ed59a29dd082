// Rasterising charts: turned to their smallest bounding box, then to the texels that bilinear samples
// inside them read, plus padding.
#include "atlas/pack_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace velmora::atlas::internal {
namespace {

constexpr double kRasterSlack = 1e-3; // texels; covers float rounding of the written coordinates

// A mask being drawn: width x height texels, of which rows [top, bottom) are drawn into now.
struct Canvas {
    uint8_t *mask = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t top = 0, bottom = 0;
};

// Texels a triangle touches, row by row: the x extent of the triangle within each row strip.
void rasteriseTriangle(const double *p0, const double *p1, const double *p2, const Canvas &s) {
    const double *p[3] = {p0, p1, p2};
    const double ylo = std::min({p0[1], p1[1], p2[1]}) - kRasterSlack;
    const double yhi = std::max({p0[1], p1[1], p2[1]}) + kRasterSlack;
    const int r0 = std::max(int(s.top), int(std::floor(ylo)));
    const int r1 = std::min(int(s.bottom) - 1, int(std::floor(yhi)));
    for (int r = r0; r <= r1; ++r) {
        const double y0 = r - kRasterSlack, y1 = r + 1 + kRasterSlack;
        double xlo = HUGE_VAL, xhi = -HUGE_VAL;
        for (int e = 0; e < 3; ++e) {
            const double *a = p[e];
            const double *b = p[(e + 1) % 3];
            const double ey0 = std::min(a[1], b[1]), ey1 = std::max(a[1], b[1]);
            if (ey1 < y0 || ey0 > y1) continue;
            if (b[1] == a[1]) {
                xlo = std::min({xlo, a[0], b[0]});
                xhi = std::max({xhi, a[0], b[0]});
                continue;
            }
            const double ta = std::clamp((std::max(y0, ey0) - a[1]) / (b[1] - a[1]), 0.0, 1.0);
            const double tb = std::clamp((std::min(y1, ey1) - a[1]) / (b[1] - a[1]), 0.0, 1.0);
            const double xa = a[0] + (b[0] - a[0]) * ta, xb = a[0] + (b[0] - a[0]) * tb;
            xlo = std::min({xlo, xa, xb});
            xhi = std::max({xhi, xa, xb});
        }
        if (xlo > xhi) continue;
        const int c0 = std::max(0, int(std::floor(xlo - kRasterSlack)));
        const int c1 = std::min(int(s.width) - 1, int(std::floor(xhi + kRasterSlack)));
        uint8_t *row = s.mask + std::size_t(r) * s.width;
        for (int x = c0; x <= c1; ++x)
            row[x] = 1;
    }
}

// Marks free texels next to marked ones (8-neighbourhood) with value: a row pass, then a column pass.
void dilate(Shape &s, uint8_t value) {
    const std::size_t w = s.width, h = s.height;
    std::vector<uint8_t> across(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t *row = &s.mask[y * w];
        uint8_t *out = &across[y * w];
        for (std::size_t x = 0; x < w; ++x) {
            out[x] = uint8_t((row[x] != 0) | (x > 0 && row[x - 1] != 0) | (x + 1 < w && row[x + 1] != 0));
        }
    }
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t *above = y > 0 ? &across[(y - 1) * w] : nullptr;
        const uint8_t *here = &across[y * w];
        const uint8_t *below = y + 1 < h ? &across[(y + 1) * w] : nullptr;
        uint8_t *row = &s.mask[y * w];
        for (std::size_t x = 0; x < w; ++x) {
            const bool near = here[x] | (above && above[x]) | (below && below[x]);
            if (near && row[x] == 0) row[x] = value;
        }
    }
}

// Texels whose centre lies in the triangle or within kCentreSlack of its edges.
constexpr double kCentreSlack = 0.5 * kRasterSlack;
void markCentres(const double *p0, const double *p1, const double *p2, const Canvas &s) {
    const double *p[3] = {p0, p1, p2};
    const double orientation =
        (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]) >= 0 ? 1.0 : -1.0;
    double ex[3], ey[3], len[3];
    for (int e = 0; e < 3; ++e) {
        ex[e] = p[(e + 1) % 3][0] - p[e][0];
        ey[e] = p[(e + 1) % 3][1] - p[e][1];
        len[e] = std::sqrt(ex[e] * ex[e] + ey[e] * ey[e]);
    }
    const int x0 = std::max(0, int(std::floor(std::min({p0[0], p1[0], p2[0]}) - 0.5 - kCentreSlack)));
    const int x1 =
        std::min(int(s.width) - 1, int(std::ceil(std::max({p0[0], p1[0], p2[0]}) - 0.5 + kCentreSlack)));
    const int y0 =
        std::max(int(s.top), int(std::floor(std::min({p0[1], p1[1], p2[1]}) - 0.5 - kCentreSlack)));
    const int y1 =
        std::min(int(s.bottom) - 1, int(std::ceil(std::max({p0[1], p1[1], p2[1]}) - 0.5 + kCentreSlack)));
    // Where an edge's line cuts the row through cy: px - slope * (cy - py); the slack moves that by shift.
    // Edges almost parallel to the rows are left out (steep false).
    double slope[3], shift[3];
    bool steep[3];
    for (int e = 0; e < 3; ++e) {
        steep[e] = std::fabs(ey[e]) >= 1e-6 * len[e];
        const double b = -orientation * ey[e];
        slope[e] = steep[e] ? orientation * ex[e] / b : 0.0;
        shift[e] = steep[e] ? -kCentreSlack * len[e] / b : 0.0;
    }
    // floor and ceil of v within [lo - 1, hi + 1]
    auto floorIn = [](double v, int lo, int hi) {
        v = std::clamp(v, double(lo - 1), double(hi + 1));
        const int t = int(v);
        return t > v ? t - 1 : t;
    };
    auto ceilIn = [](double v, int lo, int hi) {
        v = std::clamp(v, double(lo - 1), double(hi + 1));
        const int t = int(v);
        return t < v ? t + 1 : t;
    };
    for (int y = y0; y <= y1; ++y) {
        const double cy = y + 0.5;
        uint8_t *row = s.mask + std::size_t(y) * s.width;
        // Only centres within a texel of the row's cut through the triangle, grown by the slack, can pass
        // the test below; it alone decides. Centres a thousandth of a texel inside every edge pass it for
        // certain: they are marked at once. Both bounds leave far more room than the rounding needs.
        int lo = x0, hi = x1, innerLo = x0, innerHi = x1;
        bool none = false;
        for (int e = 0; e < 3; ++e) {
            if (!steep[e]) {
                // Almost parallel to the rows: along the row its side changes linearly and hardly at all, so
                // its values at the row's ends tell whether it holds a thousandth of a texel inside for
                // every centre (then it leaves the inner run alone) or is beyond the slack for every one
                // (then the triangle marks nothing in the row).
                const double atLo = orientation * (ex[e] * (cy - p[e][1]) - ey[e] * (x0 + 0.5 - p[e][0]));
                const double atHi = orientation * (ex[e] * (cy - p[e][1]) - ey[e] * (x1 + 0.5 - p[e][0]));
                if (std::min(atLo, atHi) >= 1e-3 * len[e]) continue;
                none = none || std::max(atLo, atHi) < -2.0 * kCentreSlack * len[e];
                innerLo = x1 + 1;
                continue;
            }
            const double cut = p[e][0] - slope[e] * (cy - p[e][1]);
            if (-orientation * ey[e] > 0) {
                lo = std::max(lo, floorIn(cut + shift[e] - 1.5, x0, x1));
                innerLo = std::max(innerLo, ceilIn(cut + 1e-3 - 0.5, x0, x1));
            } else {
                hi = std::min(hi, ceilIn(cut + shift[e] + 0.5, x0, x1));
                innerHi = std::min(innerHi, floorIn(cut - 1e-3 - 0.5, x0, x1));
            }
        }
        if (none) continue;
        const bool inner = innerLo <= innerHi;
        if (inner) std::fill(row + innerLo, row + innerHi + 1, uint8_t(1));
        for (int x = lo; x <= hi; ++x) {
            // The inner run is marked already: only the texels on either side of it are left to test.
            if (inner && x == innerLo) x = innerHi + 1;
            if (x > hi) break;
            if (row[x]) continue;
            const double cx = x + 0.5;
            bool inside = true, far = false;
            for (int e = 0; e < 3; ++e) {
                const double side = orientation * (ex[e] * (cy - p[e][1]) - ey[e] * (cx - p[e][0]));
                inside = inside && side >= 0;
                far = far || side < -kCentreSlack * len[e]; // beyond the slack of an edge's line: outside
            }
            if (far) continue;
            bool near = inside;
            for (int e = 0; e < 3 && !near; ++e) {
                const double l2 = len[e] * len[e];
                const double u =
                    l2 > 0 ? std::clamp(((cx - p[e][0]) * ex[e] + (cy - p[e][1]) * ey[e]) / l2, 0.0, 1.0)
                           : 0.0;
                const double dx = cx - p[e][0] - u * ex[e], dy = cy - p[e][1] - u * ey[e];
                near = dx * dx + dy * dy <= kCentreSlack * kCentreSlack;
            }
            if (near) row[x] = 1;
        }
    }
}

constexpr uint64_t kLowBits = 0x0101010101010101u; // bit 0 of every byte

// Texels of [p, p + n) that are not 0; eight at a time, as a mask holds only 0 to 3.
uint64_t countMarked(const uint8_t *p, std::size_t n) {
    uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        count += uint64_t(std::popcount((word | (word >> 1)) & kLowBits));
    }
    for (; i < n; ++i)
        count += p[i] != 0;
    return count;
}

uint64_t countMarked(const std::vector<uint8_t> &mask) {
    return countMarked(mask.data(), mask.size());
}

// First and last texel of a row that are not 0, eight at a time; false when there is none.
bool markedSpan(const uint8_t *row, std::size_t width, std::size_t &first, std::size_t &last) {
    auto word = [&](std::size_t i) {
        uint64_t w;
        std::memcpy(&w, row + i, 8);
        return w;
    };
    std::size_t i = 0;
    while (i + 8 <= width && word(i) == 0)
        i += 8;
    while (i < width && row[i] == 0)
        ++i;
    if (i == width) return false;
    first = i;
    std::size_t j = width;
    while (j >= i + 8 && word(j - 8) == 0)
        j -= 8;
    while (row[j - 1] == 0)
        --j;
    last = j - 1;
    return true;
}

} // namespace

// Hulls of more points than this find their boxes by rotating calipers.
constexpr std::size_t kCaliperHull = 512;

void rotateToAxis(FlatChart &c) {
    const std::size_t n = c.verts.size();
    std::vector<uint32_t> idx(n);
    for (uint32_t i = 0; i < n; ++i)
        idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        if (c.uv[2 * a] != c.uv[2 * b]) return c.uv[2 * a] < c.uv[2 * b];
        if (c.uv[2 * a + 1] != c.uv[2 * b + 1]) return c.uv[2 * a + 1] < c.uv[2 * b + 1];
        return a < b;
    });
    auto cross = [&](uint32_t o, uint32_t a, uint32_t b) {
        return (c.uv[2 * a] - c.uv[2 * o]) * (c.uv[2 * b + 1] - c.uv[2 * o + 1]) -
               (c.uv[2 * a + 1] - c.uv[2 * o + 1]) * (c.uv[2 * b] - c.uv[2 * o]);
    };
    std::vector<uint32_t> hull(2 * n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0)
            --k;
        hull[k++] = idx[i];
    }
    for (std::size_t i = n - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0)
            --k;
        hull[k++] = idx[i];
    }
    hull.resize(k > 1 ? k - 1 : k);

    double bestArea = HUGE_VAL, bestCos = 1.0, bestSin = 0.0;
    // The box along each hull edge: against every hull point while the hull is small; on a long hull (a
    // round chart, a fan) rotating calipers keep the four extreme points, as the edges turn only one way.
    const std::size_t m = hull.size();
    const bool calipers = m > kCaliperHull;
    std::size_t extreme[4] = {0, 0, 0, 0}; // lowest and highest u, lowest and highest v
    for (std::size_t i = 0; i < m; ++i) {
        const uint32_t a = hull[i], b = hull[(i + 1) % m];
        double dx = c.uv[2 * b] - c.uv[2 * a], dy = c.uv[2 * b + 1] - c.uv[2 * a + 1];
        const double len = std::hypot(dx, dy);
        if (!(len > 0)) continue;
        dx /= len;
        dy /= len;
        auto along = [&](std::size_t j, int axis) {
            const uint32_t h = hull[j % m];
            return axis == 0 ? c.uv[2 * h] * dx + c.uv[2 * h + 1] * dy
                             : -c.uv[2 * h] * dy + c.uv[2 * h + 1] * dx;
        };
        double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
        if (!calipers || i == 0) {
            for (std::size_t j = 0; j < m; ++j) {
                const double u = along(j, 0), v = along(j, 1);
                if (u < lo[0]) extreme[0] = j;
                if (u > hi[0]) extreme[1] = j;
                if (v < lo[1]) extreme[2] = j;
                if (v > hi[1]) extreme[3] = j;
                lo[0] = std::min(lo[0], u);
                hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], v);
                hi[1] = std::max(hi[1], v);
            }
        } else {
            for (int e = 0; e < 4; ++e) {
                const int axis = e / 2;
                const double sign = e % 2 ? 1.0 : -1.0;
                for (std::size_t step = 0;
                     step < m && sign * along(extreme[e] + 1, axis) > sign * along(extreme[e], axis); ++step)
                    extreme[e] = (extreme[e] + 1) % m;
            }
            lo[0] = along(extreme[0], 0);
            hi[0] = along(extreme[1], 0);
            lo[1] = along(extreme[2], 1);
            hi[1] = along(extreme[3], 1);
        }
        const double area = (hi[0] - lo[0]) * (hi[1] - lo[1]);
        if (area < bestArea * (1.0 - 1e-9)) {
            bestArea = area;
            bestCos = dx;
            bestSin = dy;
        }
    }
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (std::size_t v = 0; v < n; ++v) {
        const double u0 = c.uv[2 * v], v0 = c.uv[2 * v + 1];
        c.uv[2 * v] = u0 * bestCos + v0 * bestSin;
        c.uv[2 * v + 1] = -u0 * bestSin + v0 * bestCos;
        lo[0] = std::min(lo[0], c.uv[2 * v]);
        hi[0] = std::max(hi[0], c.uv[2 * v]);
        lo[1] = std::min(lo[1], c.uv[2 * v + 1]);
        hi[1] = std::max(hi[1], c.uv[2 * v + 1]);
    }
    const bool turn = hi[1] - lo[1] > hi[0] - lo[0];
    for (std::size_t v = 0; v < n; ++v) {
        const double u0 = c.uv[2 * v] - lo[0], v0 = c.uv[2 * v + 1] - lo[1];
        if (turn) { // a quarter turn keeps the orientation
            c.uv[2 * v] = (hi[1] - lo[1]) - v0;
            c.uv[2 * v + 1] = u0;
        } else {
            c.uv[2 * v] = u0;
            c.uv[2 * v + 1] = v0;
        }
    }
}

void shiftToOrigin(FlatChart &c) {
    double lo[2] = {HUGE_VAL, HUGE_VAL};
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        lo[0] = std::min(lo[0], c.uv[2 * v]);
        lo[1] = std::min(lo[1], c.uv[2 * v + 1]);
    }
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        c.uv[2 * v] -= lo[0];
        c.uv[2 * v + 1] -= lo[1];
    }
}

uint64_t ownTexels(const std::vector<Shape> &shapes) {
    uint64_t count = 0;
    for (const Shape &s : shapes)
        count += uint64_t(std::count(s.mask.begin(), s.mask.end(), uint8_t(1)));
    return count;
}

namespace {

// Texels of a big chart are drawn in bands of rows of about this many texels (or faces), on several
// threads.
constexpr std::size_t kBandTexels = std::size_t(1) << 17;
constexpr std::size_t kBandFaces = 256;

// One chart on its way to a shape: its corners in texels and its masks before cropping, drawn band by
// band. Every row of a mask depends only on the triangles, so the bands may be drawn in any order.
struct Draft {
    const FlatChart *chart = nullptr;
    double scale = 0;
    uint32_t width = 0, height = 0, bandRows = 0, bands = 0;
    std::unique_ptr<uint8_t[]> raw;  // the chart's texels: 0 free, 1 own, 2 bilinear ring
    std::unique_ptr<uint8_t[]> dual; // bilinear: the cells of texel centres the chart touches
    std::vector<double> t, d;        // corners on the texel grid and on the grid shifted by half a texel
    std::vector<uint32_t> extent;    // per band: first and last marked column and row (x0 > x1: none)
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the marked texels of all bands
    std::vector<uint64_t> marked;            // per band: texels it copied into the shape that are marked
};

// Rasterise with room to spare, then crop to the marked texels plus the padding.
constexpr double kRoom = 2.0;

void beginDraft(Draft &w, const FlatChart &c, double scale, const PackOptions &options) {
    w.chart = &c;
    w.scale = scale;
    double hi[2] = {0, 0};
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
        hi[0] = std::max(hi[0], c.uv[2 * v] * scale);
        hi[1] = std::max(hi[1], c.uv[2 * v + 1] * scale);
    }
    w.width = uint32_t(std::floor(hi[0] + kRasterSlack)) + 5;
    w.height = uint32_t(std::floor(hi[1] + kRasterSlack)) + 5;
    // Bands of a few hundred faces at most, too: a chart of many faces at a small scale is work enough.
    const std::size_t wanted = std::max<std::size_t>(
        {1, std::size_t(w.width) * w.height / kBandTexels, c.faces.size() / kBandFaces});
    w.bandRows = std::max<uint32_t>(4, uint32_t((w.height + wanted - 1) / wanted));
    w.bands = (w.height + w.bandRows - 1) / w.bandRows;
    // Left unset here: each band clears its own rows.
    const std::size_t texels = std::size_t(w.width) * w.height;
    w.raw.reset(new uint8_t[texels]);
    if (options.bilinear) w.dual.reset(new uint8_t[texels]);
    w.t.resize(c.uv.size());
    for (std::size_t i = 0; i < c.uv.size(); ++i)
        w.t[i] = c.uv[i] * scale + kRoom;
    if (options.bilinear) {
        w.d.resize(w.t.size());
        for (std::size_t i = 0; i < w.t.size(); ++i)
            w.d[i] = w.t[i] - 0.5;
    }
    w.extent.assign(4 * std::size_t(w.bands), 0);
}

// The triangles' texels in one band of rows.
void drawBand(Draft &w, uint32_t band, const PackOptions &options) {
    const FlatChart &c = *w.chart;
    const uint32_t top = band * w.bandRows, bottom = std::min(w.height, top + w.bandRows);
    const std::size_t first = std::size_t(top) * w.width, last = std::size_t(bottom) * w.width;
    const Canvas raw{w.raw.get(), w.width, w.height, top, bottom};
    std::fill(w.raw.get() + first, w.raw.get() + last, uint8_t(0));
    // A triangle reaches rows within a texel of its corners' (see rasteriseTriangle and markCentres).
    auto outside = [&](const double *p0, const double *p1, const double *p2) {
        return std::max({p0[1], p1[1], p2[1]}) + 2.0 < double(top) ||
               std::min({p0[1], p1[1], p2[1]}) - 2.0 > double(bottom);
    };
    const std::vector<uint32_t> &k = c.corners;
    if (!options.bilinear) {
        // Every texel the chart touches is the chart's: an edge on a texel boundary touches the texel beyond.
        const double *t = w.t.data();
        for (std::size_t i = 0; i < k.size(); i += 3) {
            const double *p0 = t + 2 * k[i], *p1 = t + 2 * k[i + 1], *p2 = t + 2 * k[i + 2];
            if (!outside(p0, p1, p2)) rasteriseTriangle(p0, p1, p2, raw);
        }
        return;
    }
    // A bilinear sample at p reads the four texels whose centres lie less than one texel from p on
    // either axis, that is the corners of the cell of texel centres that holds p. Those cells are
    // rasterised on the grid shifted by half a texel; their corner texels are the chart's footprint.
    // Texels with their centre in the chart are the chart's own, the rest of the footprint its
    // bilinear ring.
    const Canvas dual{w.dual.get(), w.width, w.height, top, bottom};
    std::fill(w.dual.get() + first, w.dual.get() + last, uint8_t(0));
    const double *t = w.t.data(), *d = w.d.data();
    for (std::size_t i = 0; i < k.size(); i += 3) {
        const double *p0 = t + 2 * k[i], *p1 = t + 2 * k[i + 1], *p2 = t + 2 * k[i + 2];
        if (outside(p0, p1, p2)) continue;
        rasteriseTriangle(d + 2 * k[i], d + 2 * k[i + 1], d + 2 * k[i + 2], dual);
        markCentres(p0, p1, p2, raw);
    }
}

// After every band is drawn: the bilinear ring of one band (a texel is in the footprint when a dual cell
// at it, left of it, above it or above left holds it) and the extent of its marked texels.
void ringBand(Draft &w, uint32_t band, const PackOptions &options) {
    const uint32_t top = band * w.bandRows, bottom = std::min(w.height, top + w.bandRows);
    const std::size_t width = w.width;
    uint32_t x0 = w.width, y0 = w.height, x1 = 0, y1 = 0;
    for (uint32_t y = top; y < bottom; ++y) {
        uint8_t *row = w.raw.get() + y * width;
        if (options.bilinear) {
            const uint8_t *here = w.dual.get() + y * width;
            const uint8_t *above = y > 0 ? here - width : here;
            // Eight texels at a time: dual cells are 0 or 1, texels 0 to 3.
            uint64_t carry = 0; // the column left of the word, in its first byte
            std::size_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint64_t h, a, r;
                std::memcpy(&h, here + x, 8);
                std::memcpy(&a, above + x, 8);
                std::memcpy(&r, row + x, 8);
                const uint64_t column = h | a;
                const uint64_t near = column | (column << 8) | carry;
                carry = column >> 56;
                const uint64_t free = ~(r | (r >> 1)) & kLowBits;
                r |= (near & free) << 1;
                std::memcpy(row + x, &r, 8);
            }
            uint8_t left = uint8_t(carry);
            for (; x < width; ++x) {
                const uint8_t column = here[x] | above[x];
                if ((column | left) && row[x] == 0) row[x] = 2;
                left = column;
            }
        }
        std::size_t first = 0, last = 0;
        if (!markedSpan(row, width, first, last)) continue;
        x0 = std::min(x0, uint32_t(first));
        x1 = std::max(x1, uint32_t(last));
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    uint32_t *e = &w.extent[4 * std::size_t(band)];
    e[0] = x0;
    e[1] = y0;
    e[2] = x1;
    e[3] = y1;
}

// The shape to crop a drawn draft into: its place and size, all texels free.
Shape beginShape(Draft &w, const PackOptions &options) {
    uint32_t x0 = w.width, y0 = w.height, x1 = 0, y1 = 0;
    for (uint32_t b = 0; b < w.bands; ++b) {
        const uint32_t *e = &w.extent[4 * std::size_t(b)];
        if (e[0] > e[2]) continue;
        x0 = std::min(x0, e[0]);
        y0 = std::min(y0, e[1]);
        x1 = std::max(x1, e[2]);
        y1 = std::max(y1, e[3]);
    }
    const uint32_t margin = options.padding;
    if (x0 > x1) x0 = x1 = y0 = y1 = 0;
    w.x0 = x0;
    w.y0 = y0;
    w.x1 = x1;
    w.y1 = y1;
    w.marked.assign(w.bands, 0);
    Shape s;
    s.scale = w.scale;
    s.offset[0] = kRoom + double(margin) - double(x0);
    s.offset[1] = kRoom + double(margin) - double(y0);
    s.width = x1 - x0 + 1 + 2 * margin;
    s.height = y1 - y0 + 1 + 2 * margin;
    if (options.blockAlign) {
        s.width = (s.width + 3) & ~3u;
        s.height = (s.height + 3) & ~3u;
    }
    s.mask.assign(std::size_t(s.width) * s.height, 0);
    return s;
}

// The cropped rows of one band into the shape, and how many of their texels are marked.
void cropBand(Draft &w, uint32_t band, Shape &s, const PackOptions &options) {
    const uint32_t top = std::max(w.y0, band * w.bandRows);
    const uint32_t bottom = std::min(w.y1 + 1, std::min(w.height, band * w.bandRows + w.bandRows));
    const uint32_t margin = options.padding, length = w.x1 - w.x0 + 1;
    uint64_t marked = 0;
    for (uint32_t y = top; y < bottom; ++y) {
        const uint8_t *from = w.raw.get() + std::size_t(y) * w.width + w.x0;
        std::copy_n(from, length, &s.mask[std::size_t(y - w.y0 + margin) * s.width + margin]);
        marked += countMarked(from, length);
    }
    w.marked[band] = marked;
}

// The shape done: padding, and the count of its marked texels.
void endShape(Draft &w, Shape &s, const PackOptions &options) {
    w.raw.reset();
    w.dual.reset();
    for (uint32_t p = 0; p < options.padding; ++p)
        dilate(s, 3);
    if (options.padding > 0) {
        s.footprint = countMarked(s.mask);
    } else {
        s.footprint = 0;
        for (uint64_t m : w.marked)
            s.footprint += m;
    }
}

} // namespace

std::vector<Shape> rasteriseCharts(const std::vector<FlatChart *> &charts, const std::vector<double> &scales,
                                   const PackOptions &options, WorkPool &pool) {
    const std::size_t count = charts.size();
    std::vector<Draft> drafts(count);
    pool.run(count, [&](std::size_t i) { beginDraft(drafts[i], *charts[i], scales[i], options); });
    // The bands of every chart as jobs, the big charts' first.
    const std::vector<uint32_t> order = largestFirst(count, [&](uint32_t i) { return drafts[i].bands; });
    std::vector<std::pair<uint32_t, uint32_t>> jobs;
    for (uint32_t i : order) {
        for (uint32_t b = 0; b < drafts[i].bands; ++b)
            jobs.emplace_back(i, b);
    }
    pool.run(jobs.size(), [&](std::size_t j) { drawBand(drafts[jobs[j].first], jobs[j].second, options); });
    pool.run(jobs.size(), [&](std::size_t j) { ringBand(drafts[jobs[j].first], jobs[j].second, options); });
    std::vector<Shape> shapes(count);
    pool.run(count, [&](std::size_t n) { shapes[order[n]] = beginShape(drafts[order[n]], options); });
    pool.run(jobs.size(), [&](std::size_t j) {
        cropBand(drafts[jobs[j].first], jobs[j].second, shapes[jobs[j].first], options);
    });
    pool.run(count, [&](std::size_t i) { endShape(drafts[i], shapes[i], options); });
    return shapes;
}

Shape rasterise(const FlatChart &c, double scale, const PackOptions &options) {
    Draft w;
    beginDraft(w, c, scale, options);
    for (uint32_t b = 0; b < w.bands; ++b)
        drawBand(w, b, options);
    for (uint32_t b = 0; b < w.bands; ++b)
        ringBand(w, b, options);
    Shape s = beginShape(w, options);
    for (uint32_t b = 0; b < w.bands; ++b)
        cropBand(w, b, s, options);
    endShape(w, s, options);
    return s;
}

Shape paddedToBlocks(const Shape &s, uint32_t k) {
    Shape p;
    p.scale = s.scale;
    p.offset[0] = s.offset[0];
    p.offset[1] = s.offset[1];
    p.footprint = s.footprint;
    p.width = (s.width + k - 1) / k * k;
    p.height = (s.height + k - 1) / k * k;
    if (p.width == s.width) {
        p.mask.reserve(std::size_t(p.width) * p.height);
        p.mask.assign(s.mask.begin(), s.mask.end());
        p.mask.resize(std::size_t(p.width) * p.height, 0);
        return p;
    }
    p.mask.assign(std::size_t(p.width) * p.height, 0);
    for (uint32_t y = 0; y < s.height; ++y) {
        std::copy_n(&s.mask[std::size_t(y) * s.width], s.width, &p.mask[std::size_t(y) * p.width]);
    }
    return p;
}

void padToBlocks(Shape &s, uint32_t k) {
    if (s.width % k != 0 || s.height % k != 0) s = paddedToBlocks(s, k);
}

Shape blocks(const Shape &s, uint32_t k) {
    Shape b;
    b.width = s.width / k;
    b.height = s.height / k;
    b.mask.assign(std::size_t(b.width) * b.height, 0);
    // A block is taken as soon as one texel of it is: the rest of its row segment is skipped.
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t *row = &s.mask[std::size_t(y) * s.width];
        uint8_t *out = &b.mask[std::size_t(y / k) * b.width];
        for (uint32_t bx = 0; bx < b.width; ++bx) {
            if (out[bx]) continue;
            const uint8_t *segment = row + std::size_t(bx) * k;
            if (std::find_if(segment, segment + k, [](uint8_t m) { return m != 0; }) != segment + k)
                out[bx] = 1;
        }
    }
    for (uint8_t m : b.mask)
        b.footprint += m != 0;
    return b;
}

} // namespace velmora::atlas::internal
