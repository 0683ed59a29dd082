// The one-chart atlas from the model's own texture coordinates and the texture hand-over.
#include "engine/uv/model_uv_atlas.h"

#include "atlas/atlas.h"
#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine/uv/uv_atlas.h"

#include <QImage>

#include <cstdio>
#include <mutex>
#include <new>
#include <numeric>

namespace velmora::engine {

namespace {

// Guards only the externalTexture pointer, not the image it points to.
std::mutex textureMutex;
// Borrowed, never owned or copied; the caller keeps the image alive while it is set.
const QImage *externalTexture = nullptr;

} // namespace

// The pointer is stored under the lock and the log line printed after it is released; a non-null
// pointer to a null image is stored, but buildAtlasFromModelUV ignores it.
void setExternalTexture(const QImage *texture) {
    {
        std::lock_guard<std::mutex> lock(textureMutex);
        externalTexture = texture;
    }
    if (texture == nullptr || texture->isNull())
        std::printf("[Bake] External texture cleared\n");
    else
        std::printf("[Bake] External texture set: %dx%d\n", texture->width(), texture->height());
    std::fflush(stdout);
}

// The lock is dropped before setExternalTexture because that function locks the same non-recursive
// std::mutex again.
void releaseExternalTexture(const QImage *texture) {
    {
        std::lock_guard<std::mutex> lock(textureMutex);
        if (externalTexture != texture) return;
    }
    setExternalTexture(nullptr);
}

bool buildAtlasFromModelUV() {
    std::printf("[Atlas] Setting atlas from original model UV...\n");
    // A model whose status is anything but Ready counts as no model.
    const objzModel *model = modelStatus() == ModelStatus::Ready ? currentModel() : nullptr;
    if (model == nullptr) {
        std::printf("[Atlas] Error: No model data\n");
        reportEngineError("No model data");
        std::fflush(stdout);
        return false;
    }
    if (model->vertices.empty() || model->indices.empty()) {
        std::printf("[Atlas] Error: No vertex or index data\n");
        reportEngineError("No vertex or index data");
        std::fflush(stdout);
        return false;
    }

    int width = 1024, height = 1024;
    {
        // The lock is held only while the size is read; the image is not used afterwards.
        std::lock_guard<std::mutex> lock(textureMutex);
        if (externalTexture != nullptr && !externalTexture->isNull()) {
            width = externalTexture->width();
            height = externalTexture->height();
            std::printf("[Atlas] Using external texture size: %dx%d\n", width, height);
        }
    }
    std::printf("[Atlas] Final atlas size: %dx%d\n", width, height);

    const std::size_t vertexCount = model->vertices.size();
    const std::size_t indexCount = model->indices.size();
    // Everything is built into local objects and handed over only at the end, so a failure leaves
    // the current atlas untouched.
    auto record = std::make_unique<atlas::Atlas>();
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    try {
        atlas::Output &out = record->output();
        out.width = static_cast<uint32_t>(width);
        out.height = static_cast<uint32_t>(height);
        out.atlasCount = 1;
        out.chartCount = 1;
        out.utilization = 1.0f;
        // Sized in size_t so that width * height cannot overflow int; every texel gets
        // kImageHasChartBit.
        out.image.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                         atlas::kImageHasChartBit);

        atlas::Mesh &mesh = out.meshes.emplace_back();
        atlas::Chart &chart = mesh.chartArray.emplace_back();
        // One face per whole triangle, numbered 0, 1, 2 and so on by iota; a trailing partial
        // triangle is dropped.
        chart.faceArray.resize(indexCount / 3);
        std::iota(chart.faceArray.begin(), chart.faceArray.end(), 0u);
        chart.atlasIndex = 0;
        chart.type = atlas::ChartType::Planar;
        chart.material = 0;
        mesh.indexArray.assign(model->indices.begin(), model->indices.end());
        mesh.vertexArray.resize(vertexCount);
        vertices.resize(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const MeshVertex &mv = model->vertices[i];
            atlas::Vertex &av = mesh.vertexArray[i];
            av.atlasIndex = 0;
            av.chartIndex = 0;
            // Texcoord (0.25, 0.5) on a 1024 x 512 texture gives texel uv (512, 384) and atlasUv
            // (0.5, 0.75).
            av.uv[0] = mv.texcoord[1] * static_cast<float>(width);
            av.uv[1] = (1.0f - mv.texcoord[0]) * static_cast<float>(height);
            // Points each atlas vertex back at model vertex i, as the copy is one to one.
            av.xref = static_cast<uint32_t>(i);
            // u and v change places, one of them mirrored, so that the pixel rule of the
            // texture follows the model's own coordinates.
            vertices[i] = mv;
            vertices[i].atlasUv[0] = mv.texcoord[1];
            vertices[i].atlasUv[1] = 1.0f - mv.texcoord[0];
        }
        indices = model->indices;
    } catch (const std::bad_alloc &) {
        std::printf("[Atlas] Error: Out of memory for a %dx%d atlas\n", width, height);
        reportEngineError("Out of memory for a %dx%d atlas", width, height);
        std::fflush(stdout);
        return false;
    }
    // Ownership of the record and both vectors moves to the ready atlas in one call.
    setReadyAtlas(std::move(record), std::move(vertices), std::move(indices));
    std::printf("[Atlas] Original UV atlas created successfully (UV swapped)!\n");
    std::fflush(stdout);
    return true;
}

} // namespace velmora::engine
