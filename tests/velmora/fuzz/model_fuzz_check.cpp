// Checks shared by the model reader fuzz targets and their corpus replay.
#include "model_fuzz_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "engine/model/fbx_gltf_import.h"
#include "engine/model/model_check.h"
#include "engine/model/model_record.h"
#include "engine/model/obj_reader.h"
#include "engine/model/stl_reader.h"

namespace velmora::engine::test {
namespace {

// One scratch folder per process, removed at exit. Its name is kept in a plain array: a path
// object would be destroyed before the handler that reads it runs.
char g_scratch[4096];

// The folder is made on the first call only. mkdtemp fills in the XXXXXX inside g_scratch itself,
// and later calls return that same folder, so every input in a run overwrites the same few fixed
// file names.
std::filesystem::path scratch() {
    if (!g_scratch[0]) {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora_model_fuzz_XXXXXX").string();
        // copy writes no terminator. The array is static and so zero-filled, and at most size - 1
        // bytes are copied, so a NUL always follows the name.
        pattern.copy(g_scratch, sizeof g_scratch - 1);
        // A pattern as long as the buffer would have been cut short, so it aborts just as a failed
        // mkdtemp does.
        if (pattern.size() >= sizeof g_scratch || !::mkdtemp(g_scratch)) {
            std::fprintf(stderr, "cannot make the scratch folder %s: %s\n", pattern.c_str(),
                         std::strerror(errno));
            std::abort();
        }
        // This is registered once, because g_scratch[0] is non-zero after the first success. The
        // error_code overload keeps removal at exit from throwing.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_scratch, ec);
        });
    }
    return g_scratch;
}

// Truncating stops a shorter input from leaving the tail of the previous one. The stream is a
// temporary, so it is flushed and closed before the reader opens the path.
std::string write(const std::string &name, std::string_view bytes) {
    const std::string path = (scratch() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A failure has a reason; a model is one the loader takes, except for the faults the loader
// itself refuses (listed in `tolerated`).
std::string verdict(const objzModel *model, const std::string &reason, bool tolerateLoaderFaults) {
    // With no model, the only failure is a missing reason; a refusal that gives a reason is a
    // pass.
    if (!model) return reason.empty() ? "a failure without a reason" : "";
    const std::string fault = modelFault(*model);
    if (fault.empty()) return {};
    // Only the glTF and FBX cases pass true. For them, a model with no triangles or with a
    // non-finite number still passes. OBJ and STL models must pass modelFault outright.
    if (tolerateLoaderFaults &&
        (fault == kNoTriangles || fault.find("not a finite number") != std::string::npos))
        return {};
    return "the reader gave a faulty model: " + fault;
}

} // namespace

std::string checkModelInput(FuzzedReader reader, const uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string folder = scratch().string() + "/";
    std::string reason;
    switch (reader) {
    case FuzzedReader::Obj: {
        // The input is split at its first NUL. For example, "mtllib m.mtl\n\0newmtl a" gives
        // model.obj "mtllib m.mtl\n" and m.mtl "newmtl a". With no NUL, m.mtl is written empty so
        // an earlier input's MTL is not read, and substr(0, npos) keeps the whole input as the
        // OBJ.
        const std::size_t nul = bytes.find('\0');
        write("m.mtl", nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));
        const std::string path = write("model.obj", bytes.substr(0, nul));
        std::string warning;
        const auto model = loadObjModel(path, folder, reason, warning);
        return verdict(model.get(), reason, false);
    }
    case FuzzedReader::Stl: {
        const auto model = loadStlModel(write("model.stl", bytes), folder, &reason);
        return verdict(model.get(), reason, false);
    }
    case FuzzedReader::Gltf: {
        // Inputs that start with the four-byte GLB magic get the .glb name; all other inputs are
        // written as .gltf.
        const bool binary = bytes.substr(0, 4) == "glTF";
        const auto model = loadGltfModel(write(binary ? "model.glb" : "model.gltf", bytes), folder, &reason);
        return verdict(model.get(), reason, true);
    }
    case FuzzedReader::FbxRecord: {
        // Inputs with either leading marker go to the FBX loader; any other bytes are decoded as a
        // model record.
        if (bytes.substr(0, 7) == "Kaydara" || bytes.substr(0, 1) == ";") {
            const auto model = loadFbxModel(write("model.fbx", bytes), folder, &reason);
            return verdict(model.get(), reason, true);
        }
        const auto model = decodeModelRecord(bytes, reason);
        if (!model) return reason.empty() ? "a failure without a reason" : "";
        // A decoded record must re-encode to exactly the input bytes, so two different byte
        // strings never decode to the same model.
        if (encodeModelRecord(*model) != bytes) return "a decoded record does not encode back to its bytes";
        return {};
    }
    }
    // Reached only for a FuzzedReader value that no case above handles.
    return "unknown reader";
}

} // namespace velmora::engine::test
