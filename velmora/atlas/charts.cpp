// Charts: region growing on normal deviation, keeping every chart a topological disk.
#include "atlas/internal.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <queue>
#include <unordered_map>

namespace velmora::atlas::internal {
namespace {

// Flatter charts flatten with less stretch and pack tighter than big curved ones; 30 degrees from the
// chart normal measured best on organic and scanned meshes. The limit applies to surface normals (face
// normals averaged over their neighbours), so the noise of scans does not stop a chart; the flattening
// then cuts any chart whose stretch exceeds its bound.
constexpr double kMaxDeviationCos = 0.86602540378443865; // cos 30 degrees
constexpr double kPi = 3.14159265358979323846;
// Ragged charts pack badly: every boundary texel costs a ring texel and leaves a gap. At this scale the
// default roundness weight (0.01) keeps chart outlines compact without cutting charts short.
constexpr double kRoundnessScale = 30.0;
// A chart covering all but this much of the turn around a vertex takes the rest (a notch).
constexpr double kNotchAngle = 130.0 * kPi / 180.0;
// A notch move may lengthen the boundary by this share of what it closes: gaps of two faces trade
// edges of about equal length, and letting them pass lets ragged neighbours settle into compact ones.
constexpr double kNotchSlack = 0.2;
// Large charts of similar size leave gaps between their outlines that only small charts fill (the
// packer places the largest first). Once this share of the surface is charted, the charts that follow
// stop at kFillerArea of the surface: a noisy sphere in 28 charts covered 0.69 of its atlas, with
// fillers 0.81; meshes whose late charts are small anyway keep their charts. A late chart bounded
// mostly by creases (surface normals apart by more than 25 degrees), seams or borders is a part of its
// own, such as a face of a machined part, and grows whole.
constexpr double kFillerAfter = 0.7;
constexpr double kFillerArea = 0.004;
constexpr double kFillerCreaseCos = 0.90630778703664996; // cos 25 degrees

double dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Whether adding face f keeps the chart a disk. inChart(face) tells chart membership of a neighbour,
// hasVertex(welded) whether the chart already uses a vertex. Returns the mask of joining edges, or -1.
template <class InChart, class HasVertex>
int diskJoin(const InputMesh &mesh, const Topology &topo, uint32_t f, InChart inChart, HasVertex hasVertex) {
    int mask = 0, count = 0;
    for (int e = 0; e < 3; ++e) {
        const uint32_t o = topo.opposite[3 * std::size_t(f) + e];
        if (o != kNone && inChart(o / 3)) {
            mask |= 1 << e;
            ++count;
        }
    }
    if (count == 0 || count == 3) return -1;
    if (count == 1) {
        // A triangle hung on one edge must bring a new vertex, or the chart would pinch.
        const int e = mask == 1 ? 0 : mask == 2 ? 1 : 2;
        if (hasVertex(topo.weld[mesh.indices[3 * std::size_t(f) + (e + 2) % 3]])) return -1;
    }
    return mask;
}

struct Candidate {
    double cost;
    uint32_t face;
    bool operator<(const Candidate &o) const { // min-heap on cost, then face number
        if (cost != o.cost) return cost > o.cost;
        return face > o.face;
    }
};

class Grower {
public:
    Grower(const InputMesh &mesh, const Topology &topo, const ChartOptions &options)
        : mesh_(mesh), topo_(topo), options_(options), faceChart_(mesh.faceCount(), kNone),
          vertexStamp_(mesh.vertexCount, kNone) {}

    std::vector<std::vector<uint32_t>> run() {
        std::vector<std::vector<uint32_t>> charts;
        double total = 0.0, charted = 0.0;
        for (uint32_t f = 0; f < mesh_.faceCount(); ++f) {
            if (topo_.active[f]) total += topo_.faceArea[f];
        }
        for (uint32_t seed : seedOrder()) {
            if (faceChart_[seed] != kNone) continue;
            fillerLimit_ = charted > kFillerAfter * total ? kFillerArea * total : 0.0;
            charts.push_back(grow(seed, static_cast<uint32_t>(charts.size())));
            charted += area_;
        }
        for (auto &chart : charts)
            std::sort(chart.begin(), chart.end());
        return charts;
    }

private:
    // Flat places first: a face whose neighbours bend least seeds first.
    std::vector<uint32_t> seedOrder() const {
        std::vector<std::pair<double, uint32_t>> order;
        for (uint32_t f = 0; f < mesh_.faceCount(); ++f) {
            if (!topo_.active[f]) continue;
            double bend = 0.0;
            for (int e = 0; e < 3; ++e) {
                const uint32_t o = topo_.opposite[3 * std::size_t(f) + e];
                bend = std::max(bend,
                                o == kNone ? 1.0 : 1.0 - dot(topo_.faceNormal[f], topo_.faceNormal[o / 3]));
            }
            order.emplace_back(bend, f);
        }
        std::sort(order.begin(), order.end());
        std::vector<uint32_t> faces;
        faces.reserve(order.size());
        for (auto &p : order)
            faces.push_back(p.second);
        return faces;
    }

    double cost(uint32_t f, uint32_t id) const {
        const Vec3 &n = topo_.surfaceNormal[f];
        const double len = normalLength_;
        const double cosine = len > 0 ? dot(n, normalSum_) / len : 1.0;
        if (cosine < kMaxDeviationCos) return HUGE_VAL;
        double shared = 0, normalSeam = 0, textureSeam = 0, perimeter = 0;
        for (int e = 0; e < 3; ++e) {
            const std::size_t h = 3 * std::size_t(f) + e;
            const double l = topo_.edgeLength[h];
            perimeter += l;
            const uint32_t o = topo_.opposite[h];
            if (o != kNone && faceChart_[o / 3] == id) {
                shared += l;
                normalSeam += l * topo_.normalSeam[h];
                if (topo_.seam[h] & kTextureSeam) textureSeam += l;
            }
        }
        if (shared <= 0.0 || perimeter <= 0.0) return HUGE_VAL;
        const double area = area_ + topo_.faceArea[f];
        const double boundary = boundary_ + perimeter - 2.0 * shared;
        if (options_.maxChartArea > 0 && area > options_.maxChartArea) return HUGE_VAL;
        if (fillerLimit_ > 0 && area > fillerLimit_ && fillerHolds(id)) return HUGE_VAL;
        if (options_.maxBoundaryLength > 0 && boundary > options_.maxBoundaryLength) return HUGE_VAL;
        const double straightness = std::min(0.0, (perimeter - 2.0 * shared) / perimeter);
        const double roundness =
            boundary > 0 ? std::max(0.0, 1.0 - 4.0 * kPi * area / (boundary * boundary)) : 0.0;
        return options_.normalDeviationWeight * (1.0 - cosine) + options_.straightnessWeight * straightness +
               options_.normalSeamWeight * (normalSeam / shared) +
               options_.textureSeamWeight * (textureSeam / shared) +
               kRoundnessScale * options_.roundnessWeight * roundness;
    }

    // The filler limit holds for a chart that meets earlier charts mostly across smooth edges: it grows in a
    // leftover between them. One bounded mostly by creases, seams and borders grows whole. Decided once, on
    // the first face the limit would refuse.
    bool fillerHolds(uint32_t id) const {
        if (fillerState_ == 0) {
            double smooth = 0.0, crease = 0.0;
            for (uint32_t f : *chart_) {
                for (int e = 0; e < 3; ++e) {
                    const std::size_t h = 3 * std::size_t(f) + e;
                    const uint32_t o = topo_.opposite[h];
                    if (o == kNone) {
                        crease += topo_.edgeLength[h];
                        continue;
                    }
                    const uint32_t g = faceChart_[o / 3];
                    if (g == id || g == kNone) continue;
                    const bool sharp =
                        dot(topo_.surfaceNormal[f], topo_.surfaceNormal[o / 3]) < kFillerCreaseCos ||
                        topo_.normalSeam[h] > 0.0f || (topo_.seam[h] & kTextureSeam);
                    (sharp ? crease : smooth) += topo_.edgeLength[h];
                }
            }
            fillerState_ = crease > smooth ? 2 : 1;
        }
        return fillerState_ == 1;
    }

    void add(uint32_t f, uint32_t id, std::vector<uint32_t> &chart) {
        faceChart_[f] = id;
        chart.push_back(f);
        double perimeter = 0, shared = 0;
        for (int e = 0; e < 3; ++e) {
            const std::size_t h = 3 * std::size_t(f) + e;
            perimeter += topo_.edgeLength[h];
            const uint32_t o = topo_.opposite[h];
            if (o != kNone && o / 3 != f && faceChart_[o / 3] == id) shared += topo_.edgeLength[h];
            vertexStamp_[topo_.weld[mesh_.indices[h]]] = id;
        }
        area_ += topo_.faceArea[f];
        boundary_ += perimeter - 2.0 * shared;
        const Vec3 &n = topo_.surfaceNormal[f];
        for (int c = 0; c < 3; ++c)
            normalSum_[c] += n[c] * topo_.faceArea[f];
        normalLength_ = std::sqrt(dot(normalSum_, normalSum_));
    }

    bool joinable(uint32_t f, uint32_t id) const {
        return diskJoin(
                   mesh_, topo_, f, [&](uint32_t g) { return faceChart_[g] == id; },
                   [&](uint32_t v) { return vertexStamp_[v] == id; }) >= 0;
    }

    void pushNeighbours(uint32_t f, uint32_t id, std::priority_queue<Candidate> &heap) const {
        for (int e = 0; e < 3; ++e) {
            const uint32_t o = topo_.opposite[3 * std::size_t(f) + e];
            if (o == kNone) continue;
            const uint32_t g = o / 3;
            if (faceChart_[g] != kNone) continue;
            const double c = cost(g, id);
            if (c < options_.maxCost) heap.push({c, g});
        }
    }

    std::vector<uint32_t> grow(uint32_t seed, uint32_t id) {
        std::vector<uint32_t> chart;
        area_ = boundary_ = 0.0;
        normalSum_ = {0, 0, 0};
        normalLength_ = 0.0;
        chart_ = &chart;
        fillerState_ = 0;
        add(seed, id, chart);
        std::priority_queue<Candidate> heap;
        pushNeighbours(seed, id, heap);
        while (!heap.empty()) {
            const Candidate top = heap.top();
            heap.pop();
            if (faceChart_[top.face] != kNone) continue;
            const double now = cost(top.face, id);
            if (!(now < options_.maxCost)) continue;
            if (now > top.cost + 1e-12) {
                heap.push({now, top.face}); // grown worse since it was queued: take its turn again
                continue;
            }
            if (!joinable(top.face, id)) continue; // queued again when another neighbour joins
            add(top.face, id, chart);
            pushNeighbours(top.face, id, heap);
        }
        return chart;
    }

    const InputMesh &mesh_;
    const Topology &topo_;
    const ChartOptions &options_;
    std::vector<uint32_t> faceChart_;
    std::vector<uint32_t> vertexStamp_;
    double area_ = 0.0, boundary_ = 0.0;
    double fillerLimit_ = 0.0;                     // area limit of the chart being grown, 0 for none
    const std::vector<uint32_t> *chart_ = nullptr; // faces of the chart being grown
    mutable int fillerState_ = 0;                  // 0 undecided, 1 the limit holds, 2 lifted
    Vec3 normalSum_{0, 0, 0};
    double normalLength_ = 0.0; // of normalSum_, asked for by every cost
};

} // namespace

// Boundary smoothing after growth: a face that meets its own chart along one edge and a neighbour
// along two is a tooth of a ragged boundary; moving it over shortens the boundary by an edge, and every
// boundary texel costs a ring texel in the atlas. Seams are never crossed to do so.
namespace {

// The inverse of an odd number modulo 2^64: Newton's iteration doubles the correct low bits each step.
constexpr uint64_t inverseOdd(uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}

// The state of the notch passes, hashed as it changes: the chart of every face and the vertices waiting,
// in order. Two equal states go on alike, so the passes that come back to a state cycle from there.
class NotchState {
public:
    NotchState(const std::vector<uint32_t> &faceChart, const std::vector<uint32_t> &work) {
        for (uint32_t f = 0; f < faceChart.size(); ++f) {
            if (faceChart[f] != kNone) charts_ += faceKey(f, faceChart[f]);
        }
        for (uint32_t v : work)
            pushed(v);
    }
    void moved(uint32_t f, uint32_t from, uint32_t to) { charts_ += faceKey(f, to) - faceKey(f, from); }
    void pushed(uint32_t v) {
        queue_ += (uint64_t(v) + 1) * powerLast_;
        powerLast_ *= kBase;
    }
    void popped(uint32_t v) {
        queue_ -= (uint64_t(v) + 1) * powerFirst_;
        powerFirst_ *= kBase;
        inverseFirst_ *= kInverse;
    }
    // Equal states hash alike (the queue's hash does not depend on where it starts in the list).
    uint64_t hash(std::size_t waiting) const {
        return charts_ ^ mix(queue_ * inverseFirst_) ^ mix(uint64_t(waiting) + 0x632BE59BD9B4E019u);
    }

private:
    static constexpr uint64_t kBase = 0x9E3779B97F4A7C15u; // odd, so it has an inverse mod 2^64
    static constexpr uint64_t kInverse = inverseOdd(kBase);
    static_assert(kBase * kInverse == 1);
    static uint64_t mix(uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9u;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    }
    static uint64_t faceKey(uint32_t f, uint32_t chart) { return mix((uint64_t(f) << 32) | chart); }

    uint64_t charts_ = 0, queue_ = 0;
    uint64_t powerFirst_ = 1, powerLast_ = 1, inverseFirst_ = 1;
};

} // namespace

// Faces per chart around the vertices of more than kStarNear faces, so that whether a chart reaches such a
// vertex is known without walking its whole star. Other vertices walk their stars.
class LargeStars {
public:
    LargeStars(const std::vector<uint32_t> &start, const std::vector<uint32_t> &corners,
               const std::vector<uint32_t> &faceChart)
        : start_(start), corners_(corners) {
        for (uint32_t f = 0; f < faceChart.size(); ++f)
            add(f, faceChart[f], 1);
    }
    bool large(uint32_t v) const { return start_[v + 1] - start_[v] > kStarNear; }
    // Faces of `chart` around large vertex v.
    uint32_t count(uint32_t v, uint32_t chart) const {
        const auto it = count_.find(key(v, chart));
        return it == count_.end() ? 0 : it->second;
    }
    void moved(uint32_t f, uint32_t from, uint32_t to) {
        add(f, from, -1);
        add(f, to, 1);
    }

private:
    static uint64_t key(uint32_t v, uint32_t chart) { return (uint64_t(v) << 32) | chart; }
    void add(uint32_t f, uint32_t chart, int n) {
        if (chart == kNone) return;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = corners_[3 * std::size_t(f) + k];
            if (large(v)) count_[key(v, chart)] += uint32_t(n);
        }
    }
    const std::vector<uint32_t> &start_;
    const std::vector<uint32_t> &corners_;
    std::unordered_map<uint64_t, uint32_t> count_;
};

void smoothBoundaries(const InputMesh &mesh, const Topology &topo,
                      std::vector<std::vector<uint32_t>> &charts) {
    const uint32_t faceCount = mesh.faceCount();
    std::vector<uint32_t> faceChart(faceCount, kNone);
    for (uint32_t c = 0; c < charts.size(); ++c) {
        for (uint32_t f : charts[c])
            faceChart[f] = c;
    }
    // The welded vertex at each corner, looked up once: the passes below ask for corners over and over.
    std::vector<uint32_t> corners(std::size_t(faceCount) * 3);
    for (std::size_t h = 0; h < corners.size(); ++h)
        corners[h] = topo.weld[mesh.indices[h]];
    auto corner = [&](uint32_t f, int k) { return corners[3 * std::size_t(f) + k]; };
    std::vector<uint32_t> start(std::size_t(mesh.vertexCount) + 1, 0);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (faceChart[f] == kNone) continue;
        for (int k = 0; k < 3; ++k)
            ++start[corner(f, k) + 1];
    }
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        start[v + 1] += start[v];
    std::vector<uint32_t> around(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (faceChart[f] == kNone) continue;
        for (int k = 0; k < 3; ++k)
            around[fill[corner(f, k)]++] = f;
    }
    std::vector<std::size_t> size(charts.size());
    for (uint32_t c = 0; c < charts.size(); ++c)
        size[c] = charts[c].size();
    LargeStars large(start, corners, faceChart);
    bool moved = true;
    // A face's choice reads only the charts of the faces that share a corner with it: a face looked at
    // since the last move around it would choose as it did, so only faces near a move are looked at again.
    std::vector<uint8_t> stale(faceCount, 1);
    // A finger of faces erodes by one face a pass: run until nothing moves (bounded).
    for (int pass = 0; pass < 64 && moved; ++pass) {
        moved = false;
        for (uint32_t f = 0; f < faceCount; ++f) {
            if (!stale[f]) continue;
            stale[f] = 0;
            const uint32_t own = faceChart[f];
            if (own == kNone) continue;
            // Shared length per neighbouring chart (at most three); the face moves to the chart it shares
            // most of its perimeter with, so every move shortens the boundary and the passes end.
            uint32_t chartOf[3] = {kNone, kNone, kNone};
            double shared[3] = {0, 0, 0};
            bool seam[3] = {false, false, false};
            int edges[3] = {0, 0, 0};
            double ownShared = 0.0;
            int ownEdges = 0, ownEdge = -1;
            for (int e = 0; e < 3; ++e) {
                const std::size_t h = 3 * std::size_t(f) + e;
                const uint32_t o = topo.opposite[h];
                if (o == kNone) continue;
                const uint32_t g = faceChart[o / 3];
                if (g == kNone) continue;
                if (g == own) {
                    ++ownEdges;
                    ownEdge = e;
                    ownShared += topo.edgeLength[h];
                    continue;
                }
                int k = 0;
                while (chartOf[k] != kNone && chartOf[k] != g)
                    ++k;
                chartOf[k] = g;
                shared[k] += topo.edgeLength[h];
                ++edges[k];
                seam[k] = seam[k] || topo.normalSeam[h] > 0.0f || (topo.seam[h] & kTextureSeam);
            }
            if (ownEdges > 1) continue;
            int best = -1;
            for (int k = 0; k < 3 && chartOf[k] != kNone; ++k) {
                if (seam[k] || !(shared[k] > ownShared)) continue;
                if (best < 0 || shared[k] > shared[best]) best = k;
            }
            if (best < 0) continue;
            const uint32_t other = chartOf[best];
            auto usedBy = [&](uint32_t w, uint32_t chart) {
                if (large.large(w)) return large.count(w, chart) > (own == chart ? 1u : 0u);
                for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
                    if (around[i] != f && faceChart[around[i]] == chart) return true;
                }
                return false;
            };
            // Each chart stays a disk: a face left or joined along one edge must carry its own far corner.
            if (ownEdges == 1 && usedBy(corner(f, (ownEdge + 2) % 3), own)) continue;
            if (edges[best] == 1) {
                int e = 0;
                while (true) {
                    const uint32_t o = topo.opposite[3 * std::size_t(f) + e];
                    if (o != kNone && faceChart[o / 3] == other) break;
                    ++e;
                }
                if (usedBy(corner(f, (e + 2) % 3), other)) continue;
            }
            faceChart[f] = other;
            large.moved(f, own, other);
            --size[own];
            ++size[other];
            moved = true;
            // Around a large vertex only the faces across f's edges look again: a hub's whole star would
            // make the passes quadratic.
            for (int k = 0; k < 3; ++k) {
                const uint32_t w = corner(f, k);
                if (large.large(w)) continue;
                for (uint32_t i = start[w]; i < start[w + 1]; ++i)
                    stale[around[i]] = 1;
            }
            for (int e = 0; e < 3; ++e) {
                const uint32_t o = topo.opposite[3 * std::size_t(f) + e];
                if (o != kNone) stale[o / 3] = 1;
            }
        }
    }
    // Notches: where a chart's faces cover most of the turn around a vertex and one other chart the
    // narrow rest, the rest joins, so inlets fill from their closed end.
    std::vector<double> cornerAngle(std::size_t(faceCount) * 3, 0.0);
    for (uint32_t f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t h = 3 * std::size_t(f);
            const double a = topo.edgeLength[h + k], b = topo.edgeLength[h + (k + 2) % 3],
                         c = topo.edgeLength[h + (k + 1) % 3];
            cornerAngle[h + k] = a > 0 && b > 0
                                     ? std::acos(std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0))
                                     : 0.0;
        }
    }
    // A work list in vertex order, then the vertices around each move, within a budget (gaps of equal
    // edges may trade back and forth): the order is fixed, so the result does not depend on threads.
    std::vector<uint32_t> work;
    std::vector<uint8_t> queued(mesh.vertexCount, 0);
    for (uint32_t w = 0; w < mesh.vertexCount; ++w) {
        bool single = true;
        for (uint32_t i = start[w] + 1; i < start[w + 1] && single; ++i)
            single = faceChart[around[i]] == faceChart[around[start[w]]];
        if (!single) {
            work.push_back(w);
            queued[w] = 1;
        }
    }
    const std::size_t budget = 64 * work.size();
    auto cornerOf = [&](uint32_t f, uint32_t w) {
        int k = 0;
        while (corner(f, k) != w)
            ++k;
        return k;
    };
    // Per entry of `around`: the face's corner at the vertex and its angle, looked up once.
    std::vector<uint8_t> aroundCorner(around.size());
    std::vector<double> aroundAngle(around.size());
    for (uint32_t w = 0; w < mesh.vertexCount; ++w) {
        for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
            aroundCorner[i] = uint8_t(cornerOf(around[i], w));
            aroundAngle[i] = cornerAngle[3 * std::size_t(around[i]) + aroundCorner[i]];
        }
    }
    std::vector<uint32_t> gap, seen; // reused from vertex to vertex
    // Gaps traded back and forth bring the passes back to an earlier state, and from there they cycle
    // until the budget is spent. Such a cycle is found (Brent's method: the state at steps 1, 2, 4, ...
    // is kept and each step compared with it, exactly where the hashes agree), and the passes then stop
    // where the budget would have stopped them in the cycle, with the same charts.
    NotchState state(faceChart, work);
    struct Mark {
        std::size_t step = 0;
        uint64_t hash = 0;
        std::size_t last = 0; // the vertices waiting were work[step, last)
        std::vector<uint32_t> faceChart;
    } mark;
    auto markAt = [&](std::size_t step) {
        mark.step = step;
        mark.hash = state.hash(work.size() - step);
        mark.last = work.size();
        mark.faceChart = faceChart;
    };
    markAt(0);
    std::size_t limit = budget, power = 1, since = 0;
    bool cycling = false;
    for (std::size_t next = 0; next < work.size() && next < limit; ++next) {
        if (!cycling && next > 0) {
            const std::size_t waiting = work.size() - next;
            if (state.hash(waiting) == mark.hash && waiting == mark.last - mark.step &&
                faceChart == mark.faceChart &&
                std::equal(work.begin() + std::ptrdiff_t(next), work.end(),
                           work.begin() + std::ptrdiff_t(mark.step))) {
                cycling = true;
                limit = next + (limit - next) % (next - mark.step);
                if (next == limit) break;
            } else if (++since == power) {
                markAt(next);
                power *= 2;
                since = 0;
            }
        }
        const uint32_t w = work[next];
        state.popped(w);
        queued[w] = 0;
        {
            // Too few faces for a notch; around a large vertex the notches are left alone.
            if (start[w + 1] - start[w] < 3 || large.large(w)) continue;
            uint32_t c0 = kNone, c1 = kNone;
            double angle0 = 0, angle1 = 0;
            bool three = false;
            for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
                const uint32_t f = around[i];
                const double angle = aroundAngle[i];
                const uint32_t g = faceChart[f];
                if (c0 == kNone || c0 == g) {
                    c0 = g;
                    angle0 += angle;
                } else if (c1 == kNone || c1 == g) {
                    c1 = g;
                    angle1 += angle;
                } else {
                    three = true;
                }
            }
            if (three || c1 == kNone || c0 == kNone) continue;
            if (angle0 + angle1 < 2 * kPi * 0.99) continue; // a mesh border
            uint32_t keep = c0, give = c1;
            if (angle1 > angle0) std::swap(keep, give);
            if (std::min(angle0, angle1) > kNotchAngle) continue;
            gap.clear();
            bool seam = false;
            for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
                const uint32_t f = around[i];
                if (faceChart[f] != give) continue;
                gap.push_back(f);
                for (int e = 0; e < 3; ++e) {
                    const std::size_t h = 3 * std::size_t(f) + e;
                    const uint32_t o = topo.opposite[h];
                    if (o != kNone && faceChart[o / 3] == keep &&
                        (topo.normalSeam[h] > 0.0f || (topo.seam[h] & kTextureSeam)))
                        seam = true;
                }
            }
            if (seam) continue;
            // Both charts meet at w in one arc each (two boundary edges there).
            int crossings = 0;
            for (uint32_t i = start[w]; i < start[w + 1]; ++i) {
                const uint32_t f = around[i];
                if (faceChart[f] != give) continue;
                const int k = aroundCorner[i];
                for (int e : {k, (k + 2) % 3}) {
                    const uint32_t o = topo.opposite[3 * std::size_t(f) + e];
                    if (o != kNone && faceChart[o / 3] == keep) ++crossings;
                }
            }
            if (crossings != 2) continue;
            // Euler characteristic of each chart after the move, counted around the gap only: both stay 1.
            auto inGap = [&](uint32_t f) { return std::find(gap.begin(), gap.end(), f) != gap.end(); };
            auto usedOutsideGap = [&](uint32_t v, uint32_t chart) {
                if (large.large(v)) {
                    // The gap's faces are all of `give`.
                    uint32_t inside = 0;
                    if (chart == give) {
                        for (uint32_t f : gap)
                            inside += corner(f, 0) == v || corner(f, 1) == v || corner(f, 2) == v;
                    }
                    return large.count(v, chart) > inside;
                }
                for (uint32_t i = start[v]; i < start[v + 1]; ++i) {
                    if (faceChart[around[i]] == chart && !inGap(around[i])) return true;
                }
                return false;
            };
            long twiceKeep = 0, twiceGive = 0; // 2 * change of the characteristic
            seen.clear();
            for (uint32_t f : gap) {
                twiceKeep += 2;
                twiceGive -= 2;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = corner(f, k);
                    if (std::find(seen.begin(), seen.end(), v) == seen.end()) {
                        seen.push_back(v);
                        if (!usedOutsideGap(v, keep)) twiceKeep += 2;
                        if (!usedOutsideGap(v, give)) twiceGive -= 2;
                    }
                    const uint32_t o = topo.opposite[3 * std::size_t(f) + k];
                    const uint32_t g = o == kNone ? kNone : o / 3;
                    if (g != kNone && inGap(g)) {
                        twiceKeep -= 1;
                        twiceGive += 1;
                    } else {
                        if (g == kNone || faceChart[g] != keep) twiceKeep -= 2;
                        if (g == kNone || faceChart[g] != give) twiceGive += 2;
                    }
                }
            }
            if (twiceKeep != 0 || (twiceGive != 0 && size[give] != gap.size())) continue;
            // Moves that lengthen the boundary between charts are refused (within the slack).
            double change = 0.0, removedLen = 0.0;
            for (uint32_t f : gap) {
                for (int k = 0; k < 3; ++k) {
                    const std::size_t h = 3 * std::size_t(f) + k;
                    const uint32_t o = topo.opposite[h];
                    if (o == kNone || inGap(o / 3)) continue;
                    if (faceChart[o / 3] == keep) {
                        change -= topo.edgeLength[h];
                        removedLen += topo.edgeLength[h];
                    } else if (faceChart[o / 3] == give) {
                        change += topo.edgeLength[h];
                    }
                }
            }
            if (!(change < kNotchSlack * removedLen)) continue;
            for (uint32_t f : gap) {
                state.moved(f, give, keep);
                faceChart[f] = keep;
                large.moved(f, give, keep);
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = corner(f, k);
                    if (!queued[v]) {
                        queued[v] = 1;
                        work.push_back(v);
                        state.pushed(v);
                    }
                }
            }
            size[keep] += gap.size();
            size[give] -= gap.size();
        }
    }
    std::vector<std::vector<uint32_t>> out(charts.size());
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (faceChart[f] != kNone) out[faceChart[f]].push_back(f);
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](auto &c) { return c.empty(); }), out.end());
    charts.swap(out);
}

std::vector<std::vector<uint32_t>> growCharts(const InputMesh &mesh, const Topology &topo,
                                              const ChartOptions &options) {
    std::vector<std::vector<uint32_t>> charts = Grower(mesh, topo, options).run();
    smoothBoundaries(mesh, topo, charts);
    return charts;
}

std::vector<std::vector<uint32_t>> splitIntoDisks(const InputMesh &mesh, const Topology &topo,
                                                  const std::vector<uint32_t> &faces, uint32_t maxFaces) {
    // Local numbering by binary search keeps this proportional to the chart, not the mesh.
    std::vector<uint32_t> sorted(faces);
    std::sort(sorted.begin(), sorted.end());
    auto localFace = [&](uint32_t f) -> uint32_t {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), f);
        return it != sorted.end() && *it == f ? uint32_t(it - sorted.begin()) : kNone;
    };
    std::vector<uint32_t> verts;
    for (uint32_t f : sorted) {
        for (int k = 0; k < 3; ++k)
            verts.push_back(topo.weld[mesh.indices[3 * std::size_t(f) + k]]);
    }
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    auto localVertex = [&](uint32_t v) {
        return uint32_t(std::lower_bound(verts.begin(), verts.end(), v) - verts.begin());
    };

    std::vector<uint32_t> pieceOf(sorted.size(), kNone);
    std::vector<uint32_t> vertexStamp(verts.size(), kNone);
    std::vector<std::vector<uint32_t>> pieces;
    for (std::size_t s = 0; s < sorted.size(); ++s) {
        if (pieceOf[s] != kNone) continue;
        const uint32_t id = static_cast<uint32_t>(pieces.size());
        std::vector<uint32_t> piece;
        std::deque<uint32_t> queue;
        auto add = [&](uint32_t local) {
            pieceOf[local] = id;
            const uint32_t f = sorted[local];
            piece.push_back(f);
            for (int k = 0; k < 3; ++k)
                vertexStamp[localVertex(topo.weld[mesh.indices[3 * std::size_t(f) + k]])] = id;
            for (int e = 0; e < 3; ++e) {
                const uint32_t o = topo.opposite[3 * std::size_t(f) + e];
                if (o == kNone) continue;
                const uint32_t g = localFace(o / 3);
                if (g != kNone && pieceOf[g] == kNone) queue.push_back(g);
            }
        };
        add(uint32_t(s));
        while (!queue.empty() && (maxFaces == 0 || piece.size() < maxFaces)) {
            const uint32_t local = queue.front();
            queue.pop_front();
            if (pieceOf[local] != kNone) continue;
            const int join = diskJoin(
                mesh, topo, sorted[local],
                [&](uint32_t g) {
                    const uint32_t l = localFace(g);
                    return l != kNone && pieceOf[l] == id;
                },
                [&](uint32_t v) { return vertexStamp[localVertex(v)] == id; });
            if (join >= 0) add(local);
        }
        std::sort(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace velmora::atlas::internal
