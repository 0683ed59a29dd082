// The atlas worker: the current model into our atlas library, chart colours, status and output.
#include "engine/uv/uv_atlas.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <string>
#include <thread>

#include "atlas/atlas.h"
#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine/support/msvc_rand.h"
#include "engine/support/text_numbers.h"

namespace velmora::engine {
namespace {

// All size limits start at 0. The worker turns a resolution of 0 into 8192 before packing. The
// state's initial options use createImage false; resetAtlasPackOptions sets it to true.
atlas::PackOptions defaultPackOptions(bool createImage) {
    atlas::PackOptions o;
    o.maxChartSize = 0;
    o.padding = 0;
    o.texelsPerUnit = 0;
    o.resolution = 0;
    o.bilinear = true;
    o.blockAlign = false;
    o.bruteForce = false;
    o.createImage = createImage;
    o.rotateChartsToAxis = true;
    o.rotateCharts = true;
    return o;
}

// One process-wide state. status, cancel and percent are shared with the worker under the mutex.
// The atlas, the output arrays and the timing are written by the worker without the lock, and the
// setters below join the worker before touching them.
struct AtlasState {
    std::unique_ptr<atlas::Atlas> atlas; // owned by the worker while Generating
    std::thread worker;
    std::mutex mutex;
    AtlasStatus status = AtlasStatus::None; // under mutex
    bool cancel = false;                    // under mutex
    int percent = 0;                        // under mutex: how far the running generation is, 0..100
    atlas::ChartOptions chartOptions;
    atlas::PackOptions packOptions = defaultPackOptions(false);
    std::vector<float> chartColors;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    double seconds = 0;

    // Joins at static destruction, because destroying a joinable std::thread calls std::terminate.
    ~AtlasState() {
        if (worker.joinable()) worker.join();
    }
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
AtlasState &state() {
    static AtlasState s;
    return s;
}

void setStatus(AtlasStatus status) {
    std::lock_guard lock(state().mutex);
    state().status = status;
}

// Waits for a worker; a result that nobody finalised is dropped.
void settleWorker() {
    // Generated means the worker finished but finalizeAtlas was not called. Only the status drops
    // back to None; the atlas and its output arrays are left in place.
    AtlasState &s = state();
    if (s.worker.joinable()) s.worker.join();
    std::lock_guard lock(s.mutex);
    if (s.status == AtlasStatus::Generated) s.status = AtlasStatus::None;
}

// True (and the state reset) when a stop was asked for.
bool stoppedOnCancel() {
    // The flag is cleared so the next generation is not stopped by it. The atlas is dropped after
    // unlocking.
    AtlasState &s = state();
    std::unique_lock lock(s.mutex);
    if (!s.cancel) return false;
    s.cancel = false;
    s.status = AtlasStatus::None;
    lock.unlock();
    s.atlas.reset();
    return true;
}

// Share of the whole generation at which each phase starts (charting and packing take most).
int overallPercent(atlas::ProgressCategory category, int percent) {
    // start has one more entry than there are phases, so start[phase + 1] ends each phase. For
    // example, category 1 at 40% gives 5 + 45 * 40 / 100 = 23, and category 2 at 50% gives 72.
    static constexpr int start[] = {0, 5, 50, 95, 100};
    const auto phase = static_cast<std::size_t>(category);
    const int clamped = std::clamp(percent, 0, 100);
    return start[phase] + (start[phase + 1] - start[phase]) * clamped / 100;
}

// Taking the max keeps the shown percent from moving backwards. Returning false asks the library
// to stop once a cancel is pending. The user pointer is unused.
bool atlasProgressCallback(atlas::ProgressCategory category, int percent, void *) {
    std::lock_guard lock(state().mutex);
    state().percent = std::max(state().percent, overallPercent(category, percent));
    return !state().cancel;
}

bool isIgnoredMaterial(const objzModel &model, int32_t materialIndex) {
    // A material index outside the list counts as not ignored.
    if (materialIndex < 0 || static_cast<std::size_t>(materialIndex) >= model.materials.size()) return false;
    const ObjzMaterial &m = model.materials[static_cast<std::size_t>(materialIndex)];
    return m.emission[0] > 0 || m.emission[1] > 0 || m.emission[2] > 0 || m.opacity < 1;
}

// Hands one model object to the atlas; false (error text set) when it is refused.
bool addObject(atlas::Atlas &target, const objzModel &model, const ObjzObject &object) {
    // Marks every face of the object whose mesh uses an ignored material. A mesh's first face is
    // its index offset within the object divided by 3. For example, an object starting at index
    // 300 and a mesh at 360 with 30 indices give faces 20..29. Meshes starting before the object
    // are skipped.
    const uint32_t faceCount = object.indexCount / 3;
    // The () value-initialises every flag to false.
    std::unique_ptr<bool[]> ignore(faceCount ? new bool[faceCount]() : nullptr);
    for (uint32_t m = object.firstMesh; m < object.firstMesh + object.meshCount && m < model.meshes.size();
         ++m) {
        const ObjzMesh &mesh = model.meshes[m];
        if (!isIgnoredMaterial(model, mesh.materialIndex) || mesh.firstIndex < object.firstIndex) continue;
        const uint32_t first = (mesh.firstIndex - object.firstIndex) / 3;
        for (uint32_t f = first; f < first + mesh.indexCount / 3 && f < faceCount; ++f)
            ignore[f] = true;
    }
    atlas::MeshDecl decl;
    // Positions, normals and texture coordinates are read in place from the object's vertices,
    // with a stride of one whole MeshVertex.
    if (object.vertexCount > 0) {
        const MeshVertex *first = model.vertices.data() + object.firstVertex;
        decl.vertexPositionData = first->position;
        decl.vertexNormalData = first->normal;
        decl.vertexUvData = first->texcoord;
    }
    decl.vertexPositionStride = decl.vertexNormalStride = decl.vertexUvStride = sizeof(MeshVertex);
    decl.vertexCount = object.vertexCount;
    decl.indexData = object.indexCount ? model.indices.data() + object.firstIndex : nullptr;
    decl.indexCount = object.indexCount;
    decl.indexFormat = atlas::IndexFormat::UInt32;
    // Model indices count from the start of the whole vertex array. For example, with firstVertex
    // 1000, index 1005 becomes 5 relative to the object's first vertex.
    decl.indexOffset = -static_cast<int32_t>(object.firstVertex);
    decl.faceIgnoreData = ignore.get();
    // 1.1920929e-7 is the value of FLT_EPSILON.
    decl.epsilon = 1.1920929e-7f;
    const atlas::AddMeshError error = target.addMesh(decl, static_cast<uint32_t>(model.objects.size()));
    if (error == atlas::AddMeshError::Success) return true;
    const char *text = atlas::addMeshErrorText(error);
    std::fprintf(stderr, "Error adding mesh: %s\n", text);
    reportEngineError("Error adding mesh: %s", text);
    return false;
}

// One colour per chart in atlas order, from the generator seeded with 13: bytes 96..223.
void colourCharts(const atlas::Output &out, std::vector<float> &colors) {
    // Four floats per chart: red, green and blue, then the chart type. Charts are coloured mesh by
    // mesh in the library's chart order. The fixed seed gives the same colours on every run. A
    // draw of 0 maps to (0 + 192) * 0.5 = 96, and 254 maps to 223.
    colors.clear();
    colors.reserve(4 * static_cast<std::size_t>(out.chartCount));
    MsvcRand rng(13);
    for (const atlas::Mesh &mesh : out.meshes) {
        for (const atlas::Chart &chart : mesh.chartArray) {
            for (int c = 0; c < 3; ++c) {
                const int byte = static_cast<int>((rng.next() % 255 + 192) * 0.5);
                colors.push_back(static_cast<float>(byte) / 255.0f);
            }
            colors.push_back(static_cast<float>(static_cast<int>(chart.type)));
        }
    }
}

// Joins the output meshes into one vertex array and one index array, shifting each index by the
// number of vertices of earlier meshes. Output mesh m is read against model object m, and each
// vertex is copied from the model through xref. Its atlas coordinate is the library's texel
// position divided by the atlas size, so 512 in a width of 1024 becomes 0.5.
void buildOutput(const objzModel *model, const atlas::Output &out, std::vector<MeshVertex> &vertices,
                 std::vector<uint32_t> &indices) {
    std::size_t vertexTotal = 0, indexTotal = 0;
    for (const atlas::Mesh &mesh : out.meshes) {
        vertexTotal += mesh.vertexArray.size();
        indexTotal += mesh.indexArray.size();
    }
    vertices.assign(vertexTotal, MeshVertex{});
    indices.assign(indexTotal, 0);
    const float width = static_cast<float>(out.width), height = static_cast<float>(out.height);
    std::size_t vertexBase = 0, indexBase = 0;
    for (std::size_t m = 0; m < out.meshes.size(); ++m) {
        const atlas::Mesh &mesh = out.meshes[m];
        const ObjzObject &object = model->objects[m];
        for (std::size_t j = 0; j < mesh.indexArray.size(); ++j)
            indices[indexBase + j] = static_cast<uint32_t>(vertexBase + mesh.indexArray[j]);
        for (std::size_t k = 0; k < mesh.vertexArray.size(); ++k) {
            const atlas::Vertex &av = mesh.vertexArray[k];
            MeshVertex &v = vertices[vertexBase + k];
            v = model->vertices[object.firstVertex + av.xref];
            v.atlasUv[0] = width > 0 ? av.uv[0] / width : 0.0f;
            v.atlasUv[1] = height > 0 ? av.uv[1] / height : 0.0f;
        }
        vertexBase += mesh.vertexArray.size();
        indexBase += mesh.indexArray.size();
    }
}

// Runs on the worker thread: it adds each object and checks for a cancel after each one, then
// computes charts, then packs them, checking again after each step. A refused object drops the
// atlas and sets the status to None.
void runAtlasWorker() {
    AtlasState &s = state();
    const objzModel *model = currentModel();
    const auto start = std::chrono::steady_clock::now();
    if (!s.atlas) {
        s.atlas = std::make_unique<atlas::Atlas>();
        s.atlas->setProgressCallback(&atlasProgressCallback, nullptr);
    }
    const std::size_t objectCount = model ? model->objects.size() : 0;
    for (std::size_t o = 0; o < objectCount; ++o) {
        if (!addObject(*s.atlas, *model, model->objects[o])) {
            s.atlas.reset();
            setStatus(AtlasStatus::None);
            return;
        }
        if (stoppedOnCancel()) return;
    }
    s.atlas->computeCharts(s.chartOptions);
    if (stoppedOnCancel()) return;
    // The 8192 is written back into packOptions, so later runs keep it until setAtlasResolution
    // changes it.
    if (s.packOptions.resolution == 0) s.packOptions.resolution = 8192;
    s.atlas->packCharts(s.packOptions);
    if (stoppedOnCancel()) return;
    const atlas::Output &out = s.atlas->output();
    std::printf("Requested resolution: %d\n", static_cast<int>(s.packOptions.resolution));
    std::printf("Actual atlas size: %d x %d\n", static_cast<int>(out.width), static_cast<int>(out.height));
    // Wall time: the library runs on several threads, so CPU time would overstate it.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.seconds = ms / 1000.0;
    std::string line = "Generated atlas in ";
    appendFixed(line, ms / 1000.0, 2);
    line += " seconds (";
    appendGeneral(line, ms);
    line += " ms)\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);

    // The outputs are written before the status becomes Generated under the mutex. A thread that
    // reads Generated through atlasStatus therefore sees them complete.
    colourCharts(out, s.chartColors);
    buildOutput(model, out, s.vertices, s.indices);
    setStatus(AtlasStatus::Generated);
}

// An exception must not leave the thread (that would end the program): the unwrap fails instead.
void atlasWorker() {
    // On failure the atlas, vertices and indices are cleared and the status returns to None; the
    // chart colours are left as they are.
    const char *failure = nullptr;
    try {
        runAtlasWorker();
        return;
    } catch (const std::bad_alloc &) {
        failure = "Memory allocation failed";
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Atlas generation failed: %s\n", e.what());
        failure = "Atlas generation failed";
    }
    std::fprintf(stderr, "%s\n", failure);
    reportEngineError("%s", failure);
    AtlasState &s = state();
    s.atlas.reset();
    s.vertices.clear();
    s.indices.clear();
    setStatus(AtlasStatus::None);
}

} // namespace

void resetAtlasPackOptions() {
    // A cancelled generation may still be packing with these options.
    settleWorker();
    // From here on packing also creates the atlas image.
    state().packOptions = defaultPackOptions(true);
}

// Dropping the atlas lets the next startAtlasGeneration run, since it refuses while an atlas is
// held. texelsPerUnit 0 leaves the size to the resolution, and a value of 0 or less falls back to
// 8192 at run time.
void setAtlasResolution(int resolution) {
    settleWorker();
    AtlasState &s = state();
    s.atlas.reset();
    s.packOptions.texelsPerUnit = 0;
    s.packOptions.resolution = resolution > 0 ? static_cast<uint32_t>(resolution) : 0u;
}

// Starts only from None or Ready with no atlas held. Generating is set under the lock before the
// thread exists, so currentAtlas already returns null.
void startAtlasGeneration() {
    settleWorker();
    AtlasState &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.status != AtlasStatus::None && s.status != AtlasStatus::Ready) return;
        if (s.atlas) return;
        // A cancel that came after the last worker's final check must not stop this one.
        s.cancel = false;
        s.percent = 0;
        s.status = AtlasStatus::Generating;
    }
    // Sends the library's messages to printf.
    atlas::setPrint(&std::printf, true);
    s.packOptions.bruteForce = true;
    try {
        // If the thread cannot start, the status goes back to None and the error is reported.
        s.worker = std::thread(atlasWorker);
    } catch (const std::system_error &) {
        reportEngineError("%s", "Cannot start a thread");
        setStatus(AtlasStatus::None);
    } catch (const std::bad_alloc &) {
        reportEngineError("%s", "Memory allocation failed");
        setStatus(AtlasStatus::None);
    }
}

AtlasStatus atlasStatus() {
    std::lock_guard lock(state().mutex);
    return state().status;
}

bool isAtlasGenerated() {
    return atlasStatus() == AtlasStatus::Generated;
}
bool isAtlasEmpty() {
    return atlasStatus() == AtlasStatus::None;
}
bool isAtlasReady() {
    return atlasStatus() == AtlasStatus::Ready;
}

// The worker sets Generated as its last step but may still be running, so it is joined before the
// status becomes Ready.
void finalizeAtlas() {
    if (atlasStatus() != AtlasStatus::Generated) return;
    AtlasState &s = state();
    if (s.worker.joinable()) s.worker.join();
    setStatus(AtlasStatus::Ready);
}

// Without a prior cancel, this waits for a running worker to finish completely. The output arrays
// are kept.
void discardAtlas() {
    AtlasState &s = state();
    if (s.worker.joinable()) s.worker.join();
    s.atlas.reset();
    setStatus(AtlasStatus::None);
}

const atlas::Atlas *currentAtlas() {
    // While a worker runs the atlas is its own.
    return atlasStatus() == AtlasStatus::Generating ? nullptr : state().atlas.get();
}

uint32_t atlasWidth() {
    const atlas::Atlas *a = currentAtlas();
    return a ? a->output().width : 0;
}

uint32_t atlasHeight() {
    const atlas::Atlas *a = currentAtlas();
    return a ? a->output().height : 0;
}

// Null when the output has no image, as when the pack options had createImage off.
const uint32_t *atlasImage() {
    const atlas::Atlas *a = currentAtlas();
    return a && !a->output().image.empty() ? a->output().image.data() : nullptr;
}

uint32_t atlasChartCount() {
    const atlas::Atlas *a = currentAtlas();
    return a ? a->output().chartCount : 0;
}

// These references point into the shared state, whose contents the next generation, takeReadyAtlas
// or setReadyAtlas replace.
const std::vector<MeshVertex> &atlasVertices() {
    return state().vertices;
}
const std::vector<uint32_t> &atlasIndices() {
    return state().indices;
}
const std::vector<float> &atlasChartColors() {
    return state().chartColors;
}
double lastAtlasSeconds() {
    return state().seconds;
}

// Reports 100 whenever no generation is running.
int atlasGenerationPercent() {
    std::lock_guard lock(state().mutex);
    return state().status == AtlasStatus::Generating ? state().percent : 100;
}

// A cancel is recorded only while Generating. The worker acts on it at its next check or through
// the progress callback.
void requestAtlasCancel() {
    std::lock_guard lock(state().mutex);
    if (state().status == AtlasStatus::Generating) state().cancel = true;
}

SavedAtlas::SavedAtlas() = default;
SavedAtlas::SavedAtlas(SavedAtlas &&) noexcept = default;
SavedAtlas &SavedAtlas::operator=(SavedAtlas &&) noexcept = default;
SavedAtlas::~SavedAtlas() = default;

// Hands over the atlas and its arrays only when the status is Ready and an atlas is held;
// otherwise it returns an empty SavedAtlas. The arrays are cleared after the move because a
// moved-from vector's contents are unspecified.
SavedAtlas takeReadyAtlas() {
    settleWorker();
    AtlasState &s = state();
    SavedAtlas saved;
    if (atlasStatus() != AtlasStatus::Ready || !s.atlas) return saved;
    saved.atlas = std::move(s.atlas);
    saved.vertices = std::move(s.vertices);
    saved.indices = std::move(s.indices);
    saved.chartColors = std::move(s.chartColors);
    s.vertices.clear();
    s.indices.clear();
    s.chartColors.clear();
    setStatus(AtlasStatus::None);
    return saved;
}

// Stops and waits for any worker and drops the current atlas. An empty save leaves the state at
// None. Chart colours are set here because setReadyAtlas does not take them.
void restoreAtlas(SavedAtlas saved) {
    requestAtlasCancel();
    discardAtlas();
    if (saved.empty()) return;
    AtlasState &s = state();
    s.chartColors = std::move(saved.chartColors);
    setReadyAtlas(std::move(saved.atlas), std::move(saved.vertices), std::move(saved.indices));
}

void setReadyAtlas(std::unique_ptr<atlas::Atlas> atlas, std::vector<MeshVertex> vertices,
                   std::vector<uint32_t> indices) {
    // Chart colours are left as they are.
    settleWorker();
    AtlasState &s = state();
    s.atlas = std::move(atlas);
    s.vertices = std::move(vertices);
    s.indices = std::move(indices);
    setStatus(AtlasStatus::Ready);
}

} // namespace velmora::engine
