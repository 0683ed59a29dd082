// Packing: charts turned to their smallest bounding box, rasterised to the texels that bilinear samples
// inside them read (plus padding), and placed texel-accurately in one atlas bitmap, largest first.
#include "atlas/internal.h"
#include "atlas/pool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace velmora::atlas::internal {
namespace {

constexpr double kRasterSlack = 1e-3;  // texels; covers float rounding of the written coordinates

// Texels of a chart's side that do not grow with the scale: the bilinear ring and the padding on both
// sides, and one for rounding.
uint32_t fixedTexels(const PackOptions& options) { return 1 + 2 * ((options.bilinear ? 1 : 0) + options.padding); }

// Turns the chart so its smallest-area bounding box is axis aligned and wider than tall; min at 0.
void rotateToAxis(FlatChart& c) {
  const std::size_t n = c.verts.size();
  std::vector<uint32_t> idx(n);
  for (uint32_t i = 0; i < n; ++i) idx[i] = i;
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
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0) --k;
    hull[k++] = idx[i];
  }
  for (std::size_t i = n - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0) --k;
    hull[k++] = idx[i];
  }
  hull.resize(k > 1 ? k - 1 : k);

  double bestArea = HUGE_VAL, bestCos = 1.0, bestSin = 0.0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const uint32_t a = hull[i], b = hull[(i + 1) % hull.size()];
    double dx = c.uv[2 * b] - c.uv[2 * a], dy = c.uv[2 * b + 1] - c.uv[2 * a + 1];
    const double len = std::hypot(dx, dy);
    if (!(len > 0)) continue;
    dx /= len;
    dy /= len;
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (uint32_t h : hull) {
      const double u = c.uv[2 * h] * dx + c.uv[2 * h + 1] * dy;
      const double v = -c.uv[2 * h] * dy + c.uv[2 * h + 1] * dx;
      lo[0] = std::min(lo[0], u);
      hi[0] = std::max(hi[0], u);
      lo[1] = std::min(lo[1], v);
      hi[1] = std::max(hi[1], v);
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
    if (turn) {  // a quarter turn keeps the orientation
      c.uv[2 * v] = (hi[1] - lo[1]) - v0;
      c.uv[2 * v + 1] = u0;
    } else {
      c.uv[2 * v] = u0;
      c.uv[2 * v + 1] = v0;
    }
  }
}

void shiftToOrigin(FlatChart& c) {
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

// One chart rasterised at one scale, upright (rotation 0).
struct Shape {
  uint32_t width = 0, height = 0;
  double scale = 0;
  double offset[2] = {0, 0};  // texel = uv * scale + offset
  std::vector<uint8_t> mask;     // 0 free, 1 chart, 2 bilinear, 3 padding
  uint64_t footprint = 0;
};

// Texels a triangle touches, row by row: the x extent of the triangle within each row strip.
void rasteriseTriangle(const double* p0, const double* p1, const double* p2, Shape& s) {
  const double* p[3] = {p0, p1, p2};
  const double ylo = std::min({p0[1], p1[1], p2[1]}) - kRasterSlack;
  const double yhi = std::max({p0[1], p1[1], p2[1]}) + kRasterSlack;
  const int r0 = std::max(0, int(std::floor(ylo)));
  const int r1 = std::min(int(s.height) - 1, int(std::floor(yhi)));
  for (int r = r0; r <= r1; ++r) {
    const double y0 = r - kRasterSlack, y1 = r + 1 + kRasterSlack;
    double xlo = HUGE_VAL, xhi = -HUGE_VAL;
    for (int e = 0; e < 3; ++e) {
      const double* a = p[e];
      const double* b = p[(e + 1) % 3];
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
    uint8_t* row = &s.mask[std::size_t(r) * s.width];
    for (int x = c0; x <= c1; ++x) row[x] = 1;
  }
}

// Marks free texels next to marked ones (8-neighbourhood) with value: a row pass, then a column pass.
void dilate(Shape& s, uint8_t value) {
  const std::size_t w = s.width, h = s.height;
  std::vector<uint8_t> across(w * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t* row = &s.mask[y * w];
    uint8_t* out = &across[y * w];
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = uint8_t((row[x] != 0) | (x > 0 && row[x - 1] != 0) | (x + 1 < w && row[x + 1] != 0));
    }
  }
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t* above = y > 0 ? &across[(y - 1) * w] : nullptr;
    const uint8_t* here = &across[y * w];
    const uint8_t* below = y + 1 < h ? &across[(y + 1) * w] : nullptr;
    uint8_t* row = &s.mask[y * w];
    for (std::size_t x = 0; x < w; ++x) {
      const bool near = here[x] | (above && above[x]) | (below && below[x]);
      if (near && row[x] == 0) row[x] = value;
    }
  }
}

// Texels whose centre lies in the triangle or within kCentreSlack of its edges.
constexpr double kCentreSlack = 0.5 * kRasterSlack;
void markCentres(const double* p0, const double* p1, const double* p2, Shape& s) {
  const double* p[3] = {p0, p1, p2};
  const double orientation = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]) >= 0 ? 1.0 : -1.0;
  double ex[3], ey[3], len[3];
  for (int e = 0; e < 3; ++e) {
    ex[e] = p[(e + 1) % 3][0] - p[e][0];
    ey[e] = p[(e + 1) % 3][1] - p[e][1];
    len[e] = std::sqrt(ex[e] * ex[e] + ey[e] * ey[e]);
  }
  const int x0 = std::max(0, int(std::floor(std::min({p0[0], p1[0], p2[0]}) - 0.5 - kCentreSlack)));
  const int x1 = std::min(int(s.width) - 1, int(std::ceil(std::max({p0[0], p1[0], p2[0]}) - 0.5 + kCentreSlack)));
  const int y0 = std::max(0, int(std::floor(std::min({p0[1], p1[1], p2[1]}) - 0.5 - kCentreSlack)));
  const int y1 = std::min(int(s.height) - 1, int(std::ceil(std::max({p0[1], p1[1], p2[1]}) - 0.5 + kCentreSlack)));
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
    uint8_t* row = &s.mask[std::size_t(y) * s.width];
    // Only centres within a texel of the row's cut through the triangle, grown by the slack, can pass
    // the test below; it alone decides. Centres a thousandth of a texel inside every edge pass it for
    // certain: they are marked at once. Both bounds leave far more room than the rounding needs.
    int lo = x0, hi = x1, innerLo = x0, innerHi = x1;
    for (int e = 0; e < 3; ++e) {
      if (!steep[e]) {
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
    if (innerLo <= innerHi) std::fill(row + innerLo, row + innerHi + 1, uint8_t(1));
    for (int x = lo; x <= hi; ++x) {
      if (row[x]) continue;
      const double cx = x + 0.5;
      bool inside = true, far = false;
      for (int e = 0; e < 3; ++e) {
        const double side = orientation * (ex[e] * (cy - p[e][1]) - ey[e] * (cx - p[e][0]));
        inside = inside && side >= 0;
        far = far || side < -kCentreSlack * len[e];  // beyond the slack of an edge's line: outside
      }
      if (far) continue;
      bool near = inside;
      for (int e = 0; e < 3 && !near; ++e) {
        const double l2 = len[e] * len[e];
        const double u = l2 > 0 ? std::clamp(((cx - p[e][0]) * ex[e] + (cy - p[e][1]) * ey[e]) / l2, 0.0, 1.0) : 0.0;
        const double dx = cx - p[e][0] - u * ex[e], dy = cy - p[e][1] - u * ey[e];
        near = dx * dx + dy * dy <= kCentreSlack * kCentreSlack;
      }
      if (near) row[x] = 1;
    }
  }
}

// Texels of the shapes that are the charts' own (1), not ring or padding.
uint64_t ownTexels(const std::vector<Shape>& shapes) {
  uint64_t count = 0;
  for (const Shape& s : shapes) count += uint64_t(std::count(s.mask.begin(), s.mask.end(), uint8_t(1)));
  return count;
}

// Texels of a mask that are not 0; eight at a time, as a mask holds only 0 to 3.
uint64_t countMarked(const std::vector<uint8_t>& mask) {
  uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= mask.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, &mask[i], 8);
    count += uint64_t(std::popcount((word | (word >> 1)) & 0x0101010101010101u));
  }
  for (; i < mask.size(); ++i) count += mask[i] != 0;
  return count;
}

Shape rasterise(const FlatChart& c, double scale, const PackOptions& options) {
  Shape s;
  double hi[2] = {0, 0};
  for (std::size_t v = 0; v < c.verts.size(); ++v) {
    hi[0] = std::max(hi[0], c.uv[2 * v] * scale);
    hi[1] = std::max(hi[1], c.uv[2 * v + 1] * scale);
  }
  // Rasterise with room to spare, then crop to the marked texels plus the padding.
  constexpr double kRoom = 2.0;
  Shape raw;
  raw.width = uint32_t(std::floor(hi[0] + kRasterSlack)) + 5;
  raw.height = uint32_t(std::floor(hi[1] + kRasterSlack)) + 5;
  raw.mask.assign(std::size_t(raw.width) * raw.height, 0);
  std::vector<double> t(c.uv.size());
  for (std::size_t i = 0; i < c.uv.size(); ++i) t[i] = c.uv[i] * scale + kRoom;
  if (!options.bilinear) {
    // Every texel the chart touches is the chart's: an edge on a texel boundary touches the texel beyond.
    for (std::size_t i = 0; i < c.corners.size(); i += 3) {
      rasteriseTriangle(&t[2 * c.corners[i]], &t[2 * c.corners[i + 1]], &t[2 * c.corners[i + 2]], raw);
    }
  } else {
    // A bilinear sample at p reads the four texels whose centres lie less than one texel from p on
    // either axis, that is the corners of the cell of texel centres that holds p. Those cells are
    // rasterised on the grid shifted by half a texel; their corner texels are the chart's footprint.
    // Texels with their centre in the chart are the chart's own, the rest of the footprint its
    // bilinear ring.
    Shape dual;
    dual.width = raw.width;
    dual.height = raw.height;
    dual.mask.assign(raw.mask.size(), 0);
    std::vector<double> d(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) d[i] = t[i] - 0.5;
    for (std::size_t i = 0; i < c.corners.size(); i += 3) {
      rasteriseTriangle(&d[2 * c.corners[i]], &d[2 * c.corners[i + 1]], &d[2 * c.corners[i + 2]], dual);
      markCentres(&t[2 * c.corners[i]], &t[2 * c.corners[i + 1]], &t[2 * c.corners[i + 2]], raw);
    }
    // A texel is in the footprint when a dual cell at it, left of it, above it or above left holds it.
    const std::size_t w = raw.width;
    for (std::size_t y = 0; y < raw.height; ++y) {
      const uint8_t* here = &dual.mask[y * w];
      const uint8_t* above = y > 0 ? &dual.mask[(y - 1) * w] : here;
      uint8_t* row = &raw.mask[y * w];
      uint8_t left = 0;
      for (std::size_t x = 0; x < w; ++x) {
        const uint8_t column = here[x] | above[x];
        if ((column | left) && row[x] == 0) row[x] = 2;
        left = column;
      }
    }
  }
  const uint32_t margin = options.padding;
  uint32_t x0 = raw.width, y0 = raw.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < raw.height; ++y) {
    const uint8_t* row = &raw.mask[std::size_t(y) * raw.width];
    const uint8_t* first = std::find_if(row, row + raw.width, [](uint8_t m) { return m != 0; });
    if (first == row + raw.width) continue;
    const uint8_t* last = std::find_if(std::make_reverse_iterator(row + raw.width), std::make_reverse_iterator(first),
                                       [](uint8_t m) { return m != 0; }).base() - 1;
    x0 = std::min(x0, uint32_t(first - row));
    x1 = std::max(x1, uint32_t(last - row));
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  if (x0 > x1) x0 = x1 = y0 = y1 = 0;
  s.scale = scale;
  s.offset[0] = kRoom + double(margin) - double(x0);
  s.offset[1] = kRoom + double(margin) - double(y0);
  s.width = x1 - x0 + 1 + 2 * margin;
  s.height = y1 - y0 + 1 + 2 * margin;
  if (options.blockAlign) {
    s.width = (s.width + 3) & ~3u;
    s.height = (s.height + 3) & ~3u;
  }
  s.mask.assign(std::size_t(s.width) * s.height, 0);
  for (uint32_t y = y0; y <= y1; ++y) {
    std::copy_n(&raw.mask[std::size_t(y) * raw.width + x0], x1 - x0 + 1,
                &s.mask[std::size_t(y - y0 + margin) * s.width + margin]);
  }
  for (uint32_t p = 0; p < options.padding; ++p) dilate(s, 3);
  s.footprint = countMarked(s.mask);
  return s;
}

// Big atlases are packed on blocks of k x k texels: a block is taken when any of its texels is, so
// charts apart on blocks are apart on texels, and the search stays as cheap as for a small atlas.
constexpr uint32_t kPackGrid = 1024;
// Up to this many charts brute force also tries layouts with charts turned by half turns.
constexpr std::size_t kHalfTurnCharts = 128;

void padToBlocks(Shape& s, uint32_t k) {
  const uint32_t w = (s.width + k - 1) / k * k, h = (s.height + k - 1) / k * k;
  if (w == s.width && h == s.height) return;
  std::vector<uint8_t> mask(std::size_t(w) * h, 0);
  for (uint32_t y = 0; y < s.height; ++y) {
    std::copy_n(&s.mask[std::size_t(y) * s.width], s.width, &mask[std::size_t(y) * w]);
  }
  s.mask.swap(mask);
  s.width = w;
  s.height = h;
}

Shape blocks(const Shape& s, uint32_t k) {
  Shape b;
  b.width = s.width / k;
  b.height = s.height / k;
  b.mask.assign(std::size_t(b.width) * b.height, 0);
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x) {
      if (s.mask[std::size_t(y) * s.width + x]) b.mask[std::size_t(y / k) * b.width + x / k] = 1;
    }
  }
  for (uint8_t m : b.mask) b.footprint += m != 0;
  return b;
}

// A rotation of a shape: its mask and the runs of occupied texels per row.
struct Oriented {
  int rotation = 0;  // quarter turns
  uint32_t width = 0, height = 0;
  uint32_t usedWidth = 0, usedHeight = 0;  // up to the last occupied column and row
  std::vector<uint8_t> mask;
  std::vector<uint32_t> spanStart;          // per row, index into spans; size height + 1
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // [a, b)
  struct Span {
    uint32_t row, start, length;
  };
  // Rows by decreasing longest span, the likeliest to collide first: each row's longest span (rows
  // without any left out), and all spans in that order of rows.
  std::vector<Span> longest;
  std::vector<Span> checks;
  uint32_t widestRow = 0;
  uint32_t widestLength = 0;
};

Oriented orient(const Shape& s, int rotation) {
  Oriented o;
  o.rotation = rotation;
  const uint32_t W = s.width, H = s.height;
  o.width = rotation % 2 ? H : W;
  o.height = rotation % 2 ? W : H;
  o.mask.assign(std::size_t(o.width) * o.height, 0);
  for (uint32_t j = 0; j < H; ++j) {
    for (uint32_t i = 0; i < W; ++i) {
      const uint8_t m = s.mask[std::size_t(j) * W + i];
      if (!m) continue;
      uint32_t x = i, y = j;
      switch (rotation) {
        case 1: x = H - 1 - j; y = i; break;
        case 2: x = W - 1 - i; y = H - 1 - j; break;
        case 3: x = j; y = W - 1 - i; break;
        default: break;
      }
      o.mask[std::size_t(y) * o.width + x] = m;
    }
  }
  o.spanStart.resize(o.height + 1);
  for (uint32_t y = 0; y < o.height; ++y) {
    o.spanStart[y] = uint32_t(o.spans.size());
    const uint8_t* row = &o.mask[std::size_t(y) * o.width];
    uint32_t total = 0;
    for (uint32_t x = 0; x < o.width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      uint32_t e = x;
      while (e < o.width && row[e]) ++e;
      o.spans.emplace_back(x, e);
      total += e - x;
      x = e;
    }
    if (total > o.widestLength) {
      o.widestLength = total;
      o.widestRow = y;
    }
  }
  o.spanStart[o.height] = uint32_t(o.spans.size());
  for (uint32_t y = 0; y < o.height; ++y) {
    if (o.spanStart[y + 1] == o.spanStart[y]) continue;
    o.usedHeight = y + 1;
    o.usedWidth = std::max(o.usedWidth, o.spans[o.spanStart[y + 1] - 1].second);
  }
  std::vector<Oriented::Span> longest(o.height, Oriented::Span{0, 0, 0});
  for (uint32_t y = 0; y < o.height; ++y) {
    longest[y].row = y;
    for (uint32_t k = o.spanStart[y]; k < o.spanStart[y + 1]; ++k) {
      if (o.spans[k].second - o.spans[k].first <= longest[y].length) continue;
      longest[y].length = o.spans[k].second - o.spans[k].first;
      longest[y].start = o.spans[k].first;
    }
  }
  std::stable_sort(longest.begin(), longest.end(),
                   [](const Oriented::Span& a, const Oriented::Span& b) { return a.length > b.length; });
  for (const Oriented::Span& l : longest) {
    if (l.length > 0) o.longest.push_back(l);
    for (uint32_t k = o.spanStart[l.row]; k < o.spanStart[l.row + 1]; ++k) {
      o.checks.push_back({l.row, o.spans[k].first, o.spans[k].second - o.spans[k].first});
    }
  }
  return o;
}

// Occupancy of the atlas: one bit per texel.
class Bitmap {
public:
  Bitmap(uint32_t side)
      : side_(side), words_((side + 63) / 64), bits_(std::size_t(words_) * side, 0), used_(side, 0),
        tail_(side, 0), longestGap_(side, 0), runs_(side, std::vector<uint32_t>{0, side}),
        freeFrom_(std::size_t(side) * side) {
    for (uint32_t x = 0; x < side; ++x) freeFrom_[x] = uint16_t(side - x);
    for (uint32_t y = 1; y < side; ++y) std::copy_n(freeFrom_.begin(), side, freeFrom_.begin() + std::size_t(y) * side);
  }

  uint32_t side() const { return side_; }
  uint32_t used(uint32_t y) const { return used_[y]; }
  // Every occupied texel of row y lies before tail(y); longestGap(y) is the longest free run there.
  uint32_t tail(uint32_t y) const { return tail_[y]; }
  uint32_t longestGap(uint32_t y) const { return longestGap_[y]; }

  // Row y after a change: its free runs, where its free tail starts and the longest run before that.
  void updateFree(uint32_t y) {
    std::vector<uint32_t>& runs = runs_[y];
    runs.clear();
    for (uint32_t x = nextWith(y, 0, true); x < side_; x = nextWith(y, runs.back(), true)) {
      runs.push_back(x);
      runs.push_back(nextWith(y, x, false));
    }
    const bool open = !runs.empty() && runs.back() == side_;
    tail_[y] = open ? runs[runs.size() - 2] : side_;
    uint32_t best = 0;
    for (std::size_t k = 0; k + (open ? 2 : 0) < runs.size(); k += 2) best = std::max(best, runs[k + 1] - runs[k]);
    longestGap_[y] = best;
  }

  // Least q >= from with [q, q + length) free in row y, or the side when there is none.
  uint32_t nextFree(uint32_t y, uint32_t from, uint32_t length) const {
    const std::vector<uint32_t>& runs = runs_[y];
    std::size_t lo = 0, hi = runs.size() / 2;  // first run that ends after from
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (runs[2 * mid + 1] <= from) lo = mid + 1;
      else hi = mid;
    }
    for (std::size_t k = 2 * lo; k < runs.size(); k += 2) {
      const uint32_t q = std::max(runs[k], from);
      if (runs[k + 1] - q >= length) return q;
    }
    return side_;
  }

  // Per texel of row y and the rows after it (side() apart): the free texels from it on in its row, up
  // to the next taken one.
  const uint16_t* freeFrom(uint32_t y) const { return &freeFrom_[std::size_t(y) * side_]; }

  void set(uint32_t y, uint32_t lo, uint32_t hi) {
    uint64_t* row = &bits_[std::size_t(y) * words_];
    for (uint32_t x = lo; x < hi; ++x) row[x / 64] |= uint64_t(1) << (x % 64);
    used_[y] += hi - lo;
    // The free run that held [lo, hi) now ends at lo.
    uint16_t* run = &freeFrom_[std::size_t(y) * side_];
    std::fill(run + lo, run + hi, uint16_t(0));
    for (uint32_t x = lo; x > 0 && run[x - 1] > 0; --x) run[x - 1] = uint16_t(lo - x + 1);
  }

private:
  uint32_t side_;
  uint32_t words_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> used_;
  std::vector<uint32_t> tail_;
  std::vector<uint32_t> longestGap_;
  std::vector<std::vector<uint32_t>> runs_;  // per row, the free runs [start, end) in order
  std::vector<uint16_t> freeFrom_;  // per texel; a packer's side is at most kPackGrid

  // First texel at or after x in row y that is free (free true) or taken, or the side.
  uint32_t nextWith(uint32_t y, uint32_t x, bool free) const {
    if (x >= side_) return side_;
    const uint64_t* row = &bits_[std::size_t(y) * words_];
    const uint64_t flip = free ? ~uint64_t(0) : 0;
    uint32_t w = x / 64;
    uint64_t word = (row[w] ^ flip) & (~uint64_t(0) << (x % 64));
    while (word == 0) {
      if (++w == words_) return side_;
      word = row[w] ^ flip;
    }
    return std::min(side_, w * 64 + uint32_t(std::countr_zero(word)));
  }
};

// Leftmost x in row y (within limitW) where the oriented shape fits, or -1; -1 too when that x would
// be past maxX.
int64_t firstFitInRow(const Bitmap& atlas, const Oriented& o, uint32_t y, uint32_t limitW, uint32_t step,
                      uint32_t startX = 0, uint32_t maxX = ~0u) {
  if (o.width > limitW) return -1;
  if (atlas.used(y + o.widestRow) + o.widestLength > limitW) return -1;
  // A row's longest span that no gap before the row's free tail holds lies in the tail, which bounds
  // x from below; with too short a tail the row has no place at all.
  for (const Oriented::Span& l : o.longest) {
    const uint32_t at = y + l.row;
    if (atlas.longestGap(at) >= l.length) continue;
    const uint32_t tail = atlas.tail(at);
    if (tail + l.length > limitW) return -1;
    startX = std::max(startX, tail > l.start ? tail - l.start : 0u);
  }
  uint32_t x = step > 1 ? (startX + step - 1) / step * step : startX;
  const uint16_t* free = atlas.freeFrom(y);
  const std::size_t side = atlas.side();
  while (x + o.width <= limitW && x <= maxX) {
    bool conflict = false;
    for (const Oriented::Span& c : o.checks) {
      if (free[std::size_t(c.row) * side + x + c.start] >= c.length) continue;
      // The span next fits where a free run of its length starts.
      x = atlas.nextFree(y + c.row, x + c.start + 1, c.length) - c.start;
      if (step > 1) x = (x + step - 1) / step * step;
      conflict = true;
      break;
    }
    if (!conflict) return x;
  }
  return -1;
}

// The orientations of one chart that a placement tries.
using Forms = std::vector<const Oriented*>;

struct Place {
  bool found = false;
  uint32_t x = 0, y = 0;
  int rotation = 0;
};

class Packer {
public:
  /// growing: a chart that fits nowhere in the used extent goes where the extent grows least; otherwise
  /// to the first place in the whole square.
  Packer(uint32_t side, const PackOptions& options, bool growing, WorkPool& pool)
      : pool_(pool), atlas_(side), options_(options), growing_(growing), step_(options.blockAlign ? 4u : 1u) {}

  // Best place for one chart among its orientations; grows the used extent only when it must. Rows are
  // searched in blocks on the pool; the winner is the minimum of a total order, whatever ran first.
  Place place(const Forms& forms) {
    Place best = placeInside(forms);
    if (best.found) return best;
    return growing_ ? placeGrowing(forms) : placeFirstFit(forms);
  }

  void occupy(const Oriented& o, const Place& p) {
    for (uint32_t row = 0; row < o.height; ++row) {
      for (uint32_t s = o.spanStart[row]; s < o.spanStart[row + 1]; ++s) {
        atlas_.set(p.y + row, p.x + o.spans[s].first, p.x + o.spans[s].second);
      }
      atlas_.updateFree(p.y + row);
    }
    if (p.x + o.width > extW_ || p.y + o.height > extH_) {
      extW_ = std::max(extW_, p.x + o.width);
      extH_ = std::max(extH_, p.y + o.height);
      std::fill(hints_.begin(), hints_.end(), 0u);  // a wider extent opens new places in old rows
    }
  }

  uint32_t width() const { return extW_; }
  uint32_t height() const { return extH_; }

private:
  static constexpr uint32_t kBlock = 16;  // rows per job
  struct Job {
    uint32_t form, y0, y1;
  };

  // Inside the used extent: the lowest, then leftmost place, then the first orientation.
  Place placeInside(const Forms& forms) {
    constexpr uint64_t kNoKey = ~uint64_t(0);
    std::vector<Job> jobs;
    for (uint32_t r = 0; r < forms.size(); ++r) {
      const Oriented& o = *forms[r];
      if (o.height > extH_ || o.width > extW_) continue;
      const uint32_t last = extH_ - o.height;  // last row a place may start on
      for (uint32_t y = hint(o.width, o.height) / step_ * step_; y <= last; y += kBlock) {
        jobs.push_back({r, y, std::min(y + kBlock, last + 1)});
      }
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.y0 < b.y0; });
    std::atomic<uint64_t> bestKey{kNoKey};
    std::vector<std::atomic<uint32_t>> firstRow(forms.size());
    for (auto& f : firstRow) f.store(~0u);
    auto lower = [](std::atomic<uint64_t>& target, uint64_t value) {
      uint64_t seen = target.load();
      while (value < seen && !target.compare_exchange_weak(seen, value)) {
      }
    };
    auto job = [&](std::size_t j) {
      const Job& t = jobs[j];
      const Oriented& o = *forms[t.form];
      for (uint32_t y = (t.y0 + step_ - 1) / step_ * step_; y < t.y1; y += step_) {
        if (y > (bestKey.load(std::memory_order_relaxed) >> 40)) return;
        const int64_t x = firstFitInRow(atlas_, o, y, extW_, step_);
        if (x < 0) continue;
        lower(bestKey, (uint64_t(y) << 40) | (uint64_t(x) << 8) | t.form);
        uint32_t seen = firstRow[t.form].load();
        while (y < seen && !firstRow[t.form].compare_exchange_weak(seen, y)) {
        }
        return;
      }
    };
    // The first block of each orientation here: small charts usually find their place in it.
    std::size_t head = 0;
    while (head < jobs.size() && jobs[head].y0 == jobs[0].y0) job(head++);
    if (bestKey.load() == kNoKey && head < jobs.size()) {
      std::vector<Job> rest(jobs.begin() + std::ptrdiff_t(head), jobs.end());
      jobs.swap(rest);
      pool_.run(jobs.size(), job);
    }
    const uint64_t key = bestKey.load();
    const uint32_t bestRow = key == kNoKey ? ~0u : uint32_t(key >> 40);
    for (uint32_t r = 0; r < forms.size(); ++r) {
      const Oriented& o = *forms[r];
      if (o.height > extH_ || o.width > extW_) continue;
      remember(o.width, o.height, std::min({firstRow[r].load(), bestRow, extH_ - o.height + 1}));
    }
    if (key == kNoKey) return {};
    return {true, uint32_t((key >> 8) & 0xffffffffu), bestRow, int(key & 0xff)};
  }

  // Growing: the smallest resulting square, then the smallest area, then the lowest and leftmost place.
  Place placeGrowing(const Forms& forms) {
    const uint32_t side = atlas_.side();
    std::vector<Job> jobs;
    for (uint32_t r = 0; r < forms.size(); ++r) {
      const Oriented& o = *forms[r];
      if (o.width > side || o.height > side) continue;
      const uint32_t limitH = std::min(side, extH_ + o.height);
      for (uint32_t y = 0; y + o.height <= limitH; y += kBlock) {
        jobs.push_back({r, y, std::min(y + kBlock, limitH - o.height + 1)});
      }
    }
    struct Best {
      uint64_t side = ~uint64_t(0), area = ~uint64_t(0);
      uint32_t y = 0, x = 0, form = 0;
      bool found = false;
      bool operator<(const Best& b) const {
        if (found != b.found) return found;
        return std::tie(side, area, y, x, form) < std::tie(b.side, b.area, b.y, b.x, b.form);
      }
    };
    std::vector<Best> results(jobs.size());
    // The best place any job has found so far: a row is searched only as far as a place in it could
    // still beat that. A place left out is worse than one already found, so the minimum is the same.
    std::mutex sharedMutex;
    Best shared;
    pool_.run(jobs.size(), [&](std::size_t j) {
      const Job& t = jobs[j];
      const Oriented& o = *forms[t.form];
      const uint32_t limitW = std::min(side, extW_ + o.width);
      auto placeAt = [&](uint32_t y, uint32_t x) {
        Best b;
        const uint64_t w = std::max<uint64_t>(extW_, uint64_t(x) + o.width);
        const uint64_t h = std::max<uint64_t>(extH_, uint64_t(y) + o.height);
        b.side = std::max(w, h);
        b.area = w * h;
        b.y = y;
        b.x = x;
        b.form = t.form;
        b.found = true;
        return b;
      };
      Best best;
      for (uint32_t y = (t.y0 + step_ - 1) / step_ * step_; y < t.y1; y += step_) {
        // Nothing fits inside the extent, so a place in its rows reaches past its right side.
        const uint32_t startX = y + o.height <= extH_ && extW_ >= o.width ? extW_ - o.width + 1 : 0;
        if (startX + o.width > limitW) continue;
        Best bar;
        {
          std::lock_guard<std::mutex> lock(sharedMutex);
          bar = shared;
        }
        // Places further right rank later: the last x that would still rank before the bar.
        uint32_t maxX = limitW - o.width;
        if (bar.found) {
          if (!(placeAt(y, startX) < bar)) continue;
          uint32_t lo = startX;  // ranks before the bar
          while (lo < maxX) {
            const uint32_t mid = lo + (maxX - lo + 1) / 2;
            if (placeAt(y, mid) < bar) lo = mid;
            else maxX = mid - 1;
          }
        }
        const int64_t x = firstFitInRow(atlas_, o, y, limitW, step_, startX, maxX);
        if (x < 0) continue;
        const Best b = placeAt(y, uint32_t(x));
        if (b < best) best = b;
        std::lock_guard<std::mutex> lock(sharedMutex);
        if (b < shared) shared = b;
      }
      results[j] = best;
    });
    Best best;
    for (auto& r : results) {
      if (r < best) best = r;
    }
    if (!best.found) return {};
    return {true, best.x, best.y, int(best.form)};
  }

  // Without brute force: the first place in the whole square, row by row.
  Place placeFirstFit(const Forms& forms) {
    const uint32_t side = atlas_.side();
    for (uint32_t r = 0; r < forms.size(); ++r) {
      const Oriented& o = *forms[r];
      if (o.width > side || o.height > side) continue;
      for (uint32_t y = 0; y + o.height <= side; y += step_) {
        const int64_t x = firstFitInRow(atlas_, o, y, side, step_);
        if (x >= 0) return {true, uint32_t(x), y, int(r)};
      }
    }
    return {};
  }

  // Rows below hint(w, h) held no place for some earlier shape whose box was no larger than w x h; the
  // atlas only fills up, so the search of a shape at least that large starts there.
  static constexpr uint32_t kHintSize = 64;
  uint32_t hint(uint32_t w, uint32_t h) const {
    return hints_[std::min(w, kHintSize - 1) * kHintSize + std::min(h, kHintSize - 1)];
  }
  void remember(uint32_t w, uint32_t h, uint32_t row) {
    if (w >= kHintSize || h >= kHintSize) return;
    for (uint32_t a = w; a < kHintSize; ++a) {
      for (uint32_t b = h; b < kHintSize; ++b) hints_[a * kHintSize + b] = std::max(hints_[a * kHintSize + b], row);
    }
  }

  std::vector<uint32_t> hints_ = std::vector<uint32_t>(kHintSize * kHintSize, 0u);
  WorkPool& pool_;
  Bitmap atlas_;
  const PackOptions& options_;
  bool growing_;
  uint32_t step_;
  uint32_t extW_ = 0, extH_ = 0;
};


}  // namespace

namespace {

// Charts rasterised at one scale and, when asked for, turned: forms[i * turns + r] is shape i turned r
// quarter turns.
struct Rastered {
  std::vector<Shape> shapes;
  std::vector<Oriented> forms;
  unsigned turns = 0;
};
using Shapes = std::shared_ptr<const Rastered>;

// The charts rasterised at each scale some layout asked for. The layouts start at one scale and shrink
// it by the same steps, so most scales are asked for by several; the first to ask has them rasterised
// on a pool of every thread while the others wait (a layout that waits has nothing else to do).
class Rasters {
public:
  /// turns: how many quarter turns of each chart to make along with it (0 to 4). pool: idle while the
  /// layouts run.
  Rasters(const std::vector<FlatChart*>& charts, const PackOptions& options, unsigned turns, WorkPool& pool)
      : charts_(charts), options_(options), turns_(turns), pool_(pool) {}

  Shapes at(double scale) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto [it, fresh] = made_.try_emplace(scale);
    if (!fresh) {
      std::shared_future<Shapes> ready = it->second;
      lock.unlock();
      return ready.get();
    }
    std::promise<Shapes> promise;
    it->second = promise.get_future().share();
    lock.unlock();
    try {
      std::lock_guard<std::mutex> busy(poolMutex_);
      promise.set_value(rasteriseAll(charts_, scale, options_, pool_, turns_));
    } catch (...) {
      promise.set_exception(std::current_exception());
      throw;
    }
    return it->second.get();
  }

  static Shapes rasteriseAll(const std::vector<FlatChart*>& charts, double s, const PackOptions& options,
                             WorkPool& pool, unsigned turns = 0) {
    auto made = std::make_shared<Rastered>();
    made->shapes.resize(charts.size());
    made->forms.resize(charts.size() * turns);
    made->turns = turns;
    pool.run(charts.size(), [&](std::size_t i) {
      made->shapes[i] = rasterise(*charts[i], chartScale(*charts[i], s, options), options);
      for (unsigned r = 0; r < turns; ++r) made->forms[i * turns + r] = orient(made->shapes[i], int(r));
    });
    return made;
  }

private:
  static double chartScale(const FlatChart& c, double s, const PackOptions& options) {
    if (options.maxChartSize == 0) return s;
    double hi = 0;
    for (double t : c.uv) hi = std::max(hi, t * s);
    const double limit = double(options.maxChartSize) - double(fixedTexels(options));
    return hi > limit && hi > 0 ? s * std::max(limit, 1.0) / hi : s;
  }

  const std::vector<FlatChart*>& charts_;
  const PackOptions& options_;
  unsigned turns_;
  WorkPool& pool_;
  std::mutex poolMutex_;  // one rasterisation at a time on the pool
  std::mutex mutex_;
  std::map<double, std::shared_future<Shapes>> made_;  // a node's place never moves
};

// One complete placement of every chart at one scale.
struct Layout {
  double scale = 0;
  Shapes shapes;
  std::vector<Place> places;
  std::vector<const Oriented*> placed;  // in shapes' forms or in own
  std::vector<Oriented> own;
  uint32_t width = 0, height = 0;
  uint64_t footprint = 0;
  uint64_t covered = 0;  // the charts' own texels (0: not counted yet)
  int rescalings = 0;    // changes of the scale before this layout's
  double utilisation() const { return width && height ? double(footprint) / (double(width) * height) : 0.0; }
};

// The scale search of a bounded atlas. The first scale that fits is kept as it is. Otherwise the scale
// shrinks, one step of kStep first and then steps that double in log scale, until the charts fit, and
// then bisects between the largest scale that fitted and the smallest that did not while they are more
// than kBracket apart, at most kBisections times; the layout whose charts cover most of it is kept.
constexpr double kStep = 0.95;
constexpr int kSteps = 60;  // then the bound is given up: more charts than texels
constexpr double kBracket = 1.06;
constexpr int kBisections = 3;

// Factor that brings a chart whose larger side is `largest` texels within `side`, counting `fixed`
// texels (ring and padding) that do not scale.
double extentFactor(uint32_t largest, uint32_t side, uint32_t fixed) {
  if (largest <= side) return 1.0;
  if (side <= fixed + 1) return 0.5;
  return double(side - fixed) / double(largest);
}

// Next scale down after `failures` failed scales in a row: after the first, at most what the share of
// footprint placed or the extent of the chart that found no place asks for, and never below half.
double shrinkFactor(int failures, double placedShare, double extent) {
  if (failures == 0) return kStep;
  const double step = std::pow(kStep, double(1 << std::min(failures, 4)));
  return std::max(0.5, std::min({step, std::sqrt(placedShare), extent}));
}

class LayoutMaker {
public:
  /// rasters: where the charts rasterised at a scale come from; none, rasterised here.
  LayoutMaker(std::vector<FlatChart*>& charts, const PackOptions& options, Progress& progress, WorkPool& pool,
              bool halfTurns = false, Rasters* rasters = nullptr)
      : charts_(charts), options_(options), progress_(progress), pool_(pool), halfTurns_(halfTurns),
        rasters_(rasters) {}

  Shapes rasteriseAll(double s) const {
    return rasters_ ? rasters_->at(s) : Rasters::rasteriseAll(charts_, s, options_, pool_);
  }

  // Places every chart, shrinking the scale until all fit in the resolution. False when cancelled.
  bool make(bool growing, double scale, Layout& out) {
    const std::size_t count = charts_.size();
    Shapes rastered = rasteriseAll(scale);
    // Big blocks pad the shapes; from then on this layout works on its own padded copy.
    std::vector<Shape> padded;
    bool ownCopy = false;
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    bool bounded = options_.resolution > 0;
    double grow = 1.0;
    const double first = scale;
    double fitted = 0.0, failed = 0.0;  // the largest scale that fitted, the smallest that did not
    int rescalings = 0, failures = 0, bisections = 0;
    bool found = false;
    for (int attempt = 0;; ++attempt) {
      // More charts than texels: give up the bound.
      if (bounded && !found && (attempt == kSteps || scale < first * std::pow(kStep, kSteps))) bounded = false;
      const std::vector<Shape>* current = ownCopy ? &padded : &rastered->shapes;
      // Largest bounding box first; the footprint breaks ties.
      auto key = [&](uint32_t i) { return uint64_t((*current)[i].width) * (*current)[i].height; };
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (key(a) != key(b)) return key(a) > key(b);
        if ((*current)[a].footprint != (*current)[b].footprint) return (*current)[a].footprint > (*current)[b].footprint;
        return a < b;
      });
      uint64_t footprint = 0;
      uint32_t largest = 0;
      for (auto& sh : *current) {
        footprint += sh.footprint;
        largest = std::max({largest, sh.width, sh.height});
      }
      const uint32_t side =
          bounded ? options_.resolution
                  : largest + uint32_t(std::min(std::ceil(std::sqrt(double(footprint) * 2.0) * grow), 1048576.0));
      uint32_t k = std::max(1u, (side + kPackGrid - 1) / kPackGrid);
      if (k > 1 && options_.blockAlign) k = (k + 3) / 4 * 4;
      std::vector<Shape> coarse;
      if (k > 1) {
        if (!ownCopy) {
          padded = rastered->shapes;
          ownCopy = true;
          current = &padded;
        }
        coarse.resize(count);
        pool_.run(count, [&](std::size_t i) {
          padToBlocks(padded[i], k);
          coarse[i] = blocks(padded[i], k);
        });
      }
      const std::vector<Shape>& shapes = *current;
      const std::vector<Shape>& packed = k > 1 ? coarse : shapes;
      PackOptions gridOptions = options_;
      if (k > 1) gridOptions.blockAlign = false;  // block corners are multiples of 4 already
      Packer packer(side / k, gridOptions, growing, pool_);
      std::vector<Place> places(count);
      std::vector<const Oriented*> placed(count);
      std::vector<Oriented> own;  // the turned charts that are not in rastered
      // Upright and a quarter turn; the half turns only in the layouts that try them.
      const unsigned turns = options_.rotateCharts ? (halfTurns_ ? 4 : 2) : 1;
      const bool madeTurns = k == 1 && !ownCopy && rastered->turns >= turns;
      if (!madeTurns) own.resize(count);
      bool fits = true;
      uint64_t placedFootprint = 0;
      uint32_t stuck = 0;  // larger side of the chart that found no place
      for (std::size_t n = 0; n < count; ++n) {
        const uint32_t i = order[n];
        std::vector<Oriented> turned;
        Forms forms(turns);
        for (unsigned r = 0; r < turns; ++r) {
          if (madeTurns) {
            forms[r] = &rastered->forms[i * rastered->turns + r];
          } else {
            turned.push_back(orient(packed[i], int(r)));
          }
        }
        for (unsigned r = 0; r < turns && !madeTurns; ++r) forms[r] = &turned[r];
        const Place p = packer.place(forms);
        if (!p.found) {
          fits = false;
          stuck = std::max(packed[i].width, packed[i].height);
          break;
        }
        placedFootprint += packed[i].footprint;
        packer.occupy(*forms[p.rotation], p);
        places[i] = {true, p.x * k, p.y * k, p.rotation};
        if (madeTurns) {
          placed[i] = forms[p.rotation];
        } else if (k == 1) {
          own[i] = std::move(turned[p.rotation]);
          placed[i] = &own[i];
        }
        if ((n & 63) == 0 && !progress_.report(ProgressCategory::PackCharts, int(n * 100 / count))) return false;
      }
      uint32_t width = 0, height = 0;
      if (fits && k > 1) {
        // The full charts turned as their blocks were.
        pool_.run(count, [&](std::size_t i) {
          own[i] = orient(shapes[i], places[i].rotation);
          placed[i] = &own[i];
        });
      }
      for (std::size_t i = 0; fits && i < count; ++i) {
        width = std::max(width, places[i].x + placed[i]->usedWidth);
        height = std::max(height, places[i].y + placed[i]->usedHeight);
      }
      if (fits) {
        // Among the scales tried, the layout whose charts' own texels cover most of it.
        bool better = true;
        uint64_t covered = 0;
        if (found) {
          if (out.covered == 0) out.covered = ownTexels(out.shapes->shapes);
          covered = ownTexels(*current);
          better = double(covered) / (double(width) * height) > double(out.covered) / (double(out.width) * out.height);
        }
        if (better) {
          out.scale = scale;
          if (ownCopy) {
            auto mine = std::make_shared<Rastered>();
            mine->shapes = std::move(padded);
            rastered = std::move(mine);
          }
          out.shapes = std::move(rastered);
          out.places = std::move(places);
          out.placed = std::move(placed);
          out.own = std::move(own);
          out.width = width;
          out.height = height;
          out.footprint = footprint;
          out.covered = covered;
          out.rescalings = rescalings;
        }
        found = true;
        fitted = scale;
        // The first scale fitted (nothing above it is known not to), or the bracket is narrow: done.
        if (!bounded || failed == 0.0 || bisections == kBisections || failed / fitted <= kBracket) return true;
        scale = std::sqrt(fitted * failed);
        ++bisections;
        if (internal::verbose() && !progress_.quiet()) print("   charts fit, trying %g texels per unit\n", scale);
      } else {
        if (!progress_.report(ProgressCategory::PackCharts, 0)) return false;
        if (!bounded) {
          grow *= 1.5;
          continue;
        }
        if (found) {
          // Above the largest scale that fitted: the bracket narrows.
          if (bisections == kBisections || scale / fitted <= kBracket) return true;
          failed = scale;
          scale = std::sqrt(fitted * failed);
          ++bisections;
        } else {
          failed = scale;
          uint64_t all = 0;
          for (const Shape& sh : packed) all += sh.footprint;
          const double share = all ? double(placedFootprint) / double(all) : 1.0;
          scale *= shrinkFactor(failures++, share, extentFactor(stuck, side / k, k > 1 ? 1 : fixedTexels(options_)));
        }
        if (internal::verbose() && !progress_.quiet()) print("   charts do not fit, retrying at %g texels per unit\n", scale);
      }
      ++rescalings;
      rastered = rasteriseAll(scale);
      padded.clear();
      ownCopy = false;
    }
  }

private:
  std::vector<FlatChart*>& charts_;
  const PackOptions& options_;
  Progress& progress_;
  WorkPool& pool_;
  bool halfTurns_;
  Rasters* rasters_;
};

}  // namespace

bool packCharts(std::vector<FlatChart*>& charts, const PackOptions& options, Progress& progress,
                PackResult& result) {
  result = PackResult{};
  const std::size_t count = charts.size();
  if (count == 0) return true;
  double totalArea = 0.0;
  for (FlatChart* c : charts) {
    if (options.rotateChartsToAxis) rotateToAxis(*c);
    else shiftToOrigin(*c);
    totalArea += c->area3d;
  }

  const double target = options.resolution > 0 ? double(options.resolution) : 1024.0;
  double scale = options.texelsPerUnit > 0 ? double(options.texelsPerUnit)
                                           : std::sqrt(target * target * 0.8 / std::max(totalArea, 1e-30));
  // Big atlases are placed on blocks of k texels (see kPackGrid). The scale at which every chart fits
  // is searched on charts rasterised at 1/k of the scale, which costs what a 1024 atlas costs; the
  // full-resolution charts are then rasterised and placed once (again at a smaller scale in the rare
  // case that their blocks do not fit where the reduced charts did).
  const uint32_t reduce = options.resolution > kPackGrid ? (options.resolution + kPackGrid - 1) / kPackGrid : 1;
  PackOptions reduced = options;
  reduced.resolution = options.resolution / reduce;
  reduced.padding = (options.padding + reduce - 1) / reduce;
  reduced.maxChartSize = options.maxChartSize ? std::max(1u, options.maxChartSize / reduce) : 0;
  WorkPool all;
  // The footprint says nothing of a chart's length: at a (reduced) scale above `hopeless` the longest
  // chart is longer than the atlas's side and fits nowhere. A long, thin part starts where it fits.
  double longest = 0.0;
  for (FlatChart* c : charts) {
    for (double t : c->uv) longest = std::max(longest, t);
  }
  const bool lengthBound = reduced.resolution > 0 && options.maxChartSize == 0 && longest > 0.0;
  const double hopeless = (reduced.resolution + 1.0) / longest;
  if (options.texelsPerUnit <= 0) {
    // Aim the footprint at a share of the square that the packer usually reaches.
    LayoutMaker maker(charts, reduced, progress, all);
    for (int i = 0; i < 2; ++i) {
      uint64_t footprint = 0;
      const auto rastered = maker.rasteriseAll(scale / reduce);  // held: a range-for over a temporary's member dangles
      for (auto& sh : rastered->shapes) footprint += sh.footprint;
      scale *= std::sqrt(target * target * 0.82 / (double(std::max<uint64_t>(footprint, 1)) * reduce * reduce));
    }
  }

  // Brute force lays the charts out several ways and keeps the tightest: a square grown from the corner
  // and the whole square filled row by row; with few charts, whose outlines leave gaps that only a
  // turned neighbour fills and whose search is cheap, both again with half turns too. The layouts run at
  // once, each on its share of the threads; each is the same whatever its number of threads, and the
  // choice among them follows their order on ties, so the result is the same too. A big atlas compares
  // the layouts of the reduced charts and places the full charts once, in the way that won, at the
  // scale where its reduced charts fitted, on all threads.
  struct Variant {
    bool growing;
    bool halfTurns;
  };
  std::vector<Variant> variants{{false, false}};
  if (options.bruteForce) {
    variants.push_back({true, false});
    if (options.rotateCharts && count <= kHalfTurnCharts) {
      variants.push_back({false, true});
      variants.push_back({true, true});
    }
  }
  const bool searchReduced = reduce > 1 && options.texelsPerUnit <= 0;
  const PackOptions& at = searchReduced ? reduced : options;
  double start = searchReduced ? scale / reduce : scale;
  bool halfTurns = false;
  for (const Variant& v : variants) halfTurns = halfTurns || v.halfTurns;
  Rasters rasters(charts, at, options.rotateCharts ? (halfTurns ? 4 : 2) : 1, all);
  if (options.texelsPerUnit <= 0 && lengthBound) {
    // Down the steps of 5 % at once to the first where the longest chart is not longer than the side,
    // and on while the charts as rasterised are. The same steps as a retry takes, so the layout is the
    // one those retries would have found.
    int steps = 0;
    for (; start > hopeless && steps < kSteps; ++steps) start *= kStep;
    for (; steps > 0 && steps < kSteps; ++steps) {
      uint32_t largest = 0;
      const auto rastered = rasters.at(start);
      for (const Shape& sh : rastered->shapes) largest = std::max({largest, sh.width, sh.height});
      if (largest <= at.resolution) break;
      start *= kStep;
    }
  }
  rasters.at(start);  // every layout starts there
  std::vector<Layout> layouts(variants.size());
  auto lay = [&](std::size_t v, Progress& report, WorkPool& pool) {
    LayoutMaker maker(charts, at, report, pool, variants[v].halfTurns, &rasters);
    return maker.make(variants[v].growing, start, layouts[v]);
  };
  if (all.size() < 2 || variants.size() == 1) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      if (!lay(v, progress, all)) return false;
    }
  } else {
    const unsigned share = std::max(1u, all.size() / unsigned(variants.size()));
    std::vector<std::unique_ptr<WorkPool>> pools;
    for (std::size_t v = 0; v < variants.size(); ++v) pools.push_back(std::make_unique<WorkPool>(share));
    std::vector<char> done(variants.size(), 0);
    std::vector<Progress> silent(variants.size(), progress.silent());
    // Progress is reported by the first layout only, on this thread.
    WorkPool running(unsigned(variants.size()));
    running.run(
        variants.size(), [&](std::size_t v) { done[v] = lay(v, v == 0 ? progress : silent[v], *pools[v]); }, true);
    for (char d : done) {
      if (!d) return false;
    }
  }
  std::size_t best = 0;
  for (std::size_t v = 1; v < layouts.size(); ++v) {
    if (layouts[v].utilisation() >= layouts[best].utilisation()) best = v;
  }
  Layout layout;
  int rescalings = layouts[best].rescalings;
  if (searchReduced) {
    const double s = layouts[best].scale * reduce;
    layouts.clear();
    LayoutMaker maker(charts, options, progress, all, variants[best].halfTurns);
    if (!maker.make(variants[best].growing, s, layout)) return false;
    rescalings += layout.rescalings;
  } else {
    layout = std::move(layouts[best]);
  }

  if (internal::verbose() && !progress.quiet()) {
    print("   layout kept at %g texels per unit after %d rescalings before it\n", layout.scale, rescalings);
  }

  // Final coordinates: turn, then move to the place.
  result.width = layout.width;
  result.height = layout.height;
  result.texelsPerUnit = float(layout.scale);
  result.covered = layout.footprint;
  result.rasters.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    FlatChart& c = *charts[i];
    c.texel.assign(c.uv.size(), 0.0);
    const Shape& sh = layout.shapes->shapes[i];
    const Place& p = layout.places[i];
    const Oriented& o = *layout.placed[i];
    for (std::size_t v = 0; v < c.verts.size(); ++v) {
      const double lx = c.uv[2 * v] * sh.scale + sh.offset[0], ly = c.uv[2 * v + 1] * sh.scale + sh.offset[1];
      double x = lx, y = ly;
      switch (o.rotation) {
        case 1: x = sh.height - ly; y = lx; break;
        case 2: x = sh.width - lx; y = sh.height - ly; break;
        case 3: x = ly; y = sh.width - lx; break;
        default: break;
      }
      c.texel[2 * v] = x + p.x;
      c.texel[2 * v + 1] = y + p.y;
    }
    ChartRaster& r = result.rasters[i];
    r.x = p.x;
    r.y = p.y;
    r.width = o.width;
    r.height = o.height;
    if (!layout.own.empty() && &o == &layout.own[i]) {
      r.mask = std::move(layout.own[i].mask);
    } else {
      r.mask = o.mask;
    }
  }
  return true;
}

}  // namespace velmora::atlas::internal
