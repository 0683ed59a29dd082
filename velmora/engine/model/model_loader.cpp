// The current model: the load thread, the reader by suffix, textures, finalising and release.
#include "engine/model/model_loader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <stb_image.h>

#include "engine/model/fbx_gltf_import.h"
#include "engine/model/model_check.h"
#include "engine/model/obj_reader.h"
#include "engine/model/stl_reader.h"
#include "engine/support/engine_error.h"
#include "engine/support/file_bytes.h"
#include "engine/support/file_lookup.h"
#include "engine/uv/uv_atlas.h"

namespace velmora::engine {
namespace {

// This is the one engine-wide model slot. The worker fills it under handOver, and the GUI thread
// finalises, takes, restores or releases it.
struct ModelState {
    std::atomic<int32_t> status{static_cast<int32_t>(ModelStatus::None)};
    std::thread worker;
    std::unique_ptr<objzModel> model;
    // This lets currentModel read without the lock. It always points at `model` or is null, and it
    // is cleared before the model it names is freed.
    std::atomic<const objzModel *> published{nullptr};
    std::vector<ModelTexture> textures;
    std::vector<int32_t> diffuseIndex;
    std::vector<int32_t> emissionIndex;
    // Raised while waiting for a worker: whatever it still waits for (the FBX helper) ends.
    std::atomic<bool> cancel{false};
    // A worker hands over its model under `handOver`, and only while `load` is still its own: a
    // load given up while it runs (restoreModel) ends without touching the model put back.
    std::mutex handOver;
    // The serial of the load that may still hand over a model. startModelLoad and restoreModel
    // raise it under handOver, and a worker whose serial no longer matches drops its result.
    uint64_t load = 0;

    // A worker that nobody waited for (a failed or cancelled load) must not outlive the state.
    ~ModelState() {
        // Cancelling first ends an FBX import under way, so the join does not wait for it.
        cancel.store(true);
        if (worker.joinable()) worker.join();
    }
};

ModelState &state() {
    // A function-local static, built on first use.
    static ModelState s;
    return s;
}

void setStatus(ModelStatus status) {
    state().status.exchange(static_cast<int32_t>(status));
}

// Raising cancel before the join keeps the wait short while an FBX import runs. Clearing it
// afterwards keeps the next load from seeing a stale request, which is also how a cancelModelLoad
// request gets cleared.
void joinWorker() {
    ModelState &s = state();
    if (s.worker.joinable()) {
        s.cancel.store(true);
        s.worker.join();
    }
    s.cancel.store(false);
}

// Sets the status at the end of load `serial`, unless that load was given up.
void endLoad(uint64_t serial, ModelStatus status) {
    ModelState &s = state();
    std::lock_guard<std::mutex> lock(s.handOver);
    // Under the lock, a worker that finishes just as restoreModel or a new load raises `load`
    // cannot overwrite the status that call set.
    if (s.load == serial) setStatus(status);
}

// Declared ahead of its definition further down, because loadModelFile uses it.
int addTexture(std::vector<ModelTexture> &textures, const std::string &folder, const std::string &name);

void releaseModel() {
    ModelState &s = state();
    // The published pointer is cleared before the object is freed, so currentModel is never left
    // naming freed memory.
    s.published.store(nullptr);
    s.model.reset();
}

// Only A to Z are folded, so other bytes, including UTF-8, pass unchanged. For example, "FBX"
// becomes "fbx".
std::string lowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::unique_ptr<objzModel> readObj(const std::string &path, const std::string &folder) {
    std::string error, warning;
    // The OBJ reader returns its own error and warning text. A warning is printed without failing
    // the load.
    auto model = loadObjModel(path, folder, error, warning);
    if (!model) {
        std::fprintf(stderr, "%s\n", error.c_str());
        reportEngineError("Error loading' %s'\n%s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    if (!warning.empty()) std::printf("%s\n", warning.c_str());
    return model;
}

// Writes to stderr and to the engine's error report, then sets status None unless the load was
// given up.
void failLoad(const std::string &path, const std::string &reason, uint64_t serial) {
    std::fprintf(stderr, "Error loading '%s'\n%s\n", path.c_str(), reason.c_str());
    reportEngineError("Error loading '%s'\n%s\n", path.c_str(), reason.c_str());
    endLoad(serial, ModelStatus::None);
}

std::unique_ptr<objzModel> readModel(const std::string &path, const std::string &folder,
                                     const std::string &suffix, std::string &reason) {
    std::unique_ptr<objzModel> model;
    // Only the FBX reader is handed the cancel flag. The other readers run to the end.
    if (suffix == "fbx")
        model = loadFbxModel(path, folder, &reason, &state().cancel);
    else if (suffix == "glb" || suffix == "gltf")
        model = loadGltfModel(path, folder, &reason);
    else if (suffix == "stl")
        model = loadStlModel(path, folder, &reason);
    else
        reason = "unknown file type '" + suffix + "'";
    // Every model from these readers must pass modelFault. On a fault the model is dropped and
    // `reason` carries the fault's text to failLoad.
    if (model) {
        reason = modelFault(*model);
        if (!reason.empty()) model.reset();
    }
    return model;
}

void loadModelFile(const std::string &path, uint64_t serial) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(path);
    // The error_code overload does not throw, so a path that cannot be examined is reported as not
    // found.
    if (!fs::exists(file, ec)) {
        reportEngineError("File not found: %s\n", path.c_str());
        endLoad(serial, ModelStatus::None);
        return;
    }
    // For "dir/a.Obj", folder is "dir/" and suffix is "obj". A bare file name gives an empty
    // folder, and a name without a dot gives an empty suffix, which readModel reports as an
    // unknown file type.
    const std::string folder = file.has_parent_path() ? file.parent_path().string() + "/" : "";
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string suffix = dot == std::string::npos ? "" : lowerAscii(name.substr(dot + 1));
    std::printf("Loading '%s'\n", name.c_str());
    std::fflush(stdout);

    std::unique_ptr<objzModel> model;
    if (suffix == "obj") {
        model = readObj(path, folder);
        if (!model) {
            endLoad(serial, ModelStatus::None);
            return;
        }
    } else {
        std::string reason;
        model = readModel(path, folder, suffix, reason);
        if (!model) {
            failLoad(path, reason, serial);
            return;
        }
    }

    const std::vector<ObjzMaterial> &materials = model->materials;
    std::vector<ModelTexture> textures;
    // Entries stay -1 for a material without that texture. Textures are decoded here, before the
    // lock is taken, so the lock is held only for the moves below.
    std::vector<int32_t> diffuseIndex(materials.size(), -1), emissionIndex(materials.size(), -1);
    for (std::size_t m = 0; m < materials.size(); ++m) {
        if (!materials[m].diffuseTexture.empty())
            diffuseIndex[m] = addTexture(textures, folder, materials[m].diffuseTexture);
        if (!materials[m].emissionTexture.empty())
            emissionIndex[m] = addTexture(textures, folder, materials[m].emissionTexture);
    }
    ModelState &s = state();
    std::lock_guard<std::mutex> lock(s.handOver);
    // The load was given up (restoreModel) or replaced. The model and textures stay local and are
    // freed on return.
    if (s.load != serial) return;
    s.model = std::move(model);
    // Everything is in place before status Loaded, which is set last and is what the GUI thread
    // polls.
    s.published.store(s.model.get());
    s.textures = std::move(textures);
    s.diffuseIndex = std::move(diffuseIndex);
    s.emissionIndex = std::move(emissionIndex);
    setStatus(ModelStatus::Loaded);
}

// Nothing may leave the worker: an exception there would end the program.
void modelLoadThread(const std::string path, uint64_t serial) {
    std::string reason;
    try {
        loadModelFile(path, serial);
        return;
    } catch (const std::bad_alloc &) {
        reason = "out of memory";
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
        reason = "unexpected failure";
    }
    // Reached only from the catch blocks. A normal end returns above, having set the status
    // itself.
    failLoad(path, reason, serial);
}

// sRGB code -> linear light, and the linear light at which each code gives way to the next.
struct SrgbTables {
    float linear[256];
    float above[255];
    SrgbTables() {
        auto toLinear = [](double c) {
            // The sRGB decoding curve, applied to a code scaled to 0..1.
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        for (int i = 0; i < 256; ++i)
            linear[i] = static_cast<float>(toLinear(i / 255.0));
        for (int i = 0; i < 255; ++i)
            above[i] = static_cast<float>(toLinear((i + 0.5) / 255.0));
    }
    unsigned char code(float value) const {
        // upper_bound counts the thresholds at or below `value`, which is the nearest code. Zero
        // and negatives give 0, a value past above[254] gives 255, and a value exactly on a
        // threshold goes to the higher code.
        return static_cast<unsigned char>(std::upper_bound(above, above + 255, value) - above);
    }
};

// One level from the one before: each side halved on its own (never below 1), every pixel the mean of
// the 2 x 2, 2 x 1 or 1 x 2 pixels it covers, colour in linear light weighted by alpha (the fourth of
// four channels). Linear in the pixels whatever the aspect ratio.
void halveLevel(const unsigned char *from, int w, int h, unsigned char *to, int nw, int nh, int channels) {
    // Built once, on first use; C++ makes that initialisation thread-safe.
    static const SrgbTables srgb;
    // A side of 1 is read with step 1, any longer side in pairs. For w = 5, nw is 2 and x = 0 and
    // 1 read columns 0 to 3.
    const int sx = w > 1 ? 2 : 1, sy = h > 1 ? 2 : 1;
    const bool alpha = channels == 4;
    const int colours = alpha ? 3 : channels;
    for (int y = 0; y < nh; ++y) {
        for (int x = 0; x < nw; ++x) {
            float sum[4] = {0, 0, 0, 0}, weight = 0, alphaSum = 0;
            for (int dy = 0; dy < sy; ++dy) {
                for (int dx = 0; dx < sx; ++dx) {
                    const unsigned char *p =
                        from + (static_cast<std::size_t>(sy * y + dy) * w + sx * x + dx) *
                                   static_cast<std::size_t>(channels);
                    // Colour is weighted by alpha, so fully transparent pixels add nothing to the
                    // colour of the pixel they fold into.
                    const float a = alpha ? p[3] / 255.0f : 1.0f;
                    for (int c = 0; c < colours; ++c)
                        sum[c] += a * srgb.linear[p[c]];
                    weight += a;
                    if (alpha) alphaSum += p[3];
                }
            }
            const int n = sx * sy;
            unsigned char *q =
                to + (static_cast<std::size_t>(y) * nw + x) * static_cast<std::size_t>(channels);
            // When every covered pixel has alpha 0, there is no weight to divide by, and the
            // colour is written as 0.
            if (weight > 0) {
                for (int c = 0; c < colours; ++c)
                    q[c] = srgb.code(sum[c] / weight);
            } else {
                for (int c = 0; c < colours; ++c)
                    q[c] = 0;
            }
            // Alpha is averaged in code values and rounded. For alphas 255, 255, 0, 0: (510 + 2) /
            // 4 = 128. For 255, 0, 0, 0: (255 + 2) / 4 gives 64.
            if (alpha) q[3] = static_cast<unsigned char>((alphaSum + n / 2) / n);
        }
    }
}

// Level 0 followed by each halved level.
std::vector<unsigned char> buildMipChain(const unsigned char *pixels, int width, int height, int channels) {
    // Level 0 is counted separately, so there are levels + 1 sizes. For 5 x 3 with 3 channels,
    // levels is 2 and the sizes are 5x3, 2x1 and 1x1: 45 + 6 + 3 bytes.
    const int levels = mipLevelCount(width, height);
    std::size_t total = 0;
    for (int l = 0, w = width, h = height; l <= levels; ++l) {
        total +=
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    std::vector<unsigned char> chain(total);
    std::size_t levelSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                            static_cast<std::size_t>(channels);
    // Level 0 is copied as decoded. The chain is sized in full first, so data() stays put while
    // each level is built from the one before it in the same buffer.
    std::copy(pixels, pixels + levelSize, chain.begin());
    std::size_t offset = 0;
    int w = width, h = height;
    for (int l = 1; l <= levels; ++l) {
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        const std::size_t next = offset + levelSize;
        halveLevel(chain.data() + offset, w, h, chain.data() + next, nw, nh, channels);
        offset = next;
        w = nw;
        h = nh;
        levelSize =
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels);
    }
    return chain;
}

} // namespace

// For 1024 x 512, bit_width(1024) is 11, giving 10 levels below level 0 (512 down to 1). A longer
// side below 1 gives 0.
int mipLevelCount(int width, int height) {
    const int longer = std::max(width, height);
    return longer < 1 ? 0 : std::bit_width(static_cast<unsigned>(longer)) - 1;
}

// The product is formed in 64 bits, since two sides of up to 65535 overflow int.
bool textureSizeAllowed(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide &&
           static_cast<int64_t>(width) * height <= kMaxTexturePixels;
}

// This appends to the state's own list without taking handOver.
int loadMaterialTexture(const std::string &folder, const std::string &name) {
    return addTexture(state().textures, folder, name);
}

namespace {
// Names match ignoring ASCII case, so "Wood.PNG" and "wood.png" share one entry. A texture that
// cannot be read or decoded still gets an entry with no pixels, so material indices stay valid and
// it is not tried again.
int addTexture(std::vector<ModelTexture> &textures, const std::string &folder, const std::string &name) {
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if (equalsIgnoringAsciiCase(textures[i].name, name)) return static_cast<int>(i);
    }
    ModelTexture texture;
    texture.name = name;
    const std::string path = findNamedFile(folder, name);
    std::vector<unsigned char> bytes;
    if (readFileBytes(path, bytes)) {
        int width = 0, height = 0, channels = 0;
        std::string tooLarge;
        // stb_image takes the length as int.
        if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            tooLarge = "file too large";
        } else if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                         &channels) &&
                   !textureSizeAllowed(width, height)) {
            tooLarge = "texture too large: " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels (at most " + std::to_string(kMaxTextureSide) + " a side and " +
                       std::to_string(kMaxTexturePixels) + " in all)";
        }
        // Asking for 0 channels keeps the channel count of the file.
        unsigned char *pixels = !tooLarge.empty()
                                    ? nullptr
                                    : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                            &width, &height, &channels, 0);
        if (!pixels) {
            std::fprintf(stderr, "Error loading '%s': %s\n", path.c_str(),
                         !tooLarge.empty() ? tooLarge.c_str() : stbi_failure_reason());
        } else {
            std::printf("Texture '%s': %dx%d %d bpp\n", path.c_str(), width, height, channels * 8);
            texture.width = width;
            texture.height = height;
            texture.channels = channels;
            // The mip chain is a copy, so stb_image's buffer is freed right after.
            texture.pixels = buildMipChain(pixels, width, height, channels);
            stbi_image_free(pixels);
        }
    }
    textures.push_back(std::move(texture));
    return static_cast<int>(textures.size() - 1);
}
} // namespace

// finalizeModel acts only when the status is Loaded.
void initEngine() {
    setStatus(ModelStatus::None);
    resetAtlasPackOptions();
    finalizeModel();
    finalizeAtlas();
}

void startModelLoad(const std::string &path) {
    // The old worker must end before destroyModel touches the state it writes.
    joinWorker();
    destroyModel();
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(state().handOver);
        // Raising the serial under the lock marks any earlier worker's result as stale.
        serial = ++state().load;
        setStatus(ModelStatus::Loading);
    }
    std::printf("Loading '%s'\n", path.c_str());
    std::fflush(stdout);
    try {
        // Creating a thread can throw. The load then fails through failLoad with status None.
        state().worker = std::thread(modelLoadThread, path, serial);
    } catch (const std::system_error &) {
        failLoad(path, "cannot start a thread", serial);
    } catch (const std::bad_alloc &) {
        failLoad(path, "out of memory", serial);
    }
}

void cancelModelLoad() {
    // This only raises the flag. Only the FBX reader reads it, and the next joinWorker clears it.
    state().cancel.store(true);
}

ModelStatus modelStatus() {
    return static_cast<ModelStatus>(state().status.load());
}

bool isModelLoaded() {
    return modelStatus() == ModelStatus::Loaded;
}

void finalizeModel() {
    // Status Loaded is set last, under handOver, so the worker has handed over and only has to be
    // joined.
    if (modelStatus() != ModelStatus::Loaded) return;
    joinWorker();
    const objzModel &m = *state().model;
    // modelFault refused more than 2^32 vertices or indices, but object and mesh counts are cast
    // unchecked.
    const auto objects = static_cast<unsigned>(m.objects.size());
    const auto meshes = static_cast<unsigned>(m.meshes.size());
    std::printf("   %u object%s\n", objects, objects < 2 ? "" : "s");
    std::printf("   %u mesh%s\n", meshes, meshes < 2 ? "" : "es");
    std::printf("   %u triangles\n", static_cast<unsigned>(m.indices.size() / 3));
    std::printf("   %u vertices\n", static_cast<unsigned>(m.vertices.size()));
    std::fflush(stdout);
    setStatus(ModelStatus::Ready);
}

const objzModel *currentModel() {
    return state().published.load();
}

void destroyModel() {
    // The worker writes the textures and the model: wait for it before touching either.
    discardAtlas();
    // The atlas is discarded before the worker is joined.
    joinWorker();
    ModelState &s = state();
    s.textures.clear();
    s.diffuseIndex.clear();
    s.emissionIndex.clear();
    releaseModel();
    setStatus(ModelStatus::None);
}

SavedModel::SavedModel() = default;
SavedModel::SavedModel(SavedModel &&) noexcept = default;
SavedModel &SavedModel::operator=(SavedModel &&) noexcept = default;
SavedModel::~SavedModel() = default;

// finalizeModel turns a finished load Ready. The second join also waits out a load still running.
SavedModel takeModel() {
    finalizeModel();
    joinWorker();
    ModelState &s = state();
    SavedModel saved;
    std::lock_guard<std::mutex> lock(s.handOver);
    if (!s.model) return saved;
    s.published.store(nullptr);
    saved.model = std::move(s.model);
    saved.textures = std::move(s.textures);
    saved.diffuseIndex = std::move(s.diffuseIndex);
    saved.emissionIndex = std::move(s.emissionIndex);
    // Moved-from vectors are valid but unspecified, so they are cleared to leave them empty.
    s.textures.clear();
    s.diffuseIndex.clear();
    s.emissionIndex.clear();
    setStatus(ModelStatus::None);
    return saved;
}

// `dropped` is declared before the lock, so it is destroyed after the lock is released, and the
// replaced model is freed outside handOver.
void restoreModel(SavedModel saved) {
    ModelState &s = state();
    std::unique_ptr<objzModel> dropped;
    std::lock_guard<std::mutex> lock(s.handOver);
    // The worker is not joined. Its final check under handOver sees a different serial, so it
    // keeps its model.
    ++s.load; // a worker still running keeps its model to itself
    s.published.store(saved.model.get());
    dropped = std::exchange(s.model, std::move(saved.model));
    s.textures = std::move(saved.textures);
    s.diffuseIndex = std::move(saved.diffuseIndex);
    s.emissionIndex = std::move(saved.emissionIndex);
    // An empty record leaves no model, so status None.
    setStatus(s.model ? ModelStatus::Ready : ModelStatus::None);
}

// These return references into the state, and destroyModel, takeModel and restoreModel change what
// they refer to.
const std::vector<ModelTexture> &modelTextures() {
    return state().textures;
}
const std::vector<int32_t> &diffuseTextureIndex() {
    return state().diffuseIndex;
}
const std::vector<int32_t> &emissionTextureIndex() {
    return state().emissionIndex;
}

} // namespace velmora::engine
