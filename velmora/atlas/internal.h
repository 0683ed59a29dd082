// Internal phases of the atlas; each is a function with its inputs and outputs in the open.
#pragma once

#include "atlas/atlas.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace velmora::atlas::internal {

constexpr uint32_t kNone = 0xFFFFFFFFu;
/// Stars of more faces than this (around one welded vertex) are looked at near the face in question only.
constexpr uint32_t kStarNear = 256;
/// A face is degenerate when twice its area is at most this times its longest edge squared.
constexpr double kDegenerateRatio = 1e-6;

bool verbose();
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// Progress of one phase; cancel() is sticky for the atlas.
class Progress {
public:
    Progress(ProgressFunc fn, void *user, std::atomic<bool> &cancelled)
        : fn_(fn), user_(user), cancelled_(cancelled) {}
    /// Reports percent of the current category (only changes are reported). Returns false once cancelled.
    bool report(ProgressCategory category, int percent);
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    /// A reporter for another thread of the same phase: it neither calls back nor prints, but stops on a
    /// cancel.
    Progress silent() const {
        Progress p(nullptr, nullptr, cancelled_);
        p.quiet_ = true;
        return p;
    }
    /// Prints nothing (a reporter made by silent()).
    bool quiet() const { return quiet_; }

private:
    ProgressFunc fn_;
    void *user_;
    std::atomic<bool> &cancelled_;
    int last_ = -1;
    ProgressCategory lastCategory_ = ProgressCategory::AddMesh;
    bool quiet_ = false;
};

/// A mesh as added: indices already offset and checked.
struct InputMesh {
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals;   // 3 per vertex, or empty
    std::vector<float> uvs;       // 2 per vertex, or empty
    uint32_t vertexCount = 0;
    std::vector<uint32_t> declared; // per vertex its number as declared, when only some were kept; or empty
    std::vector<uint32_t> indices;  // 3 per face
    std::vector<uint8_t> ignored;   // 1 per face
    float epsilon = 0.0f;
    uint32_t faceCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};

using Vec3 = std::array<double, 3>;

/// Adjacency over welded positions. Half-edge h = 3 * face + k runs from corner k to corner (k+1)%3.
struct Topology {
    std::vector<uint32_t> weld;      // input vertex -> welded vertex (smallest input vertex at that place)
    std::vector<uint8_t> active;     // face takes part in charting (not ignored, not degenerate)
    std::vector<uint32_t> opposite;  // half-edge -> opposite half-edge of a neighbouring face, or kNone
    std::vector<uint8_t> seam;       // half-edge: bit 1 texture seam
    std::vector<float> normalSeam;   // half-edge: 0 (normals continuous) .. 1 (a true shading crease)
    std::vector<double> edgeLength;  // half-edge length
    std::vector<Vec3> faceNormal;    // unit normal (zero for inactive faces)
    std::vector<Vec3> surfaceNormal; // unit normal of the surface around the face: the area-weighted mean
                                     // over the faces that share a corner with it (zero for inactive faces)
    std::vector<double> faceArea;
};
constexpr uint8_t kTextureSeam = 2;

/// Input vertex -> welded vertex: positions within the mesh's epsilon of each other on every axis, also
/// through chains of such pairs, weld to the smallest vertex among them. Non-finite positions stay alone.
std::vector<uint32_t> weldPositions(const InputMesh &mesh);

class WorkPool;
/// pool: where the per-face work runs (none: on this thread); the result is the same either way.
Topology buildTopology(const InputMesh &mesh, WorkPool *pool = nullptr);

/// Charts as face lists (ascending face numbers), in chart order. Every face is a topological disk.
std::vector<std::vector<uint32_t>> growCharts(const InputMesh &mesh, const Topology &topo,
                                              const ChartOptions &options);

/// Splits a face set into connected disk pieces of at most maxFaces faces each (maxFaces 0: no cap).
std::vector<std::vector<uint32_t>> splitIntoDisks(const InputMesh &mesh, const Topology &topo,
                                                  const std::vector<uint32_t> &faces, uint32_t maxFaces);

/// A flattened chart. Chart vertices are welded vertices.
struct FlatChart {
    std::vector<uint32_t> faces;   // ascending
    std::vector<uint32_t> verts;   // welded vertex per chart vertex
    std::vector<uint32_t> corners; // 3 per face, chart vertex numbers
    std::vector<double> uv;        // 2 per chart vertex, surface units
    std::vector<double> texel;     // 2 per chart vertex: the place in the atlas, after packing
    ChartType type = ChartType::Invalid;
    double area3d = 0.0;
};

/// Flattens one chart; splits it when no map without flips and overlaps is found. Results are appended.
void flattenChart(const InputMesh &mesh, const Topology &topo, std::vector<uint32_t> faces,
                  std::vector<FlatChart> &out);

/// True when every triangle has positive area and no two triangles overlap.
bool chartIsValid(const FlatChart &chart);

/// Packing result: uv of every chart in texel coordinates, the atlas size and each chart's texels.
struct ChartRaster {
    uint32_t x = 0, y = 0, width = 0, height = 0; // place and size in the atlas
    std::vector<uint8_t> mask; // width * height: 0 free, 1 chart, 2 bilinear ring, 3 padding
};
struct PackResult {
    uint32_t width = 0, height = 0;
    uint64_t covered = 0; // texels that belong to a chart
    float texelsPerUnit = 0.0f;
    std::vector<ChartRaster> rasters; // one per chart
};

/// Packs the charts (in their order) and rewrites their uv into texel coordinates. Returns false when
/// cancelled.
bool packCharts(std::vector<FlatChart *> &charts, const PackOptions &options, Progress &progress,
                PackResult &result, WorkPool &pool);

/// Atlas image from the placed rasters.
void buildImage(const PackResult &pack, Array<uint32_t> &image, WorkPool &pool);

} // namespace velmora::atlas::internal
