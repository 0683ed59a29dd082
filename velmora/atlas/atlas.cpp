// The atlas object: input checks, the order of the phases and the output meshes.
#include "atlas/atlas.h"
#include "atlas/internal.h"
#include "atlas/pool.h"

#include <algorithm>
#include <cstring>

namespace velmora::atlas {

using internal::FlatChart;
using internal::InputMesh;
using internal::Topology;

const char *addMeshErrorText(AddMeshError error) {
    switch (error) {
    case AddMeshError::Success:
        return "Success";
    case AddMeshError::Error:
        return "Unspecified error";
    case AddMeshError::IndexOutOfRange:
        return "Index out of range";
    case AddMeshError::InvalidFaceVertexCount:
        return "Invalid face vertex count";
    case AddMeshError::InvalidIndexCount:
        return "Invalid index count";
    }
    return "Unspecified error";
}

const char *progressCategoryText(ProgressCategory category) {
    switch (category) {
    case ProgressCategory::AddMesh:
        return "Adding mesh";
    case ProgressCategory::ComputeCharts:
        return "Computing charts";
    case ProgressCategory::PackCharts:
        return "Packing charts";
    case ProgressCategory::BuildOutputMeshes:
        return "Building output meshes";
    }
    return "";
}

namespace internal {

bool Progress::report(ProgressCategory category, int percent) {
    if (cancelled()) return false;
    percent = std::clamp(percent, 0, 100);
    if (category == lastCategory_ && percent == last_) return true;
    lastCategory_ = category;
    last_ = percent;
    if (verbose() && !quiet_ && category != ProgressCategory::AddMesh && (percent == 0 || percent == 100)) {
        print("   %s: %d%%\n", progressCategoryText(category), percent);
    }
    if (fn_ && !fn_(category, percent, user_)) {
        cancelled_.store(true);
        return false;
    }
    return true;
}

} // namespace internal

struct Atlas::Impl {
    ProgressFunc progressFn = nullptr;
    void *progressUser = nullptr;
    std::atomic<bool> cancelled{false};
    bool chartsComputed = false;
    std::vector<InputMesh> meshes;
    std::vector<Topology> topologies;
    std::vector<std::vector<FlatChart>> charts; // per mesh, in chart order
    Output output;
    // Threads for the phases from charting to the image; made once and let go when the atlas is packed.
    std::unique_ptr<internal::WorkPool> pool;

    internal::WorkPool &workers() {
        if (!pool) pool = std::make_unique<internal::WorkPool>();
        return *pool;
    }

    internal::Progress progress() { return internal::Progress(progressFn, progressUser, cancelled); }
    void clearOutput() {
        output.width = output.height = output.atlasCount = output.chartCount = 0;
        output.texelsPerUnit = output.utilization = 0.0f;
        output.image.clear();
        output.meshes.clear();
    }
};

Atlas::Atlas() : impl_(std::make_unique<Impl>()) {}
Atlas::~Atlas() = default;

void Atlas::setProgressCallback(ProgressFunc callback, void *userData) {
    impl_->progressFn = callback;
    impl_->progressUser = userData;
}

uint32_t Atlas::meshCount() const {
    return static_cast<uint32_t>(impl_->meshes.size());
}
bool Atlas::cancelled() const {
    return impl_->cancelled.load();
}
const Output &Atlas::output() const {
    return impl_->output;
}
Output &Atlas::output() {
    return impl_->output;
}

namespace {

const float *floatsAt(const void *base, uint32_t stride, uint32_t i) {
    return reinterpret_cast<const float *>(static_cast<const unsigned char *>(base) +
                                           std::size_t(stride) * i);
}

// The attribute of each vertex kept (`kept` empty: of all vertexCount).
void copyAttribute(const void *data, uint32_t stride, uint32_t vertexCount, const std::vector<uint32_t> &kept,
                   int components, std::vector<float> &out) {
    const uint32_t n = kept.empty() ? vertexCount : uint32_t(kept.size());
    out.resize(std::size_t(n) * components);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(&out[std::size_t(i) * components], floatsAt(data, stride, kept.empty() ? i : kept[i]),
                    sizeof(float) * components);
    }
}

} // namespace

AddMeshError Atlas::addMesh(const MeshDecl &decl, uint32_t meshCountHint) {
    Impl &d = *impl_;
    if (d.chartsComputed) return AddMeshError::Error;
    if (decl.indexCount % 3 != 0) return AddMeshError::InvalidIndexCount;
    if (decl.vertexCount > 0 && (!decl.vertexPositionData || decl.vertexPositionStride < 3 * sizeof(float))) {
        return AddMeshError::Error;
    }
    if (decl.indexCount > 0 && !decl.indexData) return AddMeshError::Error;
    if (decl.vertexNormalData && decl.vertexNormalStride < 3 * sizeof(float)) return AddMeshError::Error;
    if (decl.vertexUvData && decl.vertexUvStride < 2 * sizeof(float)) return AddMeshError::Error;

    InputMesh mesh;
    mesh.vertexCount = decl.vertexCount;
    mesh.epsilon = decl.epsilon;
    mesh.indices.resize(decl.indexCount);
    for (uint32_t i = 0; i < decl.indexCount; ++i) {
        int64_t index = decl.indexFormat == IndexFormat::UInt16
                            ? static_cast<const uint16_t *>(decl.indexData)[i]
                            : static_cast<const uint32_t *>(decl.indexData)[i];
        index += decl.indexOffset;
        if (index < 0 || index >= int64_t(decl.vertexCount)) return AddMeshError::IndexOutOfRange;
        mesh.indices[i] = static_cast<uint32_t>(index);
    }
    // A mesh that uses few of many declared vertices (one object of a model whose objects share one vertex
    // list) keeps only those, in their order: the work per mesh then follows its faces.
    if (mesh.indices.size() < decl.vertexCount) {
        std::vector<uint32_t> used(mesh.indices);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (uint32_t &index : mesh.indices)
            index = uint32_t(std::lower_bound(used.begin(), used.end(), index) - used.begin());
        mesh.vertexCount = uint32_t(used.size());
        mesh.declared = std::move(used);
    }
    const uint32_t faceCount = decl.indexCount / 3;
    mesh.ignored.assign(faceCount, 0);
    if (decl.faceIgnoreData) {
        for (uint32_t f = 0; f < faceCount; ++f)
            mesh.ignored[f] = decl.faceIgnoreData[f] ? 1 : 0;
    }
    copyAttribute(decl.vertexPositionData, decl.vertexPositionStride, decl.vertexCount, mesh.declared, 3,
                  mesh.positions);
    if (decl.vertexNormalData) {
        copyAttribute(decl.vertexNormalData, decl.vertexNormalStride, decl.vertexCount, mesh.declared, 3,
                      mesh.normals);
    }
    if (decl.vertexUvData) {
        copyAttribute(decl.vertexUvData, decl.vertexUvStride, decl.vertexCount, mesh.declared, 2, mesh.uvs);
    }

    if (meshCountHint > d.meshes.capacity()) d.meshes.reserve(meshCountHint);
    d.meshes.push_back(std::move(mesh));
    internal::Progress progress = d.progress();
    progress.report(ProgressCategory::AddMesh, 100);
    return AddMeshError::Success;
}

bool Atlas::computeCharts(const ChartOptions &options) {
    Impl &d = *impl_;
    internal::Progress progress = d.progress();
    if (d.cancelled) return false;
    if (internal::verbose()) internal::print("Computing charts\n");
    d.clearOutput();
    d.topologies.clear();
    d.charts.clear();
    d.topologies.resize(d.meshes.size());
    d.charts.resize(d.meshes.size());
    if (!progress.report(ProgressCategory::ComputeCharts, 0)) return false;
    internal::WorkPool &pool = d.workers();
    for (std::size_t m = 0; m < d.meshes.size(); ++m) {
        const InputMesh &mesh = d.meshes[m];
        d.topologies[m] = internal::buildTopology(mesh, &pool);
        const Topology &topo = d.topologies[m];
        std::vector<std::vector<uint32_t>> faceSets = internal::growCharts(mesh, topo, options);
        if (!progress.report(ProgressCategory::ComputeCharts, int((m * 100 + 40) / d.meshes.size())))
            return false;
        std::vector<std::vector<FlatChart>> pieces(faceSets.size());
        std::atomic<bool> &cancelled = d.cancelled;
        const std::vector<uint32_t> order =
            internal::largestFirst(faceSets.size(), [&](uint32_t c) { return faceSets[c].size(); });
        pool.run(faceSets.size(), [&](std::size_t n) {
            const uint32_t c = order[n];
            if (cancelled.load(std::memory_order_relaxed)) return;
            internal::flattenChart(mesh, topo, std::move(faceSets[c]), pieces[c]);
        });
        if (d.cancelled) return false;
        for (auto &list : pieces) {
            for (auto &chart : list)
                d.charts[m].push_back(std::move(chart));
        }
        if (!progress.report(ProgressCategory::ComputeCharts, int((m + 1) * 100 / d.meshes.size())))
            return false;
    }
    if (!progress.report(ProgressCategory::ComputeCharts, 100)) return false;
    d.chartsComputed = true;
    if (internal::verbose()) {
        std::size_t total = 0;
        for (auto &list : d.charts)
            total += list.size();
        internal::print("   %zu charts\n", total);
    }
    return true;
}

bool Atlas::packCharts(const PackOptions &options) {
    Impl &d = *impl_;
    if (d.cancelled) return false;
    if (!d.chartsComputed && !computeCharts()) return false;
    const bool packed = packAndBuild(options);
    d.pool.reset();
    if (packed) return true;
    d.clearOutput();
    return false;
}

bool Atlas::packAndBuild(const PackOptions &options) {
    Impl &d = *impl_;
    internal::Progress progress = d.progress();
    if (internal::verbose()) internal::print("Packing charts\n");
    d.clearOutput();

    std::vector<FlatChart *> all;
    for (auto &list : d.charts) {
        for (auto &chart : list)
            all.push_back(&chart);
    }
    internal::PackResult pack;
    if (!progress.report(ProgressCategory::PackCharts, 0)) return false;
    if (!internal::packCharts(all, options, progress, pack, d.workers())) return false;
    if (!progress.report(ProgressCategory::PackCharts, 100)) return false;

    Output &out = d.output;
    out.width = pack.width;
    out.height = pack.height;
    out.texelsPerUnit = pack.texelsPerUnit;
    out.chartCount = static_cast<uint32_t>(all.size());
    out.atlasCount = all.empty() ? 0 : 1;
    if (options.createImage) internal::buildImage(pack, out.image, d.workers());
    const uint64_t texels = uint64_t(out.width) * out.height;
    out.utilization = texels ? float(double(pack.covered) / double(texels)) : 0.0f;

    // Output meshes: per chart one vertex per input vertex it uses; faces outside charts get their own
    // vertices at 0,0 so every face keeps its place.
    if (!progress.report(ProgressCategory::BuildOutputMeshes, 0)) return false;
    out.meshes.resize(d.meshes.size());
    uint32_t chartBase = 0;
    for (std::size_t m = 0; m < d.meshes.size(); ++m) {
        const InputMesh &mesh = d.meshes[m];
        Mesh &om = out.meshes[m];
        const uint32_t faceCount = mesh.faceCount();
        om.indexArray.assign(std::size_t(faceCount) * 3, 0);
        std::vector<uint8_t> placed(faceCount, 0);
        std::vector<uint32_t> stamp(mesh.vertexCount, internal::kNone);
        std::vector<uint32_t> local(mesh.vertexCount, 0);
        // Corner k of face f gets the output vertex of its input vertex in group `tag` (a chart, or none).
        auto useVertex = [&](uint32_t f, int k, uint32_t tag, Vertex ov) {
            const uint32_t v = mesh.indices[3 * std::size_t(f) + k];
            if (stamp[v] != tag) {
                stamp[v] = tag;
                local[v] = static_cast<uint32_t>(om.vertexArray.size());
                ov.xref = mesh.declared.empty() ? v : mesh.declared[v];
                om.vertexArray.push_back(ov);
            }
            om.indexArray[3 * std::size_t(f) + k] = local[v];
        };
        const auto &charts = d.charts[m];
        om.chartArray.resize(charts.size());
        for (std::size_t c = 0; c < charts.size(); ++c) {
            const FlatChart &chart = charts[c];
            const uint32_t chartIndex = chartBase + uint32_t(c);
            Chart &oc = om.chartArray[c];
            oc.faceArray.clear();
            oc.atlasIndex = 0;
            oc.type = chart.type;
            oc.material = 0;
            for (std::size_t i = 0; i < chart.faces.size(); ++i) {
                const uint32_t f = chart.faces[i];
                // Positive in double but flat once written as float: such a sliver joins the degenerate
                // faces.
                float corner[3][2];
                for (int k = 0; k < 3; ++k) {
                    corner[k][0] = static_cast<float>(chart.texel[2 * chart.corners[3 * i + k]]);
                    corner[k][1] = static_cast<float>(chart.texel[2 * chart.corners[3 * i + k] + 1]);
                }
                const double area =
                    (double(corner[1][0]) - corner[0][0]) * (double(corner[2][1]) - corner[0][1]) -
                    (double(corner[1][1]) - corner[0][1]) * (double(corner[2][0]) - corner[0][0]);
                if (!(area > 0)) continue;
                oc.faceArray.push_back(f);
                placed[f] = 1;
                for (int k = 0; k < 3; ++k) {
                    Vertex ov;
                    ov.atlasIndex = 0;
                    ov.chartIndex = static_cast<int32_t>(chartIndex);
                    ov.uv[0] = corner[k][0];
                    ov.uv[1] = corner[k][1];
                    useVertex(f, k, chartIndex, ov);
                }
            }
        }
        chartBase += static_cast<uint32_t>(charts.size());
        // Faces in no chart: one vertex per input vertex, uv 0,0.
        const uint32_t outside = internal::kNone - 1;
        for (uint32_t f = 0; f < faceCount; ++f) {
            if (placed[f]) continue;
            for (int k = 0; k < 3; ++k)
                useVertex(f, k, outside, Vertex{});
        }
        if (!progress.report(ProgressCategory::BuildOutputMeshes, int((m + 1) * 100 / d.meshes.size())))
            return false;
    }
    return progress.report(ProgressCategory::BuildOutputMeshes, 100);
}

} // namespace velmora::atlas
