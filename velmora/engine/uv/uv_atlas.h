#pragma once
// The engine's atlas state: unwrapping the current model on a worker thread with our chart
// atlas library, chart colours and the output vertex and index arrays.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/objz_model.h"

namespace velmora::atlas {
class Atlas;
}

namespace velmora::engine {

/// State of the atlas, read and written under the atlas mutex.
enum class AtlasStatus : int32_t {
    None = 0,       ///< no atlas, or the last generation failed
    Generating = 1, ///< a worker was started
    Generated = 2,  ///< the worker has finished; finalizeAtlas is due
    Ready = 3,      ///< the atlas and its output may be used
};

/// Settles the worker, drops the atlas and sets the resolution of the next generation
/// (0: 8192 when packing).
void setAtlasResolution(int resolution);
/// Starts the worker when the status is None or Ready and no atlas exists.
void startAtlasGeneration();
/// Status is Generated; the wrapper polls this.
bool isAtlasGenerated();
/// When Generated: joins the worker, status Ready. Otherwise nothing.
void finalizeAtlas();
/// Waits for a worker, drops the atlas, status None.
void discardAtlas();
bool isAtlasEmpty();
bool isAtlasReady();
AtlasStatus atlasStatus();

/// Size of the atlas in texels; 0 without an atlas.
uint32_t atlasWidth();
uint32_t atlasHeight();
/// width * height texels (bit 31 chart, bit 30 bilinear, bit 29 padding, bits 0-28 chart index);
/// null without an atlas or image.
const uint32_t *atlasImage();
/// Number of charts; 0 without an atlas.
uint32_t atlasChartCount();
/// The output: one vertex per (model vertex, chart) with its atlas coordinate in 0..1, three
/// indices per model triangle in model order. Meaningful while the status is Ready.
const std::vector<MeshVertex> &atlasVertices();
const std::vector<uint32_t> &atlasIndices();
/// Four floats per chart: red, green, blue in 0..1 and the chart type.
const std::vector<float> &atlasChartColors();
/// The atlas itself (null when none), for readers that need more than the accessors.
const atlas::Atlas *currentAtlas();

/// Wall-clock seconds of the last generation (0 before any).
double lastAtlasSeconds();

/// How far a running generation is, 0..100 over all its phases (100 when none runs).
int atlasGenerationPercent();

/// Asks a running worker to stop at its next progress report.
void requestAtlasCancel();

/// Settles the worker (a Generated result nobody finalised becomes None), then makes `atlas`
/// with its output arrays the ready atlas. For atlases built without unwrapping.
void setReadyAtlas(std::unique_ptr<atlas::Atlas> atlas, std::vector<MeshVertex> vertices,
                   std::vector<uint32_t> indices);

/// A ready atlas with its output, taken out of the engine while another is generated.
struct SavedAtlas {
    SavedAtlas();
    SavedAtlas(SavedAtlas &&) noexcept;
    SavedAtlas &operator=(SavedAtlas &&) noexcept;
    ~SavedAtlas();
    bool empty() const { return !atlas; }

    std::unique_ptr<atlas::Atlas> atlas;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<float> chartColors;
};

/// Settles the worker and, when an atlas is ready, takes it out with its output (status None);
/// otherwise an empty record.
SavedAtlas takeReadyAtlas();

/// Asks a running worker to stop, waits for it, and makes `saved` the ready atlas again; an empty
/// record leaves no atlas.
void restoreAtlas(SavedAtlas saved);

/// Pack options back to what initEngine sets (resolution 0, bilinear, image, rotation).
void resetAtlasPackOptions();

} // namespace velmora::engine
