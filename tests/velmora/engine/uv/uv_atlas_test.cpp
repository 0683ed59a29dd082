// The engine's unwrapping driver: output arrays, ignored faces, chart colours, worker settling,
// and the atlas contract on models that no one here wrote.

#include <gtest/gtest.h>

#include <map>

#include "atlas/atlas.h"
#include "engine/support/msvc_rand.h"
#include "engine/uv/uv_atlas.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using test::ScratchDir;
using test::writeFile;
using test::unwrap;

// The model and atlas are reached through free functions with no handle passed. So each test
// clears them, initialises the engine before it runs and clears them again after.
class UvAtlas : public ::testing::Test {
protected:
    void SetUp() override {
        destroyModel();
        initEngine();
    }
    void TearDown() override { destroyModel(); }
};

// The first three of a chart's four colour floats, each multiplied by 255 and truncated: the same
// conversion the PNG export test checks.
std::array<int, 3> colourBytes(std::size_t chart) {
    const std::vector<float> &c = atlasChartColors();
    return {static_cast<int>(c[4 * chart] * 255), static_cast<int>(c[4 * chart + 1] * 255),
            static_cast<int>(c[4 * chart + 2] * 255)};
}

// Signed area of the triangle in atlas coordinates, from the cross product of edges ab and ac. It
// is positive when a, b and c run counterclockwise and zero for a collapsed face.
double uvArea(const MeshVertex &a, const MeshVertex &b, const MeshVertex &c) {
    return 0.5 * ((double(b.atlasUv[0]) - a.atlasUv[0]) * (double(c.atlasUv[1]) - a.atlasUv[1]) -
                  (double(c.atlasUv[0]) - a.atlasUv[0]) * (double(b.atlasUv[1]) - a.atlasUv[1]));
}

// Each value becomes a byte as (value % 255 + 192) × 0.5, truncated, so bytes range from 96 to
// 223. Nine values from seed 13 are checked, and the first three equal the bytes expected for
// chart 0.
TEST(MsvcRand, MatchesTheMicrosoftRuntime) {
    MsvcRand rng(13);
    std::vector<int> bytes;
    for (int i = 0; i < 9; ++i)
        bytes.push_back(static_cast<int>((rng.next() % 255 + 192) * 0.5));
    EXPECT_EQ(bytes, (std::vector<int>{136, 124, 159, 197, 167, 216, 220, 208, 190}));
    MsvcRand fresh; // seed 1, as without srand
    EXPECT_EQ(fresh.next(), 41);
    EXPECT_EQ(fresh.next(), 18467);
}

// The output has one index per model index, in the same order. Each output corner must copy its
// model vertex's position and normal bit for bit, with atlas coordinates inside 0..1. The colour
// list holds four floats per chart, and chart 0's fourth float is its type.
TEST_F(UvAtlas, OutputKeepsInputFaceOrderAndModelVertices) {
    ScratchDir dir;
    writeFile(dir.file("cube.stl"), test::cubeAsciiStl());
    ASSERT_TRUE(test::loadModel(dir.file("cube.stl")));
    ASSERT_TRUE(unwrap(256));
    const objzModel &model = *currentModel();
    const auto &vertices = atlasVertices();
    const auto &indices = atlasIndices();
    ASSERT_EQ(indices.size(), model.indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        ASSERT_LT(indices[i], vertices.size());
        const MeshVertex &out = vertices[indices[i]];
        const MeshVertex &in = model.vertices[model.indices[i]];
        EXPECT_EQ(std::memcmp(out.position, in.position, sizeof in.position), 0);
        EXPECT_EQ(std::memcmp(out.normal, in.normal, sizeof in.normal), 0);
        EXPECT_GE(out.atlasUv[0], 0.0f);
        EXPECT_LE(out.atlasUv[0], 1.0f);
        EXPECT_GE(out.atlasUv[1], 0.0f);
        EXPECT_LE(out.atlasUv[1], 1.0f);
    }
    EXPECT_GT(atlasWidth(), 0u);
    EXPECT_NE(atlasImage(), nullptr);
    ASSERT_GE(atlasChartColors().size(), 4u);
    EXPECT_EQ(atlasChartColors().size(), 4u * atlasChartCount());
    EXPECT_EQ(colourBytes(0), (std::array<int, 3>{136, 124, 159}));
    const atlas::Chart &first = currentAtlas()->output().meshes[0].chartArray[0];
    EXPECT_EQ(atlasChartColors()[3], static_cast<float>(static_cast<int>(first.type)));
}

// See has d 0.5, glow a nonzero Ke, tr has Tr 0.5 and plain has none of these. Only materials 0
// and 1 (see and glow) are expected to be left out: zero coordinates, with their faces kept in
// place in the index list. Tr and plain must get charts of positive area.
TEST_F(UvAtlas, TransparentAndEmissiveMaterialsAreLeftOutInPlace) {
    ScratchDir dir;
    writeFile(dir.file("m.mtl"), "newmtl see\nd 0.5\nnewmtl glow\nKe 0 0.1 0\n"
                                 "newmtl tr\nTr 0.5\nnewmtl plain\nKd 1 1 1\n");
    // Four separate quads, one per material, in one object.
    std::string obj = "mtllib m.mtl\n";
    const char *mats[] = {"see", "glow", "tr", "plain"};
    for (int q = 0; q < 4; ++q) {
        const std::string x0 = std::to_string(2 * q), x1 = std::to_string(2 * q + 1);
        obj += "v " + x0 + " 0 0\nv " + x1 + " 0 0\nv " + x1 + " 1 0\nv " + x0 + " 1 0\n";
    }
    for (int q = 0; q < 4; ++q) {
        // OBJ indices start at 1, so quad q uses vertices 4q+1 to 4q+4. The four quads become
        // eight triangles, 24 indices in all.
        const int b = 4 * q + 1;
        obj += std::string("usemtl ") + mats[q] + "\nf " + std::to_string(b) + " " + std::to_string(b + 1) +
               " " + std::to_string(b + 2) + " " + std::to_string(b + 3) + "\n";
    }
    writeFile(dir.file("m.obj"), obj);
    ASSERT_TRUE(test::loadModel(dir.file("m.obj")));
    ASSERT_TRUE(unwrap(128));
    const objzModel &model = *currentModel();
    const auto &vertices = atlasVertices();
    const auto &indices = atlasIndices();
    ASSERT_EQ(indices.size(), 24u);
    for (const ObjzMesh &mesh : model.meshes) {
        const bool ignored = mesh.materialIndex == 0 || mesh.materialIndex == 1;
        SCOPED_TRACE(model.materials[static_cast<std::size_t>(mesh.materialIndex)].name);
        for (uint32_t i = mesh.firstIndex; i < mesh.firstIndex + mesh.indexCount; i += 3) {
            const MeshVertex &a = vertices[indices[i]], &b = vertices[indices[i + 1]],
                             &c = vertices[indices[i + 2]];
            if (ignored) {
                for (const MeshVertex *v : {&a, &b, &c}) {
                    EXPECT_EQ(v->atlasUv[0], 0.0f);
                    EXPECT_EQ(v->atlasUv[1], 0.0f);
                }
            } else {
                EXPECT_GT(uvArea(a, b, c), 0.0);
            }
        }
    }
}

// Three nodes are built: the cube, a mesh with an empty index list, and the cube again moved 3
// along x. Each node must give one object and one atlas mesh, with the middle mesh empty. The
// third object's 36 indices must point past the vertices of the first two atlas meshes.
TEST_F(UvAtlas, EachObjectIsOneAtlasMeshAndFacelessObjectsGiveEmptyMeshes) {
    ScratchDir dir;
    test::GltfBuilder b;
    const auto [pos, idx] = test::addCube(b);
    const int none = b.addIndices({});
    const std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "},\"indices\":";
    writeFile(dir.file("three.gltf"),
              b.json("\"nodes\":[{\"mesh\":0},{\"mesh\":1},{\"mesh\":0,\"translation\":[3,0,0]}],"
                     "\"meshes\":[{\"primitives\":[" +
                     prim + std::to_string(idx) +
                     "}]},"
                     "{\"primitives\":[" +
                     prim + std::to_string(none) + "}]}],"));
    ASSERT_TRUE(test::loadModel(dir.file("three.gltf")));
    ASSERT_EQ(currentModel()->objects.size(), 3u);
    ASSERT_TRUE(unwrap(128));
    const atlas::Output &out = currentAtlas()->output();
    ASSERT_EQ(out.meshes.size(), 3u);
    EXPECT_TRUE(out.meshes[1].indexArray.empty());
    const auto firstCount =
        static_cast<uint32_t>(out.meshes[0].vertexArray.size() + out.meshes[1].vertexArray.size());
    ASSERT_EQ(atlasIndices().size(), 72u);
    for (std::size_t i = 36; i < 72; ++i)
        EXPECT_GE(atlasIndices()[i], firstCount);
    // The third object's first output corner must lie within 4 in x of that object's first model
    // vertex.
    EXPECT_NEAR(atlasVertices()[atlasIndices()[36]].position[0],
                currentModel()->vertices[currentModel()->objects[2].firstVertex].position[0], 4.0f);
}

// A file without faces gives no model at all (the load fails), so the atlas never meets a model
// without objects.
TEST_F(UvAtlas, FileWithoutFacesGivesNoModelToUnwrap) {
    ScratchDir dir;
    writeFile(dir.file("points.obj"), "v 0 0 0\nv 1 0 0\n");
    EXPECT_FALSE(test::loadModel(dir.file("points.obj")));
    EXPECT_EQ(currentModel(), nullptr);
}

// Generation started with startAtlasGeneration is expected to be settled by the next engine call.
// After the resolution change, the status is None with width 0, and a full unwrap still succeeds.
// discardAtlas must then empty the atlas, its width and its image.
TEST_F(UvAtlas, NewRequestsSettleTheEarlierWorker) {
    ScratchDir dir;
    writeFile(dir.file("cube.stl"), test::cubeAsciiStl());
    ASSERT_TRUE(test::loadModel(dir.file("cube.stl")));
    setAtlasResolution(64);
    startAtlasGeneration();
    initEngine(); // waits for the worker before resetting the pack options
    EXPECT_FALSE(atlasStatus() == AtlasStatus::Generating);
    setAtlasResolution(64);
    startAtlasGeneration();
    setAtlasResolution(128); // waits, drops the unfinalised result
    EXPECT_EQ(atlasStatus(), AtlasStatus::None);
    EXPECT_EQ(atlasWidth(), 0u);
    ASSERT_TRUE(unwrap(128));
    discardAtlas();
    EXPECT_TRUE(isAtlasEmpty());
    EXPECT_EQ(atlasWidth(), 0u);
    EXPECT_EQ(atlasImage(), nullptr);
}

// The hard contract, checked on the output the engine hands on: every charted face inside the
// atlas, none flipped, no texel centre inside two faces, and the same result twice.
void expectAtlasContract(const std::string &path) {
    ASSERT_TRUE(test::loadModel(path));
    ASSERT_TRUE(unwrap(512));
    const std::vector<MeshVertex> first = atlasVertices();
    const std::vector<uint32_t> firstIndices = atlasIndices();
    const uint32_t width = atlasWidth(), height = atlasHeight();
    ASSERT_GT(width, 0u);
    // For each texel, the face whose interior holds its centre, or −1 for none. A second face
    // claiming the same texel fails the test.
    std::vector<int32_t> owner(static_cast<std::size_t>(width) * height, -1);
    for (std::size_t t = 0; t < firstIndices.size(); t += 3) {
        const MeshVertex &a = first[firstIndices[t]], &b = first[firstIndices[t + 1]],
                         &c = first[firstIndices[t + 2]];
        const double area = uvArea(a, b, c);
        // A negative area means a flipped face. Zero marks a face left out of the atlas, which
        // takes no texels.
        ASSERT_GE(area, 0.0) << "flipped face " << t / 3;
        if (area == 0.0) continue; // left out (degenerate)
        double x[3], y[3];
        const MeshVertex *corner[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            ASSERT_GE(corner[k]->atlasUv[0], 0.0f);
            ASSERT_LE(corner[k]->atlasUv[0], 1.0f);
            ASSERT_GE(corner[k]->atlasUv[1], 0.0f);
            ASSERT_LE(corner[k]->atlasUv[1], 1.0f);
            // Coordinates are scaled to texel units. For example, u 0.5 on a 512 width gives x
            // 256, so centres sit at whole numbers plus 0.5.
            x[k] = corner[k]->atlasUv[0] * double(width);
            y[k] = corner[k]->atlasUv[1] * double(height);
        }
        // Bounding box in texels, widened by floor and ceil and clipped to the image, so every
        // centre the face could hold is tested.
        const int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
        const int x1 = std::min(int(width) - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
        const int y1 = std::min(int(height) - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                const double cx = px + 0.5, cy = py + 0.5;
                bool inside = true;
                // A centre must lie strictly left of all three edges, by more than 1e-9. A centre
                // exactly on a shared edge then counts for neither face and cannot cause a false
                // clash. This relies on counterclockwise order, which the area check has already
                // required.
                for (int k = 0; k < 3 && inside; ++k) {
                    const int n = (k + 1) % 3;
                    inside = (x[n] - x[k]) * (cy - y[k]) - (y[n] - y[k]) * (cx - x[k]) > 1e-9;
                }
                if (!inside) continue;
                int32_t &o = owner[static_cast<std::size_t>(py) * width + px];
                ASSERT_EQ(o, -1) << "faces " << o << " and " << t / 3 << " share texel " << px << "," << py;
                o = static_cast<int32_t>(t / 3);
            }
    }
    // A second unwrap of the same model must give identical indices and byte-identical vertices,
    // so the result is repeatable.
    ASSERT_TRUE(unwrap(512));
    EXPECT_EQ(atlasIndices(), firstIndices);
    ASSERT_EQ(atlasVertices().size(), first.size());
    EXPECT_EQ(std::memcmp(atlasVertices().data(), first.data(), first.size() * sizeof(MeshVertex)), 0);
}

// The contract is run on the assimp test models when they are installed at this path; otherwise
// the test is skipped.
TEST_F(UvAtlas, ContractHoldsOnAssimpTestModels) {
    const std::string root = "/usr/share/assimp/models/";
    if (!std::filesystem::exists(root + "OBJ/spider.obj"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const char *file : {"OBJ/spider.obj", "STL/Spider_binary.stl", "FBX/spider.fbx",
                             "glTF2/BoxTextured-glTF/BoxTextured.gltf", "OBJ/box.obj"}) {
        SCOPED_TRACE(file);
        expectAtlasContract(root + file);
    }
}

} // namespace
} // namespace velmora::engine
