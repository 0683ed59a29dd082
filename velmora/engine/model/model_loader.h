#pragma once
// The engine's current model: background loading by file suffix, material textures,
// finalisation on the GUI thread and release.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// Load state of the current model; written by atomic exchange, read by atomic load.
enum class ModelStatus : int32_t {
    None = 0,    ///< no model, or the last load failed
    Loading = 1, ///< a load worker was started
    Loaded = 2,  ///< the worker has a model; finalizeModel is due
    Ready = 3,   ///< finalised; currentModel may be used
};

/// A decoded material texture: all mip levels one after another, level 0 first.
struct ModelTexture {
    std::string name; ///< as the material gives it
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels; ///< empty when the file could not be read or decoded
};

/// Run by every model wrapper: status None, atlas pack options to their defaults,
/// finalizeModel, finalizeAtlas.
void initEngine();

/// Starts loading `path` (UTF-8) on a worker thread, after waiting for an earlier worker and
/// releasing the old model and atlas.
void startModelLoad(const std::string &path);

/// Asks a running load to stop without waiting for it: an FBX import under way is ended at once
/// and the load fails. A later startModelLoad clears the request.
void cancelModelLoad();

ModelStatus modelStatus();
/// Status is Loaded; the wrapper polls this.
bool isModelLoaded();
/// Ends a finished load on the GUI thread: joins the worker, prints the statistics lines,
/// status Ready. Does nothing unless the status is Loaded.
void finalizeModel();
/// The current model, null when none; valid for use when the status is Ready.
const objzModel *currentModel();
/// Releases the model, its textures and the atlas; status None.
void destroyModel();

/// A finalised model with its textures, taken out of the engine while another one loads.
struct SavedModel {
    SavedModel();
    SavedModel(SavedModel &&) noexcept;
    SavedModel &operator=(SavedModel &&) noexcept;
    ~SavedModel();
    bool empty() const { return !model; }

    std::unique_ptr<objzModel> model;
    std::vector<ModelTexture> textures;
    std::vector<int32_t> diffuseIndex;
    std::vector<int32_t> emissionIndex;
};

/// Waits for a load worker and takes the current model out with its textures (no model, status
/// None); an empty record when there is none. The atlas stays.
SavedModel takeModel();

/// Makes `saved` the current model again (status Ready; None for an empty record), in place of
/// whatever a load has brought. A load still running is given up without waiting: it ends
/// without handing its model over.
void restoreModel(SavedModel saved);

/// Textures of the current model (one per distinct name, in order of first use) and, per
/// material, the index of its diffuse and emission texture in that list or -1. Valid while
/// the status is Ready.
const std::vector<ModelTexture> &modelTextures();
const std::vector<int32_t> &diffuseTextureIndex();
const std::vector<int32_t> &emissionTextureIndex();

/// Index of the texture `name` in the current texture list, decoding `folder` + `name` and
/// appending an entry when the name (ignoring ASCII case) is new. Used by the load worker.
int loadMaterialTexture(const std::string &folder, const std::string &name);

/// The largest texture decoded: sides fit the texture record's 16-bit fields, and the pixels a square
/// of 16384 (twice the largest atlas side). A larger one loads as an unreadable one: without pixels.
constexpr int kMaxTextureSide = 65535;
constexpr int64_t kMaxTexturePixels = int64_t{16384} * 16384;
bool textureSizeAllowed(int width, int height);

/// Further mip levels below a texture of the given size: floor(log2(longer side)).
int mipLevelCount(int width, int height);

} // namespace velmora::engine
