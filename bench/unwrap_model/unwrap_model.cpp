// Loads a model with the engine's load worker, unwraps it into a chart atlas, writes
// <OUTDIR>/<base>_UV.obj/.mtl/.png and prints one line of figures:
//   triangles, charts, atlas size, utilisation (covered texels / all texels), load and atlas
//   wall seconds, peak resident memory.
// The anchor it is judged against: utilisation 0.65-0.76 at resolution 1024 for scanned and
// organic meshes, in a tenth of 2.5-25 s.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "engine/atlas_export.h"
#include "engine/engine_error.h"
#include "engine/model_loader.h"
#include "engine/uv_atlas.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora::engine;

int fail(std::string what) {
    while (!what.empty() && what.back() == '\n')
        what.pop_back();
    std::fprintf(stderr, "unwrap_model: %s\n", what.c_str());
    return 1;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void waitABit() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: unwrap_model MODEL RESOLUTION OUTDIR\n");
        return 2;
    }
    const std::string modelPath = argv[1];
    char *end = nullptr;
    const long resolution = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || resolution < 0 || resolution > 65536) {
        std::fprintf(stderr, "unwrap_model: RESOLUTION must be a whole number from 0 to 65536\n");
        return 2;
    }
    const std::filesystem::path outDir = argv[3];

    initEngine();
    const auto loadStart = Clock::now();
    startModelLoad(modelPath);
    while (modelStatus() == ModelStatus::Loading)
        waitABit();
    if (!isModelLoaded())
        return fail(engineErrorText());
    finalizeModel();
    const double loadSeconds = secondsSince(loadStart);

    const auto atlasStart = Clock::now();
    setAtlasResolution(static_cast<int>(resolution));
    startAtlasGeneration();
    while (atlasStatus() == AtlasStatus::Generating)
        waitABit();
    if (!isAtlasGenerated())
        return fail(engineErrorText());
    finalizeAtlas();
    const double atlasSeconds = secondsSince(atlasStart);
    if (!isAtlasReady())
        return fail("Atlas not ready");

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (!std::filesystem::is_directory(outDir, ec))
        return fail("Failed to create output directory " + outDir.string());
    const std::string name = std::filesystem::path(modelPath).filename().string();
    const std::string base = name.substr(0, name.rfind('.'));
    const std::string stem = (outDir / (base + "_UV")).string();
    if (!exportAtlasObj(stem + ".obj", base, "UV") || !exportAtlasMtl(stem + ".mtl", base, "UV") ||
        !exportAtlasPng(stem + ".png", base))
        return fail("export to " + outDir.string() + " failed");

    const uint32_t width = atlasWidth(), height = atlasHeight();
    const uint32_t *image = atlasImage();
    uint64_t covered = 0;
    const uint64_t texels = static_cast<uint64_t>(width) * height;
    for (uint64_t i = 0; image && i < texels; ++i)
        covered += (image[i] & 0x80000000u) ? 1 : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("triangles %zu  charts %u  atlas %ux%u  utilisation %.3f  load %.3f s  atlas %.3f s  "
                "peak %.1f MiB\n",
                atlasIndices().size() / 3, atlasChartCount(), width, height,
                texels ? static_cast<double>(covered) / static_cast<double>(texels) : 0.0,
                loadSeconds, atlasSeconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
    destroyModel();
    return 0;
}
