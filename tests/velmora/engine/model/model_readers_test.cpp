// The readers that turn OBJ+MTL, STL, glTF/GLB and FBX files into the model record.

#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <fstream>

#include "engine/model/fbx_gltf_import.h"
#include "engine/model/model_record.h"
#include "engine/model/mtl_reader.h"
#include "engine/model/obj_reader.h"
#include "engine/model/stl_reader.h"
#include "engine/support/file_lookup.h"
#include "engine/support/text_numbers.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using test::ScratchDir;
using test::writeFile;

// Ranges of objects and meshes stay inside the arrays and every index names a vertex of its
// object.
void expectConsistent(const objzModel &m) {
    // A failing ASSERT here only returns from this helper. The calling test goes on after a
    // reported failure.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (const ObjzObject &o : m.objects) {
        ASSERT_LE(o.firstMesh + o.meshCount, m.meshes.size());
        ASSERT_LE(o.firstIndex + o.indexCount, m.indices.size());
        ASSERT_LE(o.firstVertex + o.vertexCount, m.vertices.size());
        // Every index of an object must fall inside that object's own vertex range, not just
        // inside the whole vertex array.
        for (uint32_t i = o.firstIndex; i < o.firstIndex + o.indexCount; ++i) {
            ASSERT_GE(m.indices[i], o.firstVertex);
            ASSERT_LT(m.indices[i], o.firstVertex + o.vertexCount);
        }
        // Each mesh's index range must lie inside the range of the object that owns it.
        for (uint32_t k = o.firstMesh; k < o.firstMesh + o.meshCount; ++k) {
            ASSERT_GE(m.meshes[k].firstIndex, o.firstIndex);
            ASSERT_LE(m.meshes[k].firstIndex + m.meshes[k].indexCount, o.firstIndex + o.indexCount);
        }
    }
}

std::unique_ptr<objzModel> readObj(const ScratchDir &dir, const std::string &obj,
                                   std::string *errorOut = nullptr) {
    // Always written as model.obj, so a second call in the same folder overwrites the first. The
    // warning is read and dropped.
    writeFile(dir.file("model.obj"), obj);
    std::string error, warning;
    auto model = loadObjModel(dir.file("model.obj"), dir.folder(), error, warning);
    if (errorOut) *errorOut = error;
    return model;
}

std::unique_ptr<objzModel> readStl(const ScratchDir &dir, const std::string &content) {
    writeFile(dir.file("model.stl"), content);
    // Also always model.stl: each call replaces the previous file in that folder.
    return loadStlModel(dir.file("model.stl"), dir.folder());
}

std::unique_ptr<objzModel> readGltf(const ScratchDir &dir, const std::string &content,
                                    const char *name = "model.gltf") {
    // The name decides the file written, so GLB content can be given a ".glb" name.
    writeFile(dir.file(name), content);
    return loadGltfModel(dir.file(name), dir.folder());
}

// The readers' number reading agrees with the C library's strtod, out-of-range values included.
TEST(TextNumbers, LeadingNumbersReadAsStrtodReadsThem) {
    // The cases cover a leading space and plus sign, trailing junk, underflow to a subnormal or to
    // a signed zero, overflow to infinity, far-out exponents, and text that holds no number.
    for (const char *text :
         {"1.5", " +2e3x", "-0.25", "1e-400", "-1e-400", "1e-310", "1e400", "-1e400",
          "0.000000000000000000000000000000000000000000000000001e-300", "1e-99999", "1e99999", "abc", ""}) {
        SCOPED_TRACE(text);
        const double want = std::strtod(text, nullptr);
        const double got = parseLeadingDouble(text);
        // Exact comparison, since strtod is the reference. Because 0.0 == -0.0, the sign bit is
        // checked on its own to catch a lost negative zero.
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
}

// One cube in every format gives the same 12 triangles and bounds.
TEST(ModelReaders, CubeGivesTwelveTrianglesAndOneBoxInEveryFormat) {
    ScratchDir dir;
    test::GltfBuilder gltf;
    // The same cube in five forms: OBJ text, ASCII and binary STL, glTF built in memory, and an
    // ASCII FBX that assimp writes from the OBJ.
    const auto [positions, indices] = test::addCube(gltf);
    const std::string gltfText =
        gltf.json("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                  std::to_string(positions) + "},\"indices\":" + std::to_string(indices) + "}]}],");

    writeFile(dir.file("cube.obj"), test::cubeObj());
    Assimp::Importer importer;
    // Flag 0 asks for no post-processing, so the exporter writes the cube as the OBJ was read.
    const aiScene *scene = importer.ReadFile(dir.file("cube.obj"), 0);
    ASSERT_NE(scene, nullptr);
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(scene, "fbxa", dir.file("cube.fbx")), AI_SUCCESS) << exporter.GetErrorString();

    std::string error, warning;
    // error and warning are filled only by the OBJ reader; the other readers give no texts.
    std::vector<std::pair<std::string, std::unique_ptr<objzModel>>> models;
    models.emplace_back("obj", loadObjModel(dir.file("cube.obj"), dir.folder(), error, warning));
    models.emplace_back("ascii stl", readStl(dir, test::cubeAsciiStl()));
    models.emplace_back("binary stl", readStl(dir, test::cubeBinaryStl()));
    models.emplace_back("gltf", readGltf(dir, gltfText));
    models.emplace_back("fbx", loadFbxModel(dir.file("cube.fbx"), dir.folder()));
    for (const auto &[format, model] : models) {
        SCOPED_TRACE(format);
        ASSERT_NE(model, nullptr);
        expectConsistent(*model);
        EXPECT_EQ(model->indices.size(), 36u);
        const auto b = test::bounds(*model);
        // Every format must give the unit box: minimum 0 and maximum 1 on each axis, to within
        // 1e-5.
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(b[c], 0.0f, 1e-5f);
            EXPECT_NEAR(b[3 + c], 1.0f, 1e-5f);
        }
    }
}

// ---- OBJ -------------------------------------------------------------------------------------

TEST(ObjReader, SharesCornersGroupsByMaterialSplitsObjectsAndFlipsV) {
    ScratchDir dir;
    // B comes after A in the MTL, which fixes the material order regardless of the order of the
    // usemtl lines.
    writeFile(dir.file("mats.mtl"), "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\n");
    const std::string obj = "mtllib mats.mtl\n"
                            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                            "vt 0.25 0.1\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "vn 0 0 2\n"
                            "o first\n"
                            "usemtl B\nf 1/1/1 2/2/1 3/3/1\n"
                            "usemtl A\nf 1/1/1 3/3/1 4/4/1\n"
                            "usemtl B\nf 1/1/1 2/2/1 4/4/1\n"
                            "g second\n"
                            "f 1/1 2/2 3/3 4/4\n";
    auto m = readObj(dir, obj);
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    EXPECT_EQ(m->flags, kObjzFlagTexcoords | kObjzFlagNormals);
    ASSERT_EQ(m->materials.size(), 2u);
    EXPECT_EQ(m->materials[0].name, "A");

    ASSERT_EQ(m->objects.size(), 2u);
    const ObjzObject &first = m->objects[0];
    EXPECT_EQ(first.name, "first");
    // Corners are numbered as first seen: 1/1/1 → 0, 2/2/1 → 1, 3/3/1 → 2, 4/4/1 → 3. An identical
    // triple reuses its vertex.
    EXPECT_EQ(first.vertexCount, 4u); // the third face reuses corners of the first two
    ASSERT_EQ(first.meshCount, 2u);
    // Faces are grouped into one mesh per material, ordered by material index, not by where usemtl
    // appears.
    EXPECT_EQ(m->meshes[0].materialIndex, 0); // A before B
    EXPECT_EQ(m->meshes[0].indexCount, 3u);
    EXPECT_EQ(m->meshes[1].materialIndex, 1);
    EXPECT_EQ(m->meshes[1].indexCount, 6u);
    const std::vector<uint32_t> firstIndices(m->indices.begin(), m->indices.begin() + 9);
    // Mesh A holds face 1 3 4 → 0 2 3. Mesh B holds faces 1 2 3 → 0 1 2 and 1 2 4 → 0 1 3.
    EXPECT_EQ(firstIndices, (std::vector<uint32_t>{0, 2, 3, 0, 1, 2, 0, 1, 3}));

    const MeshVertex &v0 = m->vertices[0];
    EXPECT_FLOAT_EQ(v0.texcoord[0], 0.25f);
    // V is flipped: the file's 0.1 becomes 1 − 0.1 = 0.9, while u stays 0.25.
    EXPECT_FLOAT_EQ(v0.texcoord[1], 0.9f);
    EXPECT_FLOAT_EQ(v0.normal[2], 2.0f); // as given, not normalised

    const ObjzObject &second = m->objects[1];
    EXPECT_EQ(second.name, "second");
    // "g second" starts a new object. Its corners lack a normal index, so they do not match the
    // first object's triples and get new vertices from 4 on.
    EXPECT_EQ(second.firstVertex, 4u);
    EXPECT_EQ(second.vertexCount, 4u);                       // same positions, but corners without normals
    EXPECT_EQ(second.indexCount, 6u);                        // the quad as a fan
    EXPECT_EQ(m->meshes[second.firstMesh].materialIndex, 1); // "usemtl B" still holds
    EXPECT_FLOAT_EQ(m->vertices[4].normal[2], 0.0f);
}

TEST(ObjReader, WithoutTextureCoordinatesOrNormalsAllAreZero) {
    ScratchDir dir;
    auto m = readObj(dir, test::cubeObj());
    ASSERT_NE(m, nullptr);
    // With no vt or vn used, neither flag is set and every texcoord and normal is left at zero.
    EXPECT_EQ(m->flags, 0u);
    for (const MeshVertex &v : m->vertices) {
        EXPECT_EQ(v.texcoord[0], 0.0f);
        EXPECT_EQ(v.texcoord[1], 0.0f);
        EXPECT_EQ(v.normal[0], 0.0f);
        EXPECT_EQ(v.normal[2], 0.0f);
    }
    ASSERT_EQ(m->objects.size(), 1u);
    // -1 marks a mesh with no material.
    EXPECT_EQ(m->meshes[0].materialIndex, -1);
}

TEST(ObjReader, FaceIndicesOutOfRangeFailTheLoad) {
    ScratchDir dir;
    const std::string base = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
    for (const char *face :
         {"f 1 2 4\n", "f 1/2 2/1 3/1\n", "f 1//3 2//1 3//1\n", "f -4 2 3\n", "f 0 1 2\n"}) {
        SCOPED_TRACE(face);
        std::string error;
        EXPECT_EQ(readObj(dir, base + face, &error), nullptr);
        // A failed read returns null and also fills the error text.
        EXPECT_FALSE(error.empty());
    }
}

TEST(MtlReader, KeepsItsOwnKeywordsAndIgnoresTr) {
    std::vector<ObjzMaterial> mats;
    // CRLF and LF lines mix in one text, and a '#' line is skipped.
    parseMtlText("# comment\r\n"
                 "newmtl glass\r\n"
                 "Tr 0.5\r\n"
                 "Ke 0 0 0.5\r\n"
                 "Ka 0.3\r\n"
                 "map_Kd dir\\My Wood.PNG\r\n"
                 "map_Bump bumps.png\r\n"
                 "newmtl faded\n"
                 "d 0.25\n"
                 "Ns 12.5\n",
                 mats);
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0].name, "glass");
    EXPECT_FLOAT_EQ(mats[0].opacity, 1.0f); // "Tr" does not become an opacity
    EXPECT_FLOAT_EQ(mats[0].emission[2], 0.5f);
    // "Ka" with a single number fills more than one channel; channel 1 reads 0.3 here.
    EXPECT_FLOAT_EQ(mats[0].ambient[1], 0.3f);
    // Texture names keep their backslash, space and letter case; they are matched against real
    // files only later.
    EXPECT_EQ(mats[0].diffuseTexture, "dir\\My Wood.PNG");
    EXPECT_EQ(mats[0].bumpTexture, "bumps.png");
    EXPECT_FLOAT_EQ(mats[1].opacity, 0.25f);
    EXPECT_FLOAT_EQ(mats[1].specularExponent, 12.5f);
}

TEST(FileLookup, AcceptsBackslashesAndOtherLetterCase) {
    ScratchDir dir;
    writeFile(dir.file("dir/wood.png"), "x");
    // Backslashes are taken as separators, and the name matches the file regardless of letter
    // case.
    EXPECT_EQ(findNamedFile(dir.folder(), "dir\\wood.png"), dir.file("dir/wood.png"));
    EXPECT_EQ(findNamedFile(dir.folder(), "dir\\wood.PNG"), dir.file("dir/wood.png"));
    // A missing file still gives the joined path, not an empty string, so the caller finds out
    // only when opening it.
    EXPECT_EQ(findNamedFile(dir.folder(), "dir/missing.png"), dir.file("dir/missing.png"));
}

// ---- STL -------------------------------------------------------------------------------------

TEST(StlReader, CubeWeldsToEightSortedVertices) {
    ScratchDir dir;
    auto m = readStl(dir, test::cubeAsciiStl());
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    ASSERT_EQ(m->vertices.size(), 8u);
    EXPECT_EQ(m->indices.size(), 36u);
    EXPECT_EQ(m->objects.size(), 1u);
    EXPECT_EQ(m->meshes.size(), 1u);
    EXPECT_EQ(m->flags, 0u);
    EXPECT_EQ(m->materials.size(), 0u);
    // Strictly increasing positions show the vertices are sorted and no two share a position after
    // welding.
    for (std::size_t i = 1; i < m->vertices.size(); ++i) {
        const float *a = m->vertices[i - 1].position, *b = m->vertices[i].position;
        EXPECT_TRUE(std::lexicographical_compare(a, a + 3, b, b + 3));
    }
    // Normals come from the surrounding triangles: the corner (0,0,0) points outwards.
    const float *n = m->vertices[0].normal;
    EXPECT_LT(n[0], 0.0f);
    EXPECT_LT(n[1], 0.0f);
    EXPECT_LT(n[2], 0.0f);
}

TEST(StlReader, AcceptsCrLfLines) {
    ScratchDir dir;
    std::string text = test::cubeAsciiStl();
    std::string crlf;
    // Every line ends in "\r\n" instead of "\n".
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto m = readStl(dir, crlf);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->indices.size(), 36u);
}

TEST(StlReader, BinaryFileWhoseHeaderStartsWithSolidIsReadAsBinary) {
    ScratchDir dir;
    // The binary cube's 80-byte header starts with "solid", yet the reader still gives the binary
    // triangles.
    auto m = readStl(dir, test::cubeBinaryStl("solid cube exported as binary"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->indices.size(), 36u);
    EXPECT_EQ(m->vertices.size(), 8u);
}

TEST(StlReader, DegenerateFacetsAreDropped) {
    ScratchDir dir;
    std::string text = test::cubeAsciiStl();
    const std::string degenerate = "facet normal 0 0 0\nouter loop\nvertex 1 1 1\nvertex 1 1 1\n"
                                   "vertex 1 1 1\nendloop\nendfacet\n"
                                   "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                   "vertex 0 0 0\nendloop\nendfacet\n";
    // Inserted before "endsolid", so both facets belong to the cube's solid. The first repeats one
    // corner three times; the second repeats (0,0,0). Neither adds an index.
    text.insert(text.find("endsolid"), degenerate);
    auto m = readStl(dir, text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->indices.size(), 36u);
    EXPECT_EQ(m->objects[0].indexCount, 36u);
}

TEST(StlReader, TwoSolidsGiveTwoObjectsWithFollowingRanges) {
    ScratchDir dir;
    // The second solid's corners match the first's, so the vertex array still has 8 entries shared
    // by both objects.
    auto m = readStl(dir, test::cubeAsciiStl("a") + test::cubeAsciiStl("b"));
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    ASSERT_EQ(m->objects.size(), 2u);
    ASSERT_EQ(m->meshes.size(), 2u);
    EXPECT_EQ(m->objects[0].firstIndex, 0u);
    EXPECT_EQ(m->objects[0].indexCount, 36u);
    EXPECT_EQ(m->objects[1].firstIndex, 36u);
    EXPECT_EQ(m->objects[1].indexCount, 36u);
    EXPECT_EQ(m->objects[1].firstMesh, 1u);
    EXPECT_EQ(m->objects[1].vertexCount, 8u); // both cover all vertices
    EXPECT_EQ(m->meshes[1].firstIndex, 36u);
    EXPECT_EQ(m->meshes[1].materialIndex, -1);
}

// Solids without a surviving triangle leave no object or mesh, wherever they stand.
TEST(StlReader, SolidsWithoutTrianglesAreDropped) {
    std::string empties;
    // A thousand "solid" lines with no facets and no endsolid, each opening a solid that ends up
    // empty.
    for (int i = 0; i < 1000; ++i)
        empties += "solid a\n";
    const std::string flat =
        "solid flat\n  facet normal 0 0 0\n    outer loop\n      vertex 0 0 0\n"
        "      vertex 0 0 0\n      vertex 1 0 0\n    endloop\n  endfacet\nendsolid flat\n";
    const struct {
        const char *what;
        std::string text;
        std::size_t objects;
    } cases[] = {
        {"empty solids first", empties + test::cubeAsciiStl("a"), 1},
        {"empty solids between", test::cubeAsciiStl("a") + empties + test::cubeAsciiStl("b"), 2},
        {"empty solids last", test::cubeAsciiStl("a") + empties, 1},
        {"a solid of a degenerate facet", flat + test::cubeAsciiStl("a") + flat, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        auto m = readStl(dir, c.text);
        ASSERT_NE(m, nullptr);
        expectConsistent(*m);
        ASSERT_EQ(m->objects.size(), c.objects);
        ASSERT_EQ(m->meshes.size(), c.objects);
        for (std::size_t o = 0; o < c.objects; ++o) {
            EXPECT_EQ(m->objects[o].firstMesh, o);
            // The ranges follow on without gaps: object o starts at index 36·o, so dropped solids
            // leave no hole in the numbering.
            EXPECT_EQ(m->objects[o].firstIndex, 36 * o);
            EXPECT_EQ(m->objects[o].indexCount, 36u);
            EXPECT_EQ(m->meshes[o].firstIndex, 36 * o);
        }
    }
    ScratchDir dir;
    // When no solid keeps a triangle, the reader returns null instead of an empty model.
    EXPECT_EQ(readStl(dir, empties + flat), nullptr);
}

TEST(StlReader, MalformedFilesFail) {
    ScratchDir dir;
    const std::string cube = test::cubeAsciiStl();
    // Changes only the first match of from in the cube's text, which must contain it.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string s = cube;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    std::string truncated = test::cubeBinaryStl();
    // Cutting 10 bytes leaves fewer triangles than the count in the binary header promises.
    truncated.resize(truncated.size() - 10);
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"facet without normal", replaced("facet normal 0 0 0", "facet 0 0 0 0")},
        {"two corners", replaced("      vertex 0.000000 0.000000 0.000000\n", "")},
        {"four corners", replaced("    endloop", "      vertex 0 0 0\n    endloop")},
        {"short vertex line", replaced("vertex 0.000000 0.000000 0.000000", "vertex 0 0")},
        {"outer without loop", replaced("outer loop", "outer")},
        {"upper-case keywords give no triangles", "SOLID X\nFACET NORMAL 0 0 0\nOUTER LOOP\n"
                                                  "VERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\n"
                                                  "ENDLOOP\nENDFACET\nENDSOLID X\n"},
        {"binary shorter than announced", truncated},
        {"empty file", ""},
    };
    for (const auto &[what, content] : cases) {
        SCOPED_TRACE(what);
        // Every malformed case returns null. Upper-case keywords are not recognised, and a file
        // with no triangles fails as above.
        EXPECT_EQ(readStl(dir, content), nullptr);
    }
}

TEST(StlReader, WeldingNeverJoinsNaNAndIsDeterministic) {
    const float nan = std::nanf("");
    // The corners form two facets: corners 0–2 and corners 3–5.
    const std::vector<StlVertex> corners = {{nan, 0, 0, 0}, {1, 0, 0, 1},     {0, 0, 0, 2},
                                            {nan, 0, 0, 3}, {-0.0f, 0, 0, 4}, {0, nan, 1, 5}};
    std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5};
    const StlWeld weld = weldStlVertices(corners, indices);
    // 0 and -0 weld; each NaN corner stays its own vertex, after all numbers.
    // Order: (0,0,0) for corners 2 and 4, (0,NaN,1), (1,0,0), then the two (NaN,0,0).
    ASSERT_EQ(weld.positions.size(), 5u);
    EXPECT_EQ(weld.positions[0][0], 0.0f);
    EXPECT_TRUE(std::isnan(weld.positions[1][1]));
    EXPECT_EQ(weld.positions[2][0], 1.0f);
    EXPECT_TRUE(std::isnan(weld.positions[3][0]));
    EXPECT_TRUE(std::isnan(weld.positions[4][0]));
    // Corner 0 → 3, 1 → 2, 2 → 0, 3 → 4, 4 → 0, 5 → 1. The two NaN corners keep their input order,
    // 0 before 3, which makes the result repeatable.
    EXPECT_EQ(indices, (std::vector<uint32_t>{3, 2, 0, 4, 0, 1}));
    // Both facets are kept: with NaN never welded, each still has three different vertices.
    EXPECT_EQ(weld.keptFacets, (std::vector<uint32_t>{0, 1}));
}

// ---- glTF ------------------------------------------------------------------------------------

TEST(GltfReader, PositionsGoThroughWorldTransformsAndNormalsThroughOwnRotation) {
    ScratchDir dir;
    test::GltfBuilder b;
    // Vertex i sits on axis i, and every normal is (1,0,0).
    const int pos = b.addFloats({1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3");
    const int nrm = b.addFloats({1, 0, 0, 1, 0, 0, 1, 0, 0}, "VEC3");
    const int uv = b.addFloats({0.25f, 0.1f, 0, 0, 1, 1}, "VEC2");
    const int idx = b.addIndices({0, 1, 2});
    const std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                             ",\"NORMAL\":" + std::to_string(nrm) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                             "},\"indices\":" + std::to_string(idx) + "}";
    // Root without mesh (scaled and moved) whose first child, turned 90 degrees about z, has it.
    auto m = readGltf(dir, b.json("\"nodes\":[{\"name\":\"root\",\"children\":[1],\"translation\":[10,0,0],"
                                  "\"scale\":[2,2,2]},"
                                  "{\"mesh\":0,\"rotation\":[0,0,0.7071068,0.7071068]}],"
                                  "\"meshes\":[{\"primitives\":[" +
                                  prim + "]}],"));
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    ASSERT_EQ(m->objects.size(), 1u);
    // The object takes its name from the root node, even though the mesh hangs on its child.
    EXPECT_EQ(m->objects[0].name, "root");
    EXPECT_EQ(m->flags & kObjzFlagTexcoords, kObjzFlagTexcoords);
    const MeshVertex &v = m->vertices[0];
    // Worked through: (1,0,0) turned 90° about z gives (0,1,0), scaling by 2 gives (0,2,0), and
    // moving by 10 in x gives (10,2,0).
    EXPECT_NEAR(v.position[0], 10.0f, 1e-5f); // (1,0,0) turned to (0,1,0), scaled by 2, moved
    EXPECT_NEAR(v.position[1], 2.0f, 1e-5f);
    EXPECT_NEAR(v.normal[0], 0.0f, 1e-5f); // only the node's own rotation, no parent scale
    EXPECT_NEAR(v.normal[1], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(v.texcoord[0], 0.25f); // not flipped
    EXPECT_FLOAT_EQ(v.texcoord[1], 0.1f);
}

TEST(GltfReader, SkipsPrimitivesWithoutIndicesOrTrianglesAndKeepsFacelessObjects) {
    ScratchDir dir;
    test::GltfBuilder b;
    const auto [pos, idx] = test::addCube(b);
    const int noFaces = b.addIndices({});
    const std::string p = std::to_string(pos);
    // Mesh 0 has three primitives: one with no indices, one drawing lines (mode 1), and one
    // drawing triangles (mode 4). Only the last is read.
    const std::string meshes = "\"meshes\":[{\"primitives\":["
                               "{\"attributes\":{\"POSITION\":" +
                               p +
                               "}}," // no indices
                               "{\"attributes\":{\"POSITION\":" +
                               p + "},\"indices\":" + std::to_string(idx) +
                               ",\"mode\":1}," // lines
                               "{\"attributes\":{\"POSITION\":" +
                               p + "},\"indices\":" + std::to_string(idx) +
                               ",\"mode\":4}]},"
                               "{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                               p + "},\"indices\":" + std::to_string(noFaces) + "}]}],";
    // The second root's mesh hangs under its second child: it is kept too.
    auto m = readGltf(dir, b.json("\"nodes\":[{\"mesh\":0},{\"children\":[2,3]},{},{\"mesh\":1}]," + meshes));
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    ASSERT_EQ(m->objects.size(), 2u);
    // One mesh out of three primitives: the ones with no indices or with lines add nothing.
    EXPECT_EQ(m->objects[0].meshCount, 1u);
    EXPECT_EQ(m->objects[0].indexCount, 36u);
    EXPECT_EQ(m->objects[0].vertexCount, 8u);
    EXPECT_EQ(m->objects[1].vertexCount, 0u); // only the vertices its triangles use
    EXPECT_EQ(m->objects[1].indexCount, 0u);
    // No primitive names TEXCOORD_0, so the texcoord flag stays clear.
    EXPECT_EQ(m->flags & kObjzFlagTexcoords, 0u);
}

TEST(GltfReader, IndexBeyondVertexCountFails) {
    ScratchDir dir;
    test::GltfBuilder b;
    const int pos = b.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Index 3 names a fourth vertex where only three positions exist.
    const int idx = b.addIndices({0, 1, 3});
    EXPECT_EQ(readGltf(dir, b.json("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                                   "{\"POSITION\":" +
                                   std::to_string(pos) + "},\"indices\":" + std::to_string(idx) + "}]}],")),
              nullptr);
}

TEST(GltfReader, GlbMaterialsNameTextureFilesOnlyByUri) {
    ScratchDir dir;
    test::GltfBuilder b;
    const auto [pos, idx] = test::addCube(b);
    // Image 0 lives in a buffer view inside the GLB; only image 1 has a uri.
    const int imageView = b.addView("not really a png");
    const std::string rest =
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
        std::to_string(pos) + "},\"indices\":" + std::to_string(idx) +
        ",\"material\":1}]}],"
        "\"images\":[{\"bufferView\":" +
        std::to_string(imageView) +
        ",\"mimeType\":\"image/png\"},"
        "{\"uri\":\"textures/wood.png\"}],"
        "\"textures\":[{\"source\":0},{\"source\":1}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}},"
        "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.25,1,1],\"baseColorTexture\":{\"index\":1}},"
        "\"emissiveTexture\":{\"index\":1}}],";
    auto m = readGltf(dir, b.glb(rest), "model.glb");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->materials.size(), 2u);
    // A texture stored in the file has no file name, so it leaves the name empty; its bytes are
    // never decoded here.
    EXPECT_EQ(m->materials[0].diffuseTexture, "");
    EXPECT_EQ(m->materials[1].diffuseTexture, "textures/wood.png");
    EXPECT_EQ(m->materials[1].emissionTexture, "textures/wood.png");
    // The diffuse colour comes from baseColorFactor's first three values, and the opacity from its
    // fourth, 1.
    EXPECT_FLOAT_EQ(m->materials[1].diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(m->materials[1].opacity, 1.0f);
    EXPECT_EQ(m->meshes[0].materialIndex, 1);
    EXPECT_EQ(m->indices.size(), 36u);
}

TEST(GltfReader, TextureCoordinatesComeFromTheSetTheBaseColourTextureUses) {
    struct Case {
        const char *what;
        const char *material; // the primitive's material, or "" for none
        const char *sets;     // the primitive's texture coordinate attributes
        float u0;             // vertex 0's u afterwards
    };
    // Set 0 puts vertex 0 at u = 0.1, set 1 at 0.2, set 2 at 0.3.
    const Case cases[] = {
        {"texture on set 0", "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,\"texCoord\":0}}}",
         "T0,T1", 0.1f},
        {"texture on set 1", "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,\"texCoord\":1}}}",
         "T0,T1", 0.2f},
        {"material without texture", "{}", "T0,T1", 0.1f},
        {"no material", "", "T0,T1", 0.1f},
        {"named set missing: the last one",
         "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,\"texCoord\":2}}}", "T0,T1", 0.2f},
        {"set 0 missing: the last one", "", "T1,T2", 0.3f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        test::GltfBuilder b;
        const int pos = b.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        const int uv[3] = {b.addFloats({0.1f, 0, 1, 0, 0, 1}, "VEC2"),
                           b.addFloats({0.2f, 0, 1, 0, 0, 1}, "VEC2"),
                           b.addFloats({0.3f, 0, 1, 0, 0, 1}, "VEC2")};
        const int idx = b.addIndices({0, 1, 2});
        std::string attributes = "\"POSITION\":" + std::to_string(pos);
        for (int set = 0; set < 3; ++set)
            if (std::string(c.sets).find("T" + std::to_string(set)) != std::string::npos)
                attributes += ",\"TEXCOORD_" + std::to_string(set) + "\":" + std::to_string(uv[set]);
        // An empty material string means the primitive gets no material, images or textures at
        // all.
        const bool withMaterial = *c.material != 0;
        const std::string rest =
            "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
            "},\"indices\":" + std::to_string(idx) + (withMaterial ? ",\"material\":0" : "") + "}]}]," +
            (withMaterial ? "\"images\":[{\"uri\":\"t.png\"}],\"textures\":[{\"source\":0}],"
                            "\"materials\":[" +
                                std::string(c.material) + "],"
                          : "");
        auto m = readGltf(dir, b.json(rest));
        ASSERT_NE(m, nullptr);
        // Set 0 puts vertex 0's u at 0.1, set 1 at 0.2 and set 2 at 0.3. texCoord 2 with only sets
        // 0 and 1 present falls back to set 1, and with no material and no set 0 the last set, 2,
        // is used.
        EXPECT_FLOAT_EQ(m->vertices[0].texcoord[0], c.u0);
        // Every case has at least one set, so the texcoord flag is always set.
        EXPECT_EQ(m->flags & kObjzFlagTexcoords, kObjzFlagTexcoords);
    }
}

TEST(GltfReader, AttributesOfDifferentCountsFailTheLoad) {
    ScratchDir dir;
    test::GltfBuilder b;
    const int pos = b.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Two normals for three positions: all attributes must have the same count, or the whole load
    // fails.
    const int nrm = b.addFloats({0, 0, 1, 0, 0, 1}, "VEC3"); // two normals for three positions
    const int idx = b.addIndices({0, 1, 2});
    EXPECT_EQ(readGltf(dir, b.json("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                                   "{\"POSITION\":" +
                                   std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) +
                                   "},\"indices\":" + std::to_string(idx) + "}]}],")),
              nullptr);
}

TEST(GltfReader, BoxTexcoordsTakesTheSetItsTextureUses) {
    const std::string folder = "/usr/share/assimp/models/glTF2/BoxTexcoords-glTF/";
    // Depends on the test models assimp installs; without them the test is skipped, not failed.
    if (!std::ifstream(folder + "boxTexcoords.gltf")) GTEST_SKIP() << "assimp-testmodels is not installed";
    auto m = loadGltfModel(folder + "boxTexcoords.gltf", folder);
    ASSERT_NE(m, nullptr);
    // The base colour texture names set 0, (0.708984375, 0.177734375) at vertex 0; set 1,
    // (0.556640625, 0.296875), only carries the metal/roughness texture.
    EXPECT_EQ(m->vertices[0].texcoord[0], 0.708984375f);
    EXPECT_EQ(m->vertices[0].texcoord[1], 0.177734375f);
}

TEST(GltfReader, QuaternionToMatrix) {
    // A 90° turn about z, with the quaternion given as x, y, z, w.
    const Matrix4 r = rotationMatrixFromQuaternion(0, 0, 0.7071068f, 0.7071068f);
    // The matrix reads column by column: r[0..2] is where x goes, (0,1,0), and r[4..6] is where y
    // goes, (−1,0,0).
    EXPECT_NEAR(r[0], 0.0f, 1e-6f);
    EXPECT_NEAR(r[1], 1.0f, 1e-6f); // x axis goes to y
    EXPECT_NEAR(r[4], -1.0f, 1e-6f);
    EXPECT_NEAR(r[10], 1.0f, 1e-6f);
    EXPECT_EQ(r[15], 1.0f);
    // r[12] is the translation's x, zero for a pure rotation; r[15] is the homogeneous 1.
    EXPECT_EQ(r[12], 0.0f);
}

// ---- FBX -------------------------------------------------------------------------------------

TEST(FbxReader, MeshesShareOneObjectWithOffsetIndices) {
    ScratchDir dir;
    // Two separate triangles as two OBJ objects, written out as FBX by assimp.
    writeFile(dir.file("two.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 6 0 0\nv 5 1 0\nvt 0.5 0.5\n"
                                   "o a\nf 1/1 2/1 3/1\no b\nf 4 5 6\n");
    Assimp::Importer importer;
    const aiScene *scene = importer.ReadFile(dir.file("two.obj"), 0);
    ASSERT_NE(scene, nullptr);
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(scene, "fbxa", dir.file("two.fbx")), AI_SUCCESS);
    // The FBX reader puts both OBJ objects into one unnamed object with one mesh each.
    auto m = loadFbxModel(dir.file("two.fbx"), dir.folder());
    ASSERT_NE(m, nullptr);
    expectConsistent(*m);
    ASSERT_EQ(m->objects.size(), 1u);
    EXPECT_EQ(m->objects[0].name, "");
    ASSERT_EQ(m->meshes.size(), 2u);
    EXPECT_EQ(m->meshes[1].firstIndex, 3u);
    EXPECT_EQ(m->indices.size(), 6u);
    EXPECT_EQ(m->vertices.size(), 6u);
    for (uint32_t i = 3; i < 6; ++i)
        EXPECT_GE(m->indices[i], 3u);
    EXPECT_EQ(m->flags & kObjzFlagTexcoords, 0u); // the second mesh has no UVs
    const auto b = test::bounds(*m);
    // The largest x is 6, from the second triangle's vertex (6,0,0).
    EXPECT_NEAR(b[3], 6.0f, 1e-5f);
}

// The helper's record read as it comes from the pipe, in pieces of any size, and refused once it
// passes the budget.
TEST(FbxReader, RecordIsReadPieceByPieceWithinItsBudget) {
    ScratchDir dir;
    writeFile(dir.file("cube.stl"), test::cubeAsciiStl());
    const auto cube = loadStlModel(dir.file("cube.stl"), dir.folder());
    ASSERT_NE(cube, nullptr);
    // The reference bytes are the record of an STL cube, the form the reader gets from the
    // helper's pipe.
    const std::string bytes = encodeModelRecord(*cube);
    const struct {
        std::size_t piece, limit;
        const char *reason; // empty: read
    } cases[] = {{1, bytes.size(), ""},
                 {7, bytes.size(), ""},
                 {1 << 20, bytes.size(), ""},
                 {7, bytes.size() - 1, "malformed"}, // its vertex count promises more than that
                 {1 << 20, 64, "gave more than"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "piece " << c.piece << " limit " << c.limit);
        std::size_t at = 0;
        std::string reason;
        const auto m = readModelRecord(
            [&](char *buffer, std::size_t size) {
                // Each call hands over at most the buffer size, the piece size and what is left.
                // It returns 0 once all bytes are given.
                const std::size_t n = std::min({size, c.piece, bytes.size() - at});
                std::memcpy(buffer, bytes.data() + at, n);
                at += n;
                return static_cast<std::ptrdiff_t>(n);
            },
            c.limit, reason);
        // An empty reason means the case must read; otherwise the error text must contain that
        // reason.
        EXPECT_EQ(m != nullptr, !*c.reason) << reason;
        if (m)
            EXPECT_EQ(encodeModelRecord(*m), bytes);
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(FbxReader, MaterialsAreTheFilesOwnWithoutAnInventedDefault) {
    struct Case {
        const char *file;
        std::vector<std::string> materials;
        std::vector<int32_t> meshMaterials;
    };
    const Case cases[] = {
        {"boxWithCompressedCTypeArray.FBX", {}, {-1}},  // a mesh without any material
        {"global_settings.fbx", {"Material"}, {-1, 0}}, // one without, one with
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string("/usr/share/assimp/models/FBX/") + c.file;
        // GTEST_SKIP inside the loop ends the whole test, so a missing file skips any cases after
        // it too.
        if (!std::ifstream(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
        auto m = loadFbxModel(path, "/usr/share/assimp/models/FBX/");
        ASSERT_NE(m, nullptr);
        expectConsistent(*m);
        std::vector<std::string> names;
        for (const ObjzMaterial &material : m->materials)
            names.push_back(material.name);
        EXPECT_EQ(names, c.materials);
        std::vector<int32_t> meshMaterials;
        for (const ObjzMesh &mesh : m->meshes)
            meshMaterials.push_back(mesh.materialIndex);
        EXPECT_EQ(meshMaterials, c.meshMaterials);
    }
}

TEST(FbxReader, BrokenFileFails) {
    ScratchDir dir;
    // The text starts like a binary FBX header, but what follows is not FBX; the reader must
    // return null, not a partial model.
    writeFile(dir.file("broken.fbx"), "Kaydara FBX Binary  \0 this is not an fbx file");
    EXPECT_EQ(loadFbxModel(dir.file("broken.fbx"), dir.folder()), nullptr);
}

} // namespace
} // namespace velmora::engine
