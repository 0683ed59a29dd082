#pragma once
// Helpers shared by the engine tests: scratch folders, small files written on the spot and
// driving the engine's workers to their end.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "engine/model/model_loader.h"
#include "engine/uv/uv_atlas.h"

namespace velmora::engine::test {

/// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "velmora_engine_";
        if (info) name += std::string(info->test_suite_name()) + "_" + info->name() + "_";
        for (char &c : name)
            if (c == '/') c = '_';
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                                    std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    /// Path of `name` inside the folder, as text.
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    /// The folder with a trailing "/".
    std::string folder() const { return path_.string() + "/"; }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// While it lives, files of this process grow to `bytes` at most: a write beyond fails with
/// EFBIG (SIGXFSZ ignored), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

/// Sanitizers reserve more address space than any limit would leave: tests of a limit skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// Bytes of address space the process holds now.
inline rlim_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return rlim_t{std::strtoull(line.c_str() + 7, nullptr, 10)} << 10;
    return 0;
}

/// For a child process: from now on it may take `room` more bytes of address space, and an
/// allocation beyond fails (std::bad_alloc). One malloc arena: a thread that cannot reserve one
/// of its own would try again at every allocation, which takes minutes.
inline void limitAddressSpace(rlim_t room) {
    ::mallopt(M_ARENA_MAX, 1);
    const rlim_t bytes = addressSpaceInUse() + room;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

/// In a child process: run(text) with `room` bytes of address space to spare beyond the stacks of
/// `threads` more threads; then the run's text and every file left in `dir` ("left NAME") on
/// standard error. Exits 1 when the run failed and left nothing in `dir`, 2 when it left files, 0
/// when it succeeded.
template <class Run>
[[noreturn]] void runWithLittleRoom(rlim_t room, int threads, const std::filesystem::path &dir, Run &&run) {
    pthread_attr_t attr;
    std::size_t stack = 0;
    ::pthread_attr_init(&attr);
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
    limitAddressSpace(room + static_cast<rlim_t>(threads) * stack);
    std::string text;
    const bool ok = run(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    int left = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::fprintf(stderr, "left %s\n", entry.path().filename().c_str());
        ++left;
    }
    std::_Exit(ok ? 0 : left > 0 ? 2 : 1);
}

inline void writeFile(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// Starts a load and waits until the worker has ended; true when it gave a model (finalised).
inline bool loadModel(const std::string &path) {
    startModelLoad(path);
    while (modelStatus() == ModelStatus::Loading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!isModelLoaded()) return false;
    finalizeModel();
    return modelStatus() == ModelStatus::Ready;
}

/// Unwraps the current model and waits; true when the atlas is ready.
inline bool unwrap(int resolution) {
    setAtlasResolution(resolution);
    startAtlasGeneration();
    while (atlasStatus() == AtlasStatus::Generating)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finalizeAtlas();
    return isAtlasReady();
}

inline std::string base64(const std::string &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int k = 3; k >= 0; --k)
            out += alphabet[(v >> (6 * k)) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

/// Little-endian bytes of plain values, for binary fixtures.
template <typename T> void appendLE(std::string &out, T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T)); // the test machine is little-endian, checked below
    out.append(reinterpret_cast<const char *>(raw), sizeof(T));
}
static_assert(std::endian::native == std::endian::little);

/// The unit cube [0,1]^3 as 8 corners and 12 triangles (outward, counter-clockwise).
struct CubeData {
    float corners[8][3];
    int triangles[12][3];
};
inline const CubeData &cube() {
    static const CubeData data = {
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
        {{0, 2, 1},
         {0, 3, 2},
         {4, 5, 6},
         {4, 6, 7},
         {0, 1, 5},
         {0, 5, 4},
         {1, 2, 6},
         {1, 6, 5},
         {2, 3, 7},
         {2, 7, 6},
         {3, 0, 4},
         {3, 4, 7}}};
    return data;
}

/// The cube as OBJ text (faces 1-based, no texture coordinates or normals).
inline std::string cubeObj() {
    std::string s;
    for (const auto &c : cube().corners)
        s += "v " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    for (const auto &t : cube().triangles)
        s += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " +
             std::to_string(t[2] + 1) + "\n";
    return s;
}

/// The cube as ASCII STL, one facet per triangle.
inline std::string cubeAsciiStl(const std::string &solidName = "cube") {
    std::string s = "solid " + solidName + "\n";
    for (const auto &t : cube().triangles) {
        s += "  facet normal 0 0 0\n    outer loop\n";
        for (int k = 0; k < 3; ++k) {
            const float *c = cube().corners[t[k]];
            s += "      vertex " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                 std::to_string(c[2]) + "\n";
        }
        s += "    endloop\n  endfacet\n";
    }
    s += "endsolid " + solidName + "\n";
    return s;
}

/// The cube as binary STL with the given 80-byte header start.
inline std::string cubeBinaryStl(const std::string &header = "binary cube") {
    std::string s = header;
    s.resize(80, ' ');
    appendLE<uint32_t>(s, 12);
    for (const auto &t : cube().triangles) {
        for (int c = 0; c < 3; ++c)
            appendLE<float>(s, 0.0f);
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                appendLE<float>(s, cube().corners[t[k]][c]);
        appendLE<uint16_t>(s, 0);
    }
    return s;
}

/// Axis-aligned bounds of a model's vertices: min x, y, z, max x, y, z.
inline std::array<float, 6> bounds(const objzModel &m) {
    std::array<float, 6> b = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (const MeshVertex &v : m.vertices)
        for (int c = 0; c < 3; ++c) {
            b[c] = std::min(b[c], v.position[c]);
            b[3 + c] = std::max(b[3 + c], v.position[c]);
        }
    return b;
}

/// A glTF asset assembled in code: accessors over one buffer, written as glTF with the buffer
/// embedded as a data URI, or as GLB.
class GltfBuilder {
public:
    int addFloats(const std::vector<float> &values, const char *type) {
        const int components = std::string(type) == "VEC3" ? 3 : std::string(type) == "VEC2" ? 2 : 1;
        std::string data;
        for (float v : values)
            appendLE(data, v);
        return addAccessor(data, 5126, type, values.size() / components, "");
    }
    int addIndices(const std::vector<uint16_t> &values) {
        std::string data;
        for (uint16_t v : values)
            appendLE(data, v);
        return addAccessor(data, 5123, "SCALAR", values.size(), "");
    }
    /// Raw bytes as a buffer view of their own (for images); returns the view index.
    int addView(const std::string &bytes) {
        align();
        views_.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(bin_.size()) +
                         ",\"byteLength\":" + std::to_string(bytes.size()) + "}");
        bin_ += bytes;
        return static_cast<int>(views_.size() - 1);
    }
    /// The whole asset; `rest` holds the other top-level members (nodes, meshes, ...), each
    /// followed by a comma.
    std::string json(const std::string &rest, bool embedBuffer = true) const {
        std::string buffer = "{\"byteLength\":" + std::to_string(bin_.size());
        if (embedBuffer) buffer += ",\"uri\":\"data:application/octet-stream;base64," + base64(bin_) + "\"";
        buffer += "}";
        return "{\"asset\":{\"version\":\"2.0\"}," + rest + "\"buffers\":[" + buffer + "],\"bufferViews\":[" +
               join(views_) + "],\"accessors\":[" + join(accessors_) + "]}";
    }
    std::string glb(const std::string &rest) const {
        std::string json = this->json(rest, false);
        while (json.size() % 4)
            json += ' ';
        std::string bin = bin_;
        while (bin.size() % 4)
            bin += '\0';
        std::string out = "glTF";
        appendLE<uint32_t>(out, 2);
        appendLE<uint32_t>(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
        appendLE<uint32_t>(out, static_cast<uint32_t>(json.size()));
        out += "JSON" + json;
        appendLE<uint32_t>(out, static_cast<uint32_t>(bin.size()));
        out += std::string("BIN\0", 4) + bin;
        return out;
    }

private:
    void align() {
        while (bin_.size() % 4)
            bin_ += '\0';
    }
    int addAccessor(const std::string &data, int componentType, const char *type, std::size_t count,
                    const std::string &) {
        const int view = addView(data);
        accessors_.push_back("{\"bufferView\":" + std::to_string(view) +
                             ",\"componentType\":" + std::to_string(componentType) +
                             ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"}");
        return static_cast<int>(accessors_.size() - 1);
    }
    static std::string join(const std::vector<std::string> &items) {
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i)
            out += (i ? "," : "") + items[i];
        return out;
    }
    std::string bin_;
    std::vector<std::string> views_;
    std::vector<std::string> accessors_;
};

/// The cube's corners and triangles as glTF accessors; returns {positions, indices}.
inline std::pair<int, int> addCube(GltfBuilder &b) {
    std::vector<float> p;
    for (const auto &c : cube().corners)
        p.insert(p.end(), c, c + 3);
    std::vector<uint16_t> i;
    for (const auto &t : cube().triangles)
        for (int k = 0; k < 3; ++k)
            i.push_back(static_cast<uint16_t>(t[k]));
    return {b.addFloats(p, "VEC3"), b.addIndices(i)};
}

} // namespace velmora::engine::test
