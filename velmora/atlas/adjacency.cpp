// Adjacency: weld positions, find degenerate faces, pair half-edges and mark seams.
#include "atlas/internal.h"
#include "atlas/pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

namespace velmora::atlas::internal {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t findRoot(std::vector<uint32_t> &parent, uint32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

// Joins the two classes under the smaller root, so the result does not depend on the order of joins.
void unite(std::vector<uint32_t> &parent, uint32_t a, uint32_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a == b) return;
    if (a < b)
        parent[b] = a;
    else
        parent[a] = b;
}

bool finite3(const float *p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Hash of a key of three 64-bit words.
struct TripleHash {
    std::size_t operator()(const std::array<int64_t, 3> &k) const {
        uint64_t h = 0x9E3779B97F4A7C15u;
        for (int64_t v : k) {
            h ^= uint64_t(v) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9u;
            h ^= h >> 31;
        }
        return std::size_t(h);
    }
};
using Key = std::array<int64_t, 3>;

// Map from keys to indices below kNone with room for n keys, open addressing: the welding looks keys
// up once per vertex and once per neighbouring cell.
class KeyTable {
public:
    explicit KeyTable(std::size_t n)
        : mask_(std::bit_ceil(std::max<std::size_t>(16, 2 * n)) - 1), keys_(mask_ + 1),
          values_(mask_ + 1, kNone) {}

    // The value at key, set to value when the key was absent (then second is true).
    std::pair<uint32_t *, bool> tryEmplace(const Key &key, uint32_t value) {
        std::size_t i = TripleHash{}(key)&mask_;
        while (values_[i] != kNone) {
            if (keys_[i] == key) return {&values_[i], false};
            i = (i + 1) & mask_;
        }
        keys_[i] = key;
        values_[i] = value;
        return {&values_[i], true};
    }
    // The value at key, or kNone.
    uint32_t find(const Key &key) const {
        std::size_t i = TripleHash{}(key)&mask_;
        while (values_[i] != kNone) {
            if (keys_[i] == key) return values_[i];
            i = (i + 1) & mask_;
        }
        return kNone;
    }

private:
    std::size_t mask_;
    std::vector<Key> keys_;
    std::vector<uint32_t> values_;
};

// Cell of a coordinate in a grid of cells `cell` wide. Two coordinates less than a cell apart fall in the
// same or neighbouring cells. Far out, where distinct floats are more than epsilon apart and only equal
// coordinates can weld, a coordinate is its own cell.
int64_t cellOf(float x, double cell) {
    const double v = std::floor(double(x) / cell);
    if (std::fabs(v) < 0x1p40) return int64_t(v);
    const int64_t far = int64_t(1) << 50;
    return x > 0 ? far + int64_t(std::bit_cast<uint32_t>(x)) : -far - int64_t(std::bit_cast<uint32_t>(-x));
}

// Which neighbouring cells on one axis can hold a coordinate within eps (half a cell) of x: bit 0 the
// cell below, bit 1 the one above. A coordinate in the lower half of its cell is more than eps from any
// in the cell above, and the other way round; the margin of a hundredth of a cell outweighs every
// rounding. Far out (see cellOf) both.
int reachOf(float x, double cell) {
    const double v = double(x) / cell;
    const double f = std::floor(v);
    if (!(std::fabs(f) < 0x1p40)) return 3;
    const double r = v - f;
    return (r <= 0.51 ? 1 : 0) | (r >= 0.49 ? 2 : 0);
}

} // namespace

std::vector<uint32_t> weldPositions(const InputMesh &mesh) {
    const uint32_t n = mesh.vertexCount;
    const float *pos = mesh.positions.data();
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    const float eps = std::max(mesh.epsilon, 0.0f);
    if (std::isnan(eps)) return parent; // no two positions compare as close
    // Equal positions first (-0 and 0 are equal): each joins the first vertex at its place.
    std::vector<uint32_t> places; // first vertex of each distinct finite position, ascending
    {
        KeyTable first(n);
        for (uint32_t v = 0; v < n; ++v) {
            const float *p = pos + 3 * std::size_t(v);
            if (!finite3(p)) continue;
            const Key key{std::bit_cast<int32_t>(p[0] + 0.0f), std::bit_cast<int32_t>(p[1] + 0.0f),
                          std::bit_cast<int32_t>(p[2] + 0.0f)};
            const auto [at, fresh] = first.tryEmplace(key, v);
            if (fresh)
                places.push_back(v);
            else
                parent[v] = *at;
        }
    }
    if (std::isinf(eps)) {
        for (uint32_t v : places)
            parent[v] = places.empty() ? v : places.front();
    } else if (eps > 0) {
        // Distinct positions within eps on every axis, chains of them included, are one place. A grid of
        // cells 2 eps wide puts such pairs in the same or adjacent cells; each pair is tested once, from
        // the earlier of its cells in the order of the offsets below.
        const double cell = 2.0 * double(eps);
        std::vector<Key> cellKey(places.size());
        KeyTable head(places.size()); // cell -> first place in it, via next
        std::vector<uint32_t> next(places.size(), kNone);
        for (uint32_t i = 0; i < places.size(); ++i) {
            const float *p = pos + 3 * std::size_t(places[i]);
            cellKey[i] = {cellOf(p[0], cell), cellOf(p[1], cell), cellOf(p[2], cell)};
            const auto [at, fresh] = head.tryEmplace(cellKey[i], i);
            if (!fresh) {
                next[i] = *at;
                *at = i;
            }
        }
        auto close = [pos, eps](uint32_t a, uint32_t b) {
            const float *p = pos + 3 * std::size_t(a);
            const float *q = pos + 3 * std::size_t(b);
            return std::fabs(q[0] - p[0]) <= eps && std::fabs(q[1] - p[1]) <= eps &&
                   std::fabs(q[2] - p[2]) <= eps;
        };
        for (uint32_t i = 0; i < places.size(); ++i) {
            for (uint32_t j = next[i]; j != kNone; j = next[j]) {
                if (close(places[i], places[j])) unite(parent, places[i], places[j]);
            }
            const float *p = pos + 3 * std::size_t(places[i]);
            const int reach[3] = {reachOf(p[0], cell), reachOf(p[1], cell), reachOf(p[2], cell)};
            for (int d = 14; d < 27; ++d) { // the offsets after (0, 0, 0)
                const int offset[3] = {d / 9 - 1, d / 3 % 3 - 1, d % 3 - 1};
                bool reached = true;
                for (int a = 0; a < 3; ++a) {
                    if (offset[a] != 0) reached = reached && (reach[a] & (offset[a] < 0 ? 1 : 2));
                }
                if (!reached) continue;
                const Key k{cellKey[i][0] + offset[0], cellKey[i][1] + offset[1], cellKey[i][2] + offset[2]};
                for (uint32_t j = head.find(k); j != kNone; j = next[j]) {
                    if (close(places[i], places[j])) unite(parent, places[i], places[j]);
                }
            }
        }
    }
    for (uint32_t v = 0; v < n; ++v)
        parent[v] = findRoot(parent, v);
    return parent;
}

namespace {

Vec3 vertexAt(const InputMesh &mesh, uint32_t v) {
    const float *p = mesh.positions.data() + 3 * std::size_t(v);
    return {double(p[0]), double(p[1]), double(p[2])};
}

// Angle between two file normals in degrees; 0 when either is missing (zero).
double normalAngle(const InputMesh &mesh, uint32_t a, uint32_t b) {
    if (mesh.normals.empty() || a == b) return 0.0;
    const float *p = mesh.normals.data() + 3 * std::size_t(a);
    const float *q = mesh.normals.data() + 3 * std::size_t(b);
    const double lp = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
    const double lq = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2]);
    if (!(lp > 0) || !(lq > 0) || !std::isfinite(lp) || !std::isfinite(lq)) return 0.0;
    const double c = (double(p[0]) * q[0] + double(p[1]) * q[1] + double(p[2]) * q[2]) / (lp * lq);
    return std::acos(std::clamp(c, -1.0, 1.0)) * (180.0 / kPi);
}

double angleBetween(const Vec3 &a, const Vec3 &b) {
    return std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0)) * (180.0 / kPi);
}

// The faces around welded vertex v that count as near face f (one of them): all of them, or, around a
// vertex of more than kStarNear faces (a fan's hub, copies of one face), the kStarNear nearest to f in
// face order. The means and bends over them stay local, and the work per face stays bounded.
std::pair<uint32_t, uint32_t> starNear(const std::vector<uint32_t> &start,
                                       const std::vector<uint32_t> &around, uint32_t v, uint32_t f) {
    const uint32_t first = start[v], last = start[v + 1];
    if (last - first <= kStarNear) return {first, last};
    const uint32_t at =
        uint32_t(std::lower_bound(around.begin() + first, around.begin() + last, f) - around.begin());
    const uint32_t lo = std::min(std::max(at, first + kStarNear / 2) - kStarNear / 2, last - kStarNear);
    return {lo, lo + kStarNear};
}

// How much of a normal seam an edge is, 0..1. The split of the file normals across the edge is weighed
// by what the surface's own bend does not explain (the largest angle between the two faces and the
// faces around the edge's ends): normals that follow their faces or the surface (flat shading, per-face
// normals however rounded or smoothed) are shading, and the deviation term already weighs the bend. A
// split within a couple of degrees of that costs next to nothing; one that exceeds it by
// kFullSeamDegrees or more is a true crease and costs the full weight.
constexpr double kFreeSeamDegrees = 2.0;
constexpr double kFullSeamDegrees = 20.0;
float normalSeamWeight(const InputMesh &mesh, uint32_t a0, uint32_t b0, uint32_t a1, uint32_t b1,
                       const Topology &t, uint32_t f0, uint32_t f1, const std::vector<uint32_t> &start,
                       const std::vector<uint32_t> &around) {
    const double split = std::max(normalAngle(mesh, a0, b1), normalAngle(mesh, b0, a1));
    if (split <= kFreeSeamDegrees) return 0.0f;
    // The bend around the edge: faces at its two ends against either side.
    double bend = angleBetween(t.faceNormal[f0], t.faceNormal[f1]);
    for (uint32_t v : {t.weld[a0], t.weld[b0]}) {
        for (uint32_t f : {f0, f1}) {
            const auto [first, last] = starNear(start, around, v, f);
            for (uint32_t i = first; i < last; ++i) {
                const Vec3 &n = t.faceNormal[around[i]];
                bend = std::max({bend, angleBetween(n, t.faceNormal[f0]), angleBetween(n, t.faceNormal[f1])});
            }
            if (last - first == start[v + 1] - start[v]) break; // the whole star
        }
    }
    const double x =
        std::clamp((split - bend - kFreeSeamDegrees) / (kFullSeamDegrees - kFreeSeamDegrees), 0.0, 1.0);
    return float(x * x * (3.0 - 2.0 * x));
}

bool sameAttribute(const std::vector<float> &data, int components, uint32_t a, uint32_t b) {
    if (data.empty() || a == b) return true;
    const float *p = data.data() + std::size_t(a) * components;
    const float *q = data.data() + std::size_t(b) * components;
    for (int c = 0; c < components; ++c) {
        if (std::fabs(p[c] - q[c]) > 1e-5f * std::max(1.0f, std::fabs(p[c]))) return false;
    }
    return true;
}

} // namespace

namespace {

// Runs job(i) for i in [0, count): in blocks on the pool when there is one.
template <class Job> void forEach(WorkPool *pool, uint32_t count, const Job &job) {
    constexpr uint32_t kBlock = 2048;
    if (!pool || count <= kBlock) {
        for (uint32_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    pool->run((count + kBlock - 1) / kBlock, [&](std::size_t b) {
        const uint32_t first = uint32_t(b) * kBlock, last = std::min(count, first + kBlock);
        for (uint32_t i = first; i < last; ++i)
            job(i);
    });
}

} // namespace

Topology buildTopology(const InputMesh &mesh, WorkPool *pool) {
    Topology t;
    const uint32_t faceCount = mesh.faceCount();
    t.weld = weldPositions(mesh);
    t.active.assign(faceCount, 0);
    t.opposite.assign(std::size_t(faceCount) * 3, kNone);
    t.seam.assign(std::size_t(faceCount) * 3, 0);
    t.normalSeam.assign(std::size_t(faceCount) * 3, 0.0f);
    t.edgeLength.assign(std::size_t(faceCount) * 3, 0.0);
    t.faceNormal.assign(faceCount, Vec3{0, 0, 0});
    t.faceArea.assign(faceCount, 0.0);

    forEach(pool, faceCount, [&](uint32_t f) {
        const uint32_t *idx = &mesh.indices[3 * std::size_t(f)];
        const uint32_t a = t.weld[idx[0]], b = t.weld[idx[1]], c = t.weld[idx[2]];
        const Vec3 p0 = vertexAt(mesh, idx[0]), p1 = vertexAt(mesh, idx[1]), p2 = vertexAt(mesh, idx[2]);
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = vertexAt(mesh, idx[k]), q = vertexAt(mesh, idx[(k + 1) % 3]);
            t.edgeLength[3 * std::size_t(f) + k] =
                std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                          (q[2] - p[2]) * (q[2] - p[2]));
        }
        if (mesh.ignored[f] || a == b || b == c || c == a) return;
        if (!finite3(&mesh.positions[3 * std::size_t(idx[0])]) ||
            !finite3(&mesh.positions[3 * std::size_t(idx[1])]) ||
            !finite3(&mesh.positions[3 * std::size_t(idx[2])])) {
            return;
        }
        const Vec3 e1{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const Vec3 e2{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const Vec3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                     e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Heights below a millionth of the longest edge are noise of the float input, not shape.
        const double longest =
            std::max({t.edgeLength[3 * std::size_t(f)], t.edgeLength[3 * std::size_t(f) + 1],
                      t.edgeLength[3 * std::size_t(f) + 2]});
        if (!(len > kDegenerateRatio * longest * longest) || !std::isfinite(len)) return;
        t.faceNormal[f] = {n[0] / len, n[1] / len, n[2] / len};
        t.faceArea[f] = 0.5 * len;
        t.active[f] = 1;
    });

    // A face on the same welded corners as an earlier one, wound alike, adds no surface: it stays out of
    // the charts as a degenerate face does, so copies of one face cost one chart, not one each.
    {
        std::vector<std::pair<std::array<uint32_t, 3>, uint32_t>> corners;
        for (uint32_t f = 0; f < faceCount; ++f) {
            if (!t.active[f]) continue;
            std::array<uint32_t, 3> c;
            for (int k = 0; k < 3; ++k)
                c[k] = t.weld[mesh.indices[3 * std::size_t(f) + k]];
            std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
            corners.push_back({c, f});
        }
        std::sort(corners.begin(), corners.end());
        for (std::size_t i = 1; i < corners.size(); ++i) {
            if (corners[i].first == corners[i - 1].first) t.active[corners[i].second] = 0;
        }
    }

    // Pair half-edges by their welded end points: exactly two of opposite direction make a link.
    struct Key {
        uint32_t lo, hi, he;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(faceCount) * 3);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (!t.active[f]) continue;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t a = t.weld[mesh.indices[3 * std::size_t(f) + k]];
            const uint32_t b = t.weld[mesh.indices[3 * std::size_t(f) + (k + 1) % 3]];
            keys.push_back({std::min(a, b), std::max(a, b), 3 * f + k});
        }
    }
    // In order of (lo, hi, he): the keys come in rising he, and two stable counting passes over the
    // (welded) vertex numbers, by hi and then by lo, keep that order among equal ends.
    {
        std::vector<Key> sorted(keys.size());
        std::vector<uint32_t> place(std::size_t(mesh.vertexCount) + 1);
        auto pass = [&](auto end, const std::vector<Key> &from, std::vector<Key> &to) {
            std::fill(place.begin(), place.end(), 0u);
            for (const Key &k : from)
                ++place[end(k) + 1];
            for (std::size_t v = 0; v + 1 < place.size(); ++v)
                place[v + 1] += place[v];
            for (const Key &k : from)
                to[place[end(k)]++] = k;
        };
        pass([](const Key &k) { return k.hi; }, keys, sorted);
        pass([](const Key &k) { return k.lo; }, sorted, keys);
    }
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].lo == keys[i].lo && keys[j].hi == keys[i].hi)
            ++j;
        if (j - i == 2) {
            const uint32_t h0 = keys[i].he, h1 = keys[i + 1].he;
            const uint32_t f0 = h0 / 3, k0 = h0 % 3, f1 = h1 / 3, k1 = h1 % 3;
            const uint32_t a0 = mesh.indices[3 * std::size_t(f0) + k0];
            const uint32_t b0 = mesh.indices[3 * std::size_t(f0) + (k0 + 1) % 3];
            const uint32_t a1 = mesh.indices[3 * std::size_t(f1) + k1];
            const uint32_t b1 = mesh.indices[3 * std::size_t(f1) + (k1 + 1) % 3];
            if (t.weld[a0] == t.weld[b1] && t.weld[b0] == t.weld[a1]) {
                t.opposite[h0] = h1;
                t.opposite[h1] = h0;
                uint8_t seam = 0;
                if (!sameAttribute(mesh.uvs, 2, a0, b1) || !sameAttribute(mesh.uvs, 2, b0, a1))
                    seam |= kTextureSeam;
                t.seam[h0] = t.seam[h1] = seam;
            }
        }
        i = j;
    }

    // Surface normals: scanned surfaces carry noise at the scale of single faces, which says nothing
    // about how the surface bends; the mean over the faces around a face keeps the bend and drops it.
    // Faces around each welded vertex; a face counts once per corner it shares with a neighbour. Faces
    // across a sharp crease (beyond kCreaseCos) stay out, so creases of machined parts stay sharp.
    constexpr double kCreaseCos = 0.5;
    std::vector<uint32_t> start(std::size_t(mesh.vertexCount) + 1, 0);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (!t.active[f]) continue;
        for (int k = 0; k < 3; ++k)
            ++start[t.weld[mesh.indices[3 * std::size_t(f) + k]] + 1];
    }
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        start[v + 1] += start[v];
    std::vector<uint32_t> around(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (!t.active[f]) continue;
        for (int k = 0; k < 3; ++k)
            around[fill[t.weld[mesh.indices[3 * std::size_t(f) + k]]]++] = f;
    }
    t.surfaceNormal.assign(faceCount, Vec3{0, 0, 0});
    forEach(pool, faceCount, [&](uint32_t f) {
        if (!t.active[f]) return;
        const Vec3 &nf = t.faceNormal[f];
        Vec3 n{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = t.weld[mesh.indices[3 * std::size_t(f) + k]];
            const auto [first, last] = starNear(start, around, v, f);
            for (uint32_t i = first; i < last; ++i) {
                const Vec3 &ng = t.faceNormal[around[i]];
                if (nf[0] * ng[0] + nf[1] * ng[1] + nf[2] * ng[2] < kCreaseCos) continue;
                for (int c = 0; c < 3; ++c)
                    n[c] += ng[c] * t.faceArea[around[i]];
            }
        }
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        t.surfaceNormal[f] = len > 0 && std::isfinite(len) ? Vec3{n[0] / len, n[1] / len, n[2] / len} : nf;
    });

    // Each pair of half-edges is written from its first.
    forEach(pool, 3 * faceCount, [&](uint32_t h0) {
        const uint32_t h1 = t.opposite[h0];
        if (h1 == kNone || h1 < h0) return;
        const uint32_t f0 = h0 / 3, k0 = h0 % 3, f1 = h1 / 3, k1 = h1 % 3;
        t.normalSeam[h0] = t.normalSeam[h1] = normalSeamWeight(
            mesh, mesh.indices[3 * std::size_t(f0) + k0], mesh.indices[3 * std::size_t(f0) + (k0 + 1) % 3],
            mesh.indices[3 * std::size_t(f1) + k1], mesh.indices[3 * std::size_t(f1) + (k1 + 1) % 3], t, f0,
            f1, start, around);
    });
    return t;
}

} // namespace velmora::atlas::internal
