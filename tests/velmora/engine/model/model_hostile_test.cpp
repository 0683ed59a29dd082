// Broken and hostile model files through the loading entry point: each one fails with a reason
// that names its fault, and the program goes on (the FBX ones through the import helper).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "engine/model/fbx_gltf_import.h"
#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using test::ScratchDir;
using test::writeFile;

// Polls every millisecond until the status leaves Loading, then returns the final status.
ModelStatus loadAndWait(const std::string &path) {
    startModelLoad(path);
    while (modelStatus() == ModelStatus::Loading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return modelStatus();
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A binary FBX whose top node holds `depth` nodes each inside the one before.
std::string nestedFbx(int depth) {
    // The 23-byte header, then a 32-bit version word.
    std::string out("Kaydara FBX Binary  \0\x1a\0", 23);
    test::appendLE(out, uint32_t{7400});
    const uint32_t first = static_cast<uint32_t>(out.size());
    // Each node record takes 14 bytes: an end offset, two zero words, a one-byte name length and
    // the name 'A'. Example: depth 2 gives first 27 and innerEnd 55.
    const uint32_t innerEnd = first + 14u * static_cast<uint32_t>(depth);
    for (int i = 0; i < depth; ++i) {
        // Node i ends 13 bytes past its child's end, once the child's 13-byte end mark is counted;
        // with depth 2, node 1 ends at 55 and node 0 at 68.
        const uint32_t end = innerEnd + 13u * static_cast<uint32_t>(depth - 1 - i);
        test::appendLE(out, end);
        test::appendLE(out, uint32_t{0});
        test::appendLE(out, uint32_t{0});
        out += '\x01';
        out += 'A';
    }
    out += std::string(13u * static_cast<uint32_t>(depth), '\0'); // the end mark of each parent
    // A last 13-byte zero record closes the top level.
    out += std::string(13, '\0');
    return out;
}

// glTF text with the cube and `rest` members.
std::string cubeGltf(const std::string &nodes, const std::string &extra = "") {
    // addCube returns the indices of the cube's position and index accessors, and the mesh refers
    // to them.
    test::GltfBuilder b;
    const auto [pos, idx] = test::addCube(b);
    return b.json(nodes + "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                  std::to_string(pos) + "},\"indices\":" + std::to_string(idx) + "}]}]," + extra);
}

std::string binaryStlWithCorner(float x) {
    // 80-byte header and one triangle: a normal of (0,0,1), corners (x,0,0), (1,0,0) and (0,1,0),
    // and a 2-byte attribute, 134 bytes in all.
    std::string out(80, ' ');
    test::appendLE(out, uint32_t{1});
    for (float v : {0.f, 0.f, 1.f, x, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        test::appendLE(out, v);
    out += std::string(2, '\0');
    return out;
}

struct HostileCase {
    const char *what;
    // dir.file gives its full path.
    const char *file; // name in the scratch folder
    // Called with the scratch folder and that path; it creates whatever the case loads.
    std::function<void(const ScratchDir &, const std::string &)> make;
    // The error text must contain this.
    const char *reason; // part of the error text
};

class ModelHostile : public ::testing::Test {
protected:
    // destroyModel runs before and after every test.
    void SetUp() override {
        destroyModel();
        reportEngineError(nullptr);
    }
    void TearDown() override { destroyModel(); }
};

TEST_F(ModelHostile, EveryFileFailsWithItsReasonAndNothingEndsTheProgram) {
    // Each case carries its own way of putting something at the path: text, a link, a copied fuzz
    // file, a FIFO or a folder.
    auto text = [](std::string content) {
        return [content](const ScratchDir &, const std::string &path) { writeFile(path, content); };
    };
    auto link = [](std::string target) {
        return [target](const ScratchDir &, const std::string &path) {
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        };
    };
    auto fixture = [](std::string name) {
        return [name](const ScratchDir &, const std::string &path) {
            // The fuzz files sit at a fixed place relative to TEST_DATA_DIR.
            std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/../../fuzz/corpus/fbx/" + name, path);
        };
    };
    static const char pngHead[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0";
    // The length is given explicitly, so the embedded zero bytes stay in the string and the
    // terminator does not.
    const std::string png(pngHead, sizeof pngHead - 1);
    std::string noise;
    // 300 bytes of a fixed pattern, the same on every run.
    for (int i = 0; i < 300; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 251);
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::vector<HostileCase> cases = {
        {"fuzzed FBX 1", "c1.fbx", fixture("crash-1"), "FBX importer"},
        {"fuzzed FBX 3", "c3.fbx", fixture("crash-3"), "FBX importer"},
        {"fuzzed FBX 5", "c5.fbx", fixture("crash-5"), "FBX importer"},
        {"fuzzed FBX 7", "c7.fbx", fixture("crash-7"), "FBX importer"},
        {"fuzzed FBX 9", "c9.fbx", fixture("crash-9"), "FBX importer"},
        {"FBX with 50,000 nested blocks", "deep.fbx", text(nestedFbx(50000)), ""},
        {"empty FBX", "empty.fbx", text(""), ""},
        {"FIFO named .fbx", "pipe.fbx",
         [](const ScratchDir &, const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"FIFO named .stl", "pipe.stl",
         [](const ScratchDir &, const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"folder named .obj", "dir.obj",
         [](const ScratchDir &, const std::string &p) { std::filesystem::create_directory(p); },
         "is not a regular file"},
        {"OBJ linked to /dev/zero", "zero.obj", link("/dev/zero"), "is not a regular file"},
        {"glTF linked to /dev/zero", "zero.gltf", link("/dev/zero"), "is not a regular file"},
        {"STL linked to /dev/zero", "zero.stl", link("/dev/zero"), "is not a regular file"},
        {"glTF buffer in /dev/zero", "buffer.gltf",
         text("{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":12,\"uri\":\"" +
              repeat("../", 30) + "dev/zero\"}]}"),
         "is not a regular file"},
        {"empty OBJ", "empty.obj", text(""), "no triangles"},
        {"random bytes as OBJ", "noise.obj", text(noise), "no triangles"},
        {"PNG renamed .obj", "picture.obj", text(png), "no triangles"},
        {"text file as OBJ", "notes.obj", text("Shopping list:\nmilk\nbread\n"), "no triangles"},
        {"OBJ cut inside its vertex list", "cut.obj", text("v 0 0 0\nv 1 0 0\nv 0 1"), "no triangles"},
        {"OBJ index beyond 32 bits", "wrap.obj", text(tri + "f 1 2 4294967299\n"),
         "line 4: index '4294967299' is out of range"},
        {"OBJ nan", "nan.obj", text("v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
         "line 1: number 'nan' is not a finite number"},
        {"OBJ inf", "inf.obj", text("v 0 0 0\nv 1 inf 0\nv 0 1 0\nf 1 2 3\n"),
         "line 2: number 'inf' is not a finite number"},
        {"OBJ 1e400", "big.obj", text("v 0 0 0\nv 1 0 0\nvt 0 1e400\nf 1 2 3\n"),
         "line 3: number '1e400' is not a finite number"},
        {"empty STL", "empty.stl", text(""), "84-byte header"},
        {"random bytes as STL", "noise.stl", text(noise), "triangles"},
        {"ASCII STL nan", "nan.stl",
         text("solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex nan 0 0\n"
              "vertex 0 1 0\nendloop\nendfacet\nendsolid\n"),
         "line 5: coordinate 'nan' is not a finite number"},
        {"ASCII STL 1e400", "big.stl",
         text("solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
              "vertex 0 1e400 0\nendloop\nendfacet\nendsolid\n"),
         "line 6: coordinate '1e400' is not a finite number"},
        {"binary STL inf", "inf.stl", text(binaryStlWithCorner(INFINITY)),
         "triangle 1: corner 1 is not a finite number"},
        {"empty glTF", "empty.gltf", text(""), ""},
        {"glTF 30,000 arrays deep in extras", "deep.gltf",
         text(cubeGltf("\"nodes\":[{\"mesh\":0}],",
                       "\"extras\":" + repeat("[", 30000) + repeat("]", 30000) + ",")),
         "nested deeper than 128"},
        {"glTF primitive of 7 indices", "seven.gltf",
         [](const ScratchDir &, const std::string &path) {
             test::GltfBuilder b;
             const auto [pos, idx] = test::addCube(b);
             (void)idx;
             // Seven indices is not a multiple of three.
             const int seven = b.addIndices({0, 1, 2, 0, 3, 4, 5});
             writeFile(path,
                       b.json("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"name\":\"m\","
                              "\"primitives\":[{\"attributes\":{\"POSITION\":" +
                              std::to_string(pos) + "},\"indices\":" + std::to_string(seven) + "}]}],"));
         },
         "mesh 0 ('m') primitive 0: 7 indices, not a whole number of triangles"},
        {"glTF whose triangles have no area", "flat.gltf",
         [](const ScratchDir &, const std::string &path) {
             test::GltfBuilder b;
             const auto [pos, idx] = test::addCube(b);
             (void)idx;
             // Every triangle repeats index 0, so none has any area.
             const int flat = b.addIndices({0, 0, 1, 0, 2, 0});
             writeFile(path, b.json("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                                    "{\"POSITION\":" +
                                    std::to_string(pos) + "},\"indices\":" + std::to_string(flat) + "}]}],"));
         },
         "no triangles"},
        {"OBJ of triangles on a line", "line.obj", text("v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\nf 1 1 2\n"),
         "no triangles"},
        {"unknown suffix", "model.ply", text("ply\n"), "unknown file type 'ply'"},
    };
    ScratchDir dir;
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.file);
        c.make(dir, path);
        // A failed load leaves the status at None.
        EXPECT_EQ(loadAndWait(path), ModelStatus::None);
        const std::string error = engineErrorText();
        // rfind from position 0 checks that the text starts with the prefix.
        EXPECT_EQ(error.rfind("Error loading", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The text must be longer than the prefix, the path and three more characters, so it says
        // more than which file failed.
        EXPECT_GT(error.size(), std::strlen("Error loading '") + path.size() + 3) << error;
        // No model is left behind after a failed load.
        EXPECT_EQ(currentModel(), nullptr);
    }
}

TEST_F(ModelHostile, EndlessSideFilesLeaveTheModelWithoutThem) {
    // A material library and a texture that lead to an endless device: the model loads, the
    // library's materials and the texture's pixels are missing.
    ScratchDir dir;
    // The texture path leads to an endless device.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.png").c_str()), 0);
    // Thirty "../" climb to the root from any folder up to thirty levels deep, so both materials
    // end at /dev/zero.
    writeFile(dir.file("m.mtl"),
              "newmtl a\nmap_Kd zero.png\nnewmtl b\nmap_Kd " + repeat("../", 30) + "dev/zero\n");
    writeFile(dir.file("textured.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                        "usemtl a\nf 1 2 3\nusemtl b\nf 1 3 2\n");
    writeFile(dir.file("library.obj"),
              "mtllib " + repeat("../", 30) + "dev/zero\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(test::loadModel(dir.file("textured.obj")));
    // Both textures stay in the list, each with no pixels.
    ASSERT_EQ(modelTextures().size(), 2u);
    EXPECT_TRUE(modelTextures()[0].pixels.empty());
    EXPECT_TRUE(modelTextures()[1].pixels.empty());
    // Here the material library itself is /dev/zero.
    ASSERT_TRUE(test::loadModel(dir.file("library.obj")));
    EXPECT_TRUE(currentModel()->materials.empty());
}

TEST_F(ModelHostile, DeepNodeChainLoadsWithoutRecursion) {
    ScratchDir dir;
    std::string nodes = "\"nodes\":[";
    // 30000 nodes, each the only child of the one before; only the last holds the mesh.
    const int n = 30000;
    for (int i = 0; i + 1 < n; ++i)
        nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
    nodes += "{\"mesh\":0}],";
    writeFile(dir.file("chain.gltf"), cubeGltf(nodes));
    ASSERT_TRUE(test::loadModel(dir.file("chain.gltf"))) << engineErrorText();
    // 36 indices are the cube's 12 triangles, reached through the whole chain.
    EXPECT_EQ(currentModel()->indices.size(), 36u);
}

TEST_F(ModelHostile, ReusedMeshCopiesOnlyTheVerticesItsTrianglesUse) {
    // One triangle indexing 3 of 10,000 vertices, placed by 200 nodes: 600 vertices, not 2 M.
    ScratchDir dir;
    test::GltfBuilder b;
    // All 10000 vertices sit at the origin except 5000 at (1,0,0) and 9999 at (0,1,0).
    std::vector<float> p(3 * 10000, 0.0f);
    p[3 * 5000] = 1;
    p[3 * 9999 + 1] = 1;
    const int pos = b.addFloats(p, "VEC3");
    const int idx = b.addIndices({0, 5000, 9999});
    std::string nodes = "\"nodes\":[";
    // 200 nodes place the same mesh, each moved by i along x.
    for (int i = 0; i < 200; ++i)
        nodes += std::string(i ? "," : "") + "{\"mesh\":0,\"translation\":[" + std::to_string(i) + ",0,0]}";
    nodes += "],";
    writeFile(dir.file("reuse.glb"),
              b.glb(nodes + "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                    std::to_string(pos) + "},\"indices\":" + std::to_string(idx) + "}]}],"));
    ASSERT_TRUE(test::loadModel(dir.file("reuse.glb"))) << engineErrorText();
    const objzModel &m = *currentModel();
    // 200 nodes × 3 vertices used.
    EXPECT_EQ(m.vertices.size(), 600u);
    ASSERT_EQ(m.indices.size(), 600u);
    // The second node's first index is 3, so each node's vertices follow the previous node's.
    EXPECT_EQ(m.indices[3], 3u);
    // Vertex 4 is the second node's copy of (1,0,0), moved by 1.
    EXPECT_EQ(m.vertices[4].position[0], 2.0f); // second node: x + 1
}

// In a child: the load with 32 MiB of address space to spare; its failure text on standard error,
// exit 1 when it failed.
[[noreturn]] void loadWithLittleRoom(const ScratchDir &dir) {
    // Leaves 32 MiB of address space (32 << 20).
    test::limitAddressSpace(rlim_t{32} << 20);
    const bool loaded = loadAndWait(dir.file("many.obj")) == ModelStatus::Loaded;
    // The error text goes to standard error, where EXPECT_EXIT matches it.
    std::fprintf(stderr, "%s\n", engineErrorText().c_str());
    // The folder is removed here because std::_Exit runs no destructors, so ScratchDir's cleanup
    // never runs in the child.
    std::filesystem::remove_all(dir.path());
    std::_Exit(loaded ? 0 : 1);
}

// An allocation that fails throws std::bad_alloc (no allocator that aborts instead): the load
// worker reports it and the program goes on.
TEST(ModelLoadMemory, ALoadBeyondTheAddressSpaceFailsWithOutOfMemory) {
    if (test::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit would leave";
    ScratchDir dir;
    // 8 MB of text whose model takes several times that.
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // 2^20 lines of 8 bytes each make 8 MiB of text.
    obj += repeat("f 1 2 3\n", 1 << 20);
    writeFile(dir.file("many.obj"), obj);
    // The threadsafe style runs the child from a fresh start of the test program instead of a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 1, and its standard error must match "out of memory".
    EXPECT_EXIT(loadWithLittleRoom(dir), ::testing::ExitedWithCode(1), "out of memory");
}

TEST(FbxImport, ACancelledLoadEndsTheHelper) {
    // Set before the call, so the load is cancelled from its start.
    const std::atomic<bool> cancel{true};
    std::string reason;
    EXPECT_EQ(
        loadFbxModel(std::string(TEST_DATA_DIR) + "/../../fuzz/corpus/fbx/crash-1", "", &reason, &cancel),
        nullptr);
    // A cancelled load returns nullptr and sets this reason.
    EXPECT_EQ(reason, "the load was cancelled");
}

} // namespace
} // namespace velmora::engine
