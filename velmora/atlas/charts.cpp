// Charts: region growing on normal deviation, keeping every chart a topological disk.
#include "atlas/internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <queue>

namespace velmora::atlas::internal {
namespace {

// Flatter charts flatten with less stretch and pack tighter than big curved ones; 30 degrees from the
// chart normal measured best on organic and scanned meshes. The limit applies to surface normals (face
// normals averaged over their neighbours), so the noise of scans does not stop a chart; the flattening
// then cuts any chart whose stretch exceeds its bound.
constexpr double kMaxDeviationCos = 0.86602540378443865;  // cos 30 degrees
constexpr double kPi = 3.14159265358979323846;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether adding face f keeps the chart a disk. inChart(face) tells chart membership of a neighbour,
// hasVertex(welded) whether the chart already uses a vertex. Returns the mask of joining edges, or -1.
template <class InChart, class HasVertex>
int diskJoin(const InputMesh& mesh, const Topology& topo, uint32_t f, InChart inChart, HasVertex hasVertex) {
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
  bool operator<(const Candidate& o) const {  // min-heap on cost, then face number
    if (cost != o.cost) return cost > o.cost;
    return face > o.face;
  }
};

class Grower {
public:
  Grower(const InputMesh& mesh, const Topology& topo, const ChartOptions& options)
      : mesh_(mesh), topo_(topo), options_(options), faceChart_(mesh.faceCount(), kNone),
        vertexStamp_(mesh.vertexCount, kNone) {}

  std::vector<std::vector<uint32_t>> run() {
    std::vector<std::vector<uint32_t>> charts;
    for (uint32_t seed : seedOrder()) {
      if (faceChart_[seed] != kNone) continue;
      charts.push_back(grow(seed, static_cast<uint32_t>(charts.size())));
    }
    for (auto& chart : charts) std::sort(chart.begin(), chart.end());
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
        bend = std::max(bend, o == kNone ? 1.0 : 1.0 - dot(topo_.faceNormal[f], topo_.faceNormal[o / 3]));
      }
      order.emplace_back(bend, f);
    }
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> faces;
    faces.reserve(order.size());
    for (auto& p : order) faces.push_back(p.second);
    return faces;
  }

  double cost(uint32_t f, uint32_t id) const {
    const Vec3& n = topo_.surfaceNormal[f];
    const double len = std::sqrt(dot(normalSum_, normalSum_));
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
    if (options_.maxBoundaryLength > 0 && boundary > options_.maxBoundaryLength) return HUGE_VAL;
    const double straightness = std::min(0.0, (perimeter - 2.0 * shared) / perimeter);
    const double roundness = boundary > 0 ? std::max(0.0, 1.0 - 4.0 * kPi * area / (boundary * boundary)) : 0.0;
    return options_.normalDeviationWeight * (1.0 - cosine) + options_.straightnessWeight * straightness +
           options_.normalSeamWeight * (normalSeam / shared) + options_.textureSeamWeight * (textureSeam / shared) +
           options_.roundnessWeight * roundness;
  }

  void add(uint32_t f, uint32_t id, std::vector<uint32_t>& chart) {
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
    const Vec3& n = topo_.surfaceNormal[f];
    for (int c = 0; c < 3; ++c) normalSum_[c] += n[c] * topo_.faceArea[f];
  }

  bool joinable(uint32_t f, uint32_t id) const {
    return diskJoin(
               mesh_, topo_, f, [&](uint32_t g) { return faceChart_[g] == id; },
               [&](uint32_t v) { return vertexStamp_[v] == id; }) >= 0;
  }

  void pushNeighbours(uint32_t f, uint32_t id, std::priority_queue<Candidate>& heap) const {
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
        heap.push({now, top.face});  // grown worse since it was queued: take its turn again
        continue;
      }
      if (!joinable(top.face, id)) continue;  // queued again when another neighbour joins
      add(top.face, id, chart);
      pushNeighbours(top.face, id, heap);
    }
    return chart;
  }

  const InputMesh& mesh_;
  const Topology& topo_;
  const ChartOptions& options_;
  std::vector<uint32_t> faceChart_;
  std::vector<uint32_t> vertexStamp_;
  double area_ = 0.0, boundary_ = 0.0;
  Vec3 normalSum_{0, 0, 0};
};

}  // namespace

// Merging after growth. Growing one chart at a time leaves small charts in the gaps between big ones,
// most of all on noisy scans; every chart boundary costs texels (the bilinear ring) and a seam. A chart
// joins a neighbour, smallest first, when the union stays a disk, keeps within the deviation limit and
// the boundary between them is no seam; the flattening then splits what would stretch.
class Merger {
public:
  Merger(const InputMesh& mesh, const Topology& topo, const ChartOptions& options,
         std::vector<std::vector<uint32_t>>& charts)
      : mesh_(mesh), topo_(topo), options_(options), charts_(charts), faceChart_(mesh.faceCount(), kNone) {
    for (uint32_t c = 0; c < charts_.size(); ++c) {
      for (uint32_t f : charts_[c]) faceChart_[f] = c;
    }
    // Faces around each welded vertex.
    start_.assign(std::size_t(mesh.vertexCount) + 1, 0);
    for (uint32_t f = 0; f < mesh.faceCount(); ++f) {
      if (faceChart_[f] == kNone) continue;
      for (int k = 0; k < 3; ++k) ++start_[corner(f, k) + 1];
    }
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) start_[v + 1] += start_[v];
    around_.resize(start_.back());
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (uint32_t f = 0; f < mesh.faceCount(); ++f) {
      if (faceChart_[f] == kNone) continue;
      for (int k = 0; k < 3; ++k) around_[fill[corner(f, k)]++] = f;
    }
    info_.resize(charts_.size());
    for (uint32_t c = 0; c < charts_.size(); ++c) {
      Info& in = info_[c];
      for (uint32_t f : charts_[c]) {
        in.area += topo_.faceArea[f];
        for (int k = 0; k < 3; ++k) in.normalSum[k] += topo_.surfaceNormal[f][k] * topo_.faceArea[f];
      }
      const Vec3 axis = unit(in.normalSum);
      for (uint32_t f : charts_[c]) in.cone = std::max(in.cone, angle(axis, topo_.surfaceNormal[f]));
    }
  }

  void run(double maxDeviation) {
    std::vector<uint32_t> order(charts_.size());
    for (uint32_t c = 0; c < order.size(); ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return info_[a].area < info_[b].area; });
    for (uint32_t c : order) {
      if (charts_[c].empty()) continue;
      // Neighbours by shared boundary length, with the seam weight of that boundary.
      std::vector<std::pair<uint32_t, std::array<double, 3>>> shared;  // chart, {length, normal, texture}
      for (uint32_t f : charts_[c]) {
        for (int e = 0; e < 3; ++e) {
          const std::size_t h = 3 * std::size_t(f) + e;
          const uint32_t o = topo_.opposite[h];
          if (o == kNone) continue;
          const uint32_t n = faceChart_[o / 3];
          if (n == kNone || n == c) continue;
          auto it = std::find_if(shared.begin(), shared.end(), [n](auto& p) { return p.first == n; });
          if (it == shared.end()) it = shared.insert(shared.end(), {n, {0.0, 0.0, 0.0}});
          const double l = topo_.edgeLength[h];
          it->second[0] += l;
          it->second[1] += l * topo_.normalSeam[h];
          if (topo_.seam[h] & kTextureSeam) it->second[2] += l;
        }
      }
      std::stable_sort(shared.begin(), shared.end(), [](auto& a, auto& b) {
        return a.second[0] != b.second[0] ? a.second[0] > b.second[0] : a.first < b.first;
      });
      for (auto& [n, len] : shared) {
        const double seam = (options_.normalSeamWeight * len[1] + options_.textureSeamWeight * len[2]) / len[0];
        if (!(seam < 0.5 * options_.maxCost)) continue;
        if (options_.maxChartArea > 0 && info_[c].area + info_[n].area > options_.maxChartArea) continue;
        Info merged = info_[n];
        for (int k = 0; k < 3; ++k) merged.normalSum[k] += info_[c].normalSum[k];
        merged.area += info_[c].area;
        const Vec3 axis = unit(merged.normalSum);
        merged.cone = std::max(angle(axis, unit(info_[n].normalSum)) + info_[n].cone,
                               angle(axis, unit(info_[c].normalSum)) + info_[c].cone);
        if (merged.cone > maxDeviation) continue;
        const bool small = charts_[c].size() <= charts_[n].size();
        if (!unionIsDisk(small ? c : n, small ? n : c)) continue;
        // Into the bigger chart; the smaller one is left empty.
        const uint32_t into = small ? n : c, from = small ? c : n;
        for (uint32_t f : charts_[from]) faceChart_[f] = into;
        charts_[into].insert(charts_[into].end(), charts_[from].begin(), charts_[from].end());
        charts_[from].clear();
        info_[into] = merged;
        break;
      }
    }
    charts_.erase(std::remove_if(charts_.begin(), charts_.end(), [](auto& c) { return c.empty(); }), charts_.end());
    for (auto& chart : charts_) std::sort(chart.begin(), chart.end());
  }

private:
  struct Info {
    double area = 0.0;
    Vec3 normalSum{0, 0, 0};
    double cone = 0.0;  // largest angle of a surface normal from the chart axis
  };

  static Vec3 unit(const Vec3& v) {
    const double l = std::sqrt(dot(v, v));
    return l > 0 ? Vec3{v[0] / l, v[1] / l, v[2] / l} : Vec3{0, 0, 1};
  }
  static double angle(const Vec3& a, const Vec3& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }
  uint32_t corner(uint32_t f, int k) const { return topo_.weld[mesh_.indices[3 * std::size_t(f) + k]]; }

  // Two disks make a disk when they meet along one path of edges and touch nowhere else.
  bool unionIsDisk(uint32_t small, uint32_t big) const {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<uint32_t> contact;
    for (uint32_t f : charts_[small]) {
      for (int e = 0; e < 3; ++e) {
        const uint32_t o = topo_.opposite[3 * std::size_t(f) + e];
        if (o != kNone && faceChart_[o / 3] == big) edges.emplace_back(corner(f, e), corner(f, (e + 1) % 3));
        const uint32_t v = corner(f, e);
        for (uint32_t i = start_[v]; i < start_[v + 1]; ++i) {
          if (faceChart_[around_[i]] == big) {
            contact.push_back(v);
            break;
          }
        }
      }
    }
    if (edges.empty()) return false;
    std::sort(contact.begin(), contact.end());
    contact.erase(std::unique(contact.begin(), contact.end()), contact.end());
    if (contact.size() != edges.size() + 1) return false;
    // Walk the path from an end: every contact vertex must be on it.
    std::vector<std::array<uint32_t, 2>> link(contact.size(), {kNone, kNone});
    auto at = [&](uint32_t v) { return std::size_t(std::lower_bound(contact.begin(), contact.end(), v) - contact.begin()); };
    for (auto& [a, b] : edges) {
      for (auto [x, y] : {std::make_pair(a, b), std::make_pair(b, a)}) {
        auto& l = link[at(x)];
        if (l[0] == kNone) l[0] = uint32_t(at(y));
        else if (l[1] == kNone) l[1] = uint32_t(at(y));
        else return false;
      }
    }
    std::size_t end = contact.size();
    for (std::size_t i = 0; i < contact.size(); ++i) {
      if (link[i][0] == kNone) return false;
      if (link[i][1] == kNone && end == contact.size()) end = i;
    }
    if (end == contact.size()) return false;  // a closed loop: the union would have a hole
    std::size_t prev = kNone, cur = end, visited = 1;
    while (true) {
      const std::size_t next = link[cur][0] != prev ? link[cur][0] : link[cur][1];
      if (next == kNone || next == prev) break;
      prev = cur;
      cur = next;
      if (++visited > contact.size()) return false;
    }
    return visited == contact.size();
  }

  const InputMesh& mesh_;
  const Topology& topo_;
  const ChartOptions& options_;
  std::vector<std::vector<uint32_t>>& charts_;
  std::vector<uint32_t> faceChart_;
  std::vector<uint32_t> start_, around_;
  std::vector<Info> info_;
};

std::vector<std::vector<uint32_t>> growCharts(const InputMesh& mesh, const Topology& topo,
                                              const ChartOptions& options) {
  std::vector<std::vector<uint32_t>> charts = Grower(mesh, topo, options).run();
  Merger(mesh, topo, options, charts).run(std::acos(kMaxDeviationCos));
  return charts;
}

std::vector<std::vector<uint32_t>> splitIntoDisks(const InputMesh& mesh, const Topology& topo,
                                                  const std::vector<uint32_t>& faces, uint32_t maxFaces) {
  // Local numbering by binary search keeps this proportional to the chart, not the mesh.
  std::vector<uint32_t> sorted(faces);
  std::sort(sorted.begin(), sorted.end());
  auto localFace = [&](uint32_t f) -> uint32_t {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), f);
    return it != sorted.end() && *it == f ? uint32_t(it - sorted.begin()) : kNone;
  };
  std::vector<uint32_t> verts;
  for (uint32_t f : sorted) {
    for (int k = 0; k < 3; ++k) verts.push_back(topo.weld[mesh.indices[3 * std::size_t(f) + k]]);
  }
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  auto localVertex = [&](uint32_t v) { return uint32_t(std::lower_bound(verts.begin(), verts.end(), v) - verts.begin()); };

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
      for (int k = 0; k < 3; ++k) vertexStamp[localVertex(topo.weld[mesh.indices[3 * std::size_t(f) + k]])] = id;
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

}  // namespace velmora::atlas::internal
