// The atlas contract on small generated meshes.
#include "atlas_fixtures.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

using namespace velmora::atlas;
using namespace atlas_fixtures;

namespace {

PackOptions engineOptions(uint32_t resolution) {
    PackOptions o;
    o.resolution = resolution;
    o.bilinear = true;
    o.bruteForce = true;
    o.createImage = true;
    o.rotateChartsToAxis = true;
    o.rotateCharts = true;
    return o;
}

std::string joined(const Check &c) {
    std::string s;
    for (auto &p : c.problems)
        s += p + "\n";
    return s;
}

void unwrap(Atlas &atlas, const std::vector<const TestMesh *> &meshes, const PackOptions &options) {
    std::vector<Decl> decls;
    for (auto *m : meshes)
        decls.push_back(declare(*m));
    for (auto &d : decls)
        ASSERT_EQ(atlas.addMesh(d.decl, uint32_t(meshes.size())), AddMeshError::Success);
    ASSERT_TRUE(atlas.computeCharts());
    ASSERT_TRUE(atlas.packCharts(options));
}

TestMesh withDegenerateAndIgnored() {
    TestMesh m = grid(6);
    m.ignore.assign(m.faceCount(), 0);
    m.ignore[3] = m.ignore[4] = m.ignore[40] = 1;
    // A face repeating a vertex, a face of three collinear points and a face of two welded positions.
    m.addFace(0, 0, 1);
    const uint32_t a = m.addVertex(2, 0, 0), b = m.addVertex(2.5, 0, 0), c = m.addVertex(3, 0, 0);
    m.addFace(a, b, c);
    const uint32_t d = m.addVertex(0, 0, 0); // same place as vertex 0
    m.addFace(0, d, 1);
    m.ignore.resize(m.faceCount(), 0);
    return m;
}

// A fin (three faces on one edge), a bow tie (two faces touching at one vertex) and a face wound against
// its neighbour.
TestMesh nonManifold() {
    TestMesh m;
    const uint32_t a = m.addVertex(0, 0, 0), b = m.addVertex(1, 0, 0);
    m.addFace(a, b, m.addVertex(0.5, 1, 0));
    m.addFace(b, a, m.addVertex(0.5, -1, 0));
    m.addFace(a, b, m.addVertex(0.5, 0, 1));
    const uint32_t c = m.addVertex(3, 0, 0);
    m.addFace(c, m.addVertex(4, 0, 0), m.addVertex(4, 1, 0));
    m.addFace(c, m.addVertex(2, 0, 0), m.addVertex(2, -1, 0));
    const uint32_t d = m.addVertex(6, 0, 0), e = m.addVertex(7, 0, 0);
    m.addFace(d, e, m.addVertex(6.5, 1, 0));
    m.addFace(d, e, m.addVertex(6.5, -1, 0));
    return m;
}

// `faces` triangles around one hub, the hub `height` above the rim: a vertex shared by every face.
TestMesh fan(uint32_t faces, double height) {
    TestMesh m;
    const uint32_t hub = m.addVertex(0, 0, height);
    for (uint32_t i = 0; i < faces; ++i) {
        const double a = 2 * 3.14159265358979 * i / faces;
        m.addVertex(std::cos(a), std::sin(a), 0);
    }
    for (uint32_t i = 0; i < faces; ++i)
        m.addFace(hub, 1 + i, 1 + (i + 1) % faces);
    return m;
}

// Copies of one triangle: three vertices shared by every face, no edge between two faces only.
TestMesh copies(uint32_t faces) {
    TestMesh m;
    const uint32_t a = m.addVertex(0, 0, 0), b = m.addVertex(1, 0, 0), c = m.addVertex(0, 1, 0);
    for (uint32_t i = 0; i < faces; ++i)
        m.addFace(a, b, c);
    return m;
}

struct ContractCase {
    const char *name;
    std::vector<TestMesh> meshes;
    uint32_t resolution;
    bool fits = true; // false: more charts than the resolution has room for, the atlas grows past it
};

class Contract : public ::testing::TestWithParam<int> {};

std::vector<ContractCase> contractCases() {
    return {
        {"cube", {cube()}, 64},
        {"grid", {grid(20)}, 128},
        {"cylinder", {cylinder(32, 8)}, 128},
        {"sphere", {icosphere(3)}, 256},
        {"bumpy sphere", {icosphere(3, 0.15)}, 256},
        {"degenerate and ignored", {withDegenerateAndIgnored()}, 64},
        {"non-manifold", {nonManifold()}, 64},
        {"several meshes", {cube(), grid(4), icosphere(1)}, 128},
        {"tiny resolution", {icosphere(1)}, 16, false},
        // Above 1024 the layouts run on reduced charts and the full charts are placed on blocks.
        {"big atlas on blocks", {icosphere(3, 0.15), cube()}, 2048},
        // Vertices of more faces than the atlas looks at around one face.
        {"flat fan", {fan(1000, 0.0)}, 256},
        {"steep fan", {fan(1000, 2.0)}, 256},
    };
}

TEST_P(Contract, HoldsOnGeneratedMeshes) {
    const ContractCase c = contractCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    std::vector<const TestMesh *> meshes;
    for (auto &m : c.meshes)
        meshes.push_back(&m);
    Atlas atlas;
    unwrap(atlas, meshes, engineOptions(c.resolution));
    const Output &out = atlas.output();
    EXPECT_GT(out.chartCount, 0u);
    EXPECT_EQ(out.atlasCount, 1u);
    if (c.fits) {
        EXPECT_LE(out.width, c.resolution);
        EXPECT_LE(out.height, c.resolution);
    }
    const Check check = checkAtlas(atlas, meshes);
    EXPECT_TRUE(check.problems.empty()) << joined(check);
    uint64_t expected = 0;
    for (auto *m : meshes) {
        for (uint32_t f = 0; f < m->faceCount(); ++f)
            expected += chartable(*m, f);
    }
    EXPECT_EQ(check.facesInCharts, expected);
}

INSTANTIATE_TEST_SUITE_P(Atlas, Contract, ::testing::Range(0, int(contractCases().size())));

// What the atlas prints in verbose mode, while a PrintCapture lives.
std::string g_printedText;
int capturePrint(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_printedText += line;
    return n;
}
struct PrintCapture {
    PrintCapture() {
        g_printedText.clear();
        setPrint(&capturePrint, true);
    }
    ~PrintCapture() { setPrint(nullptr, false); }
    // Rescalings of the packing scale before the layout that was kept, as the packer reports them.
    int rescalings() const {
        const std::size_t at = g_printedText.find(" rescalings before it");
        if (at == std::string::npos) return -1;
        std::size_t from = g_printedText.rfind(' ', at - 1);
        return std::atoi(g_printedText.c_str() + from + 1);
    }
};

struct ScaleCase {
    const char *name;
    TestMesh mesh;
    uint32_t resolution;
    float scaleTimesEstimate; // 0: the packer estimates the scale itself
    int maxRescalings;
};

class ScaleSearch : public ::testing::TestWithParam<int> {};

std::vector<ScaleCase> scaleCases() {
    return {
        // Parts ten times longer than wide: the footprint estimate makes their longest charts several
        // times longer than the atlas; the start is taken from the charts' lengths instead.
        {"extruded profile", extrudedProfile(24), 1024, 0.0f, 0},
        {"twisted blade", twistedBlade(60.0, 24), 1024, 0.0f, 0},
        {"twisted blade on blocks", twistedBlade(60.0, 24), 4096, 0.0f, 0},
        // A scale ten times too large: a few shrinking steps and a bisection, not 45 steps of 5 %.
        {"scale ten times too large", icosphere(3, 0.15), 256, 10.0f, 8},
    };
}

TEST_P(ScaleSearch, FitsInFewRescalings) {
    const ScaleCase c = scaleCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    PackOptions options = engineOptions(c.resolution);
    if (c.scaleTimesEstimate > 0) {
        Atlas estimated;
        unwrap(estimated, {&c.mesh}, options);
        options.texelsPerUnit = estimated.output().texelsPerUnit * c.scaleTimesEstimate;
    }
    Atlas atlas;
    int rescalings = 0;
    {
        PrintCapture capture;
        unwrap(atlas, {&c.mesh}, options);
        rescalings = capture.rescalings();
    }
    EXPECT_GE(rescalings, 0);
    EXPECT_LE(rescalings, c.maxRescalings);
    const Output &out = atlas.output();
    EXPECT_LE(out.width, c.resolution);
    EXPECT_LE(out.height, c.resolution);
    // The scale is not needlessly small: the longest chart spans most of the side, or the atlas is full.
    EXPECT_GT(std::max(out.width, out.height), c.resolution * 8 / 10);
    const Check check = checkAtlas(atlas, {&c.mesh});
    EXPECT_TRUE(check.problems.empty()) << joined(check);
}

INSTANTIATE_TEST_SUITE_P(Atlas, ScaleSearch, ::testing::Range(0, int(scaleCases().size())));

// Meshes no one here wrote, from Debian's assimp-testmodels (installed by scripts/install-deps).
class RealModel : public ::testing::TestWithParam<const char *> {};

TEST_P(RealModel, KeepsTheContract) {
    const std::string path = std::string("/usr/share/assimp/models/OBJ/") + GetParam();
    TestMesh m;
    if (!readObjPositions(path, m)) GTEST_SKIP() << path << " is not installed";
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(256));
    const Check check = checkAtlas(atlas, {&m});
    EXPECT_TRUE(check.problems.empty()) << joined(check);
    uint64_t expected = 0;
    for (uint32_t f = 0; f < m.faceCount(); ++f)
        expected += chartable(m, f);
    EXPECT_EQ(check.facesInCharts + check.sliversDropped, expected);
    EXPECT_LE(atlas.output().width, 256u);
    EXPECT_LE(atlas.output().height, 256u);
}

INSTANTIATE_TEST_SUITE_P(Atlas, RealModel, ::testing::Values("WusonOBJ.obj", "spider.obj", "regr01.obj"));

// A file's normals are its shading, not its shape: smooth, per-face (rounded or smoothed) or absent,
// the same surface charts alike.
TEST(Atlas, NormalFormsChartAlike) {
    const TestMesh surface = noisySphere(4);
    const std::pair<const char *, NormalForm> forms[] = {{"smooth", NormalForm::Smooth},
                                                         {"per-face rounded", NormalForm::FaceRounded},
                                                         {"per-face smoothed", NormalForm::FaceSmoothed},
                                                         {"none", NormalForm::None}};
    uint32_t charts[4];
    double coverage[4];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(forms[i].first);
        const TestMesh m = withNormals(surface, forms[i].second);
        Atlas atlas;
        unwrap(atlas, {&m}, engineOptions(512));
        EXPECT_TRUE(checkAtlas(atlas, {&m}).problems.empty());
        charts[i] = atlas.output().chartCount;
        coverage[i] = strictCoverage(atlas);
    }
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(forms[i].first);
        EXPECT_LE(std::abs(int(charts[i]) - int(charts[0])), std::max(2, int(charts[0]) / 20));
        EXPECT_NEAR(coverage[i], coverage[0], 0.02);
    }
}

// Noise of a scan at the scale of single faces must not cut the surface into thousands of charts.
TEST(Atlas, NoisySurfaceKeepsFewCharts) {
    const TestMesh m = noisySphere(5, true); // 20480 faces
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(1024));
    EXPECT_TRUE(checkAtlas(atlas, {&m}).problems.empty());
    EXPECT_LE(atlas.output().chartCount, 300u);
}

// A closed surface bent alike everywhere grows charts of one size, whose outlines leave gaps that
// only small charts fill (before the small fillers: 0.67 of the atlas; with them 0.79).
TEST(Atlas, EvenlyBentSurfaceFillsItsAtlas) {
    const TestMesh m = noisySphere(4);
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(512));
    EXPECT_TRUE(checkAtlas(atlas, {&m}).problems.empty());
    EXPECT_GT(strictCoverage(atlas), 0.74);
}

TEST(Atlas, CubeGivesOneChartPerSide) {
    const TestMesh m = cube();
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(64));
    EXPECT_EQ(atlas.output().chartCount, 6u);
    for (const Chart &c : atlas.output().meshes[0].chartArray)
        EXPECT_EQ(c.type, ChartType::Planar);
}

// The sides charted last are bounded by creases, not by earlier charts: they stay whole rather than
// being cut into small charts that fill gaps.
TEST(Atlas, FinelyMeshedBoxGivesOneChartPerSide) {
    const TestMesh m = box(12);
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(256));
    EXPECT_TRUE(checkAtlas(atlas, {&m}).problems.empty());
    EXPECT_EQ(atlas.output().chartCount, 6u);
}

TEST(Atlas, FlatGridIsOneChart) {
    const TestMesh m = grid(30);
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(256));
    EXPECT_EQ(atlas.output().chartCount, 1u);
    EXPECT_GT(atlas.output().utilization, 0.8f);
}

TEST(Atlas, SameInputGivesSameOutput) {
    const TestMesh m = icosphere(3, 0.2);
    Atlas first, second;
    unwrap(first, {&m}, engineOptions(256));
    unwrap(second, {&m}, engineOptions(256));
    const Output &a = first.output();
    const Output &b = second.output();
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_TRUE(a.image == b.image);
    ASSERT_EQ(a.meshes[0].vertexArray.size(), b.meshes[0].vertexArray.size());
    EXPECT_EQ(0, std::memcmp(a.meshes[0].vertexArray.data(), b.meshes[0].vertexArray.data(),
                             a.meshes[0].vertexArray.size() * sizeof(Vertex)));
    EXPECT_TRUE(a.meshes[0].indexArray == b.meshes[0].indexArray);
}

TEST(Atlas, OutputUsesRequestedResolutionAndHook) {
    const TestMesh m = icosphere(3, 0.1);
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(300));
    const Output &out = atlas.output();
    EXPECT_LE(out.width, 300u);
    EXPECT_LE(out.height, 300u);
    EXPECT_GT(std::max(out.width, out.height), 240u); // near the request, not far below it
    EXPECT_GT(out.utilization, 0.5f);
}

struct CancelAt {
    ProgressCategory category;
    int calls = 0;
};

bool cancelIn(ProgressCategory category, int, void *user) {
    auto *c = static_cast<CancelAt *>(user);
    ++c->calls;
    return category != c->category;
}

TEST(Atlas, ProgressCallbackCancels) {
    const TestMesh m = icosphere(3);
    for (ProgressCategory at : {ProgressCategory::ComputeCharts, ProgressCategory::PackCharts,
                                ProgressCategory::BuildOutputMeshes}) {
        Atlas atlas;
        CancelAt cancel{at};
        atlas.setProgressCallback(&cancelIn, &cancel);
        Decl d = declare(m);
        ASSERT_EQ(atlas.addMesh(d.decl), AddMeshError::Success);
        const bool charts = atlas.computeCharts();
        const bool packed = atlas.packCharts(engineOptions(128));
        EXPECT_EQ(charts, at != ProgressCategory::ComputeCharts);
        EXPECT_FALSE(packed);
        EXPECT_TRUE(atlas.cancelled());
        EXPECT_EQ(atlas.output().width, 0u);
        EXPECT_TRUE(atlas.output().meshes.empty());
        EXPECT_GT(cancel.calls, 0);
    }
}

TEST(Atlas, AddMeshErrors) {
    TestMesh m = cube();
    struct Case {
        const char *name;
        void (*spoil)(MeshDecl &);
        AddMeshError error;
        const char *text;
    };
    const Case cases[] = {
        {"index out of range", [](MeshDecl &d) { d.vertexCount = 20; }, AddMeshError::IndexOutOfRange,
         "Index out of range"},
        {"negative after offset", [](MeshDecl &d) { d.indexOffset = -1; }, AddMeshError::IndexOutOfRange,
         "Index out of range"},
        {"index count", [](MeshDecl &d) { d.indexCount = 35; }, AddMeshError::InvalidIndexCount,
         "Invalid index count"},
        {"no positions", [](MeshDecl &d) { d.vertexPositionData = nullptr; }, AddMeshError::Error,
         "Unspecified error"},
        {"no indices", [](MeshDecl &d) { d.indexData = nullptr; }, AddMeshError::Error, "Unspecified error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decl d = declare(m);
        c.spoil(d.decl);
        Atlas atlas;
        const AddMeshError e = atlas.addMesh(d.decl);
        EXPECT_EQ(e, c.error);
        EXPECT_STREQ(addMeshErrorText(e), c.text);
        EXPECT_EQ(atlas.meshCount(), 0u);
    }
    EXPECT_STREQ(addMeshErrorText(AddMeshError::InvalidFaceVertexCount), "Invalid face vertex count");
}

TEST(Atlas, MeshWithoutFacesGivesEmptyOutputMesh) {
    TestMesh points = cube();
    points.indices.clear();
    const TestMesh solid = cube();
    Atlas atlas;
    unwrap(atlas, {&points, &solid}, engineOptions(64));
    const Output &out = atlas.output();
    ASSERT_EQ(out.meshes.size(), 2u);
    EXPECT_TRUE(out.meshes[0].vertexArray.empty());
    EXPECT_TRUE(out.meshes[0].indexArray.empty());
    EXPECT_TRUE(out.meshes[0].chartArray.empty());
    EXPECT_EQ(out.meshes[1].indexArray.size(), 36u);
}

TEST(Atlas, NoMeshesGivesEmptyAtlas) {
    Atlas atlas;
    EXPECT_TRUE(atlas.computeCharts());
    EXPECT_TRUE(atlas.packCharts(engineOptions(0)));
    EXPECT_EQ(atlas.output().width, 0u);
    EXPECT_EQ(atlas.output().height, 0u);
    EXPECT_EQ(atlas.output().chartCount, 0u);
    EXPECT_TRUE(atlas.output().image.empty());
}

// A face on the same corners as an earlier one, wound alike, stays out of the charts (at 0,0, as the checker
// wants an ignored face); one wound the other way is a surface of its own.
TEST(Atlas, CopiesOfAFaceTakeOneChart) {
    TestMesh m = copies(600);
    m.addFace(1, 2, 0); // the same face from another corner
    m.addFace(0, 2, 1); // its back
    m.addFace(2, 1, 0); // its back again
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(64));
    TestMesh expected = m;
    expected.ignore.assign(m.faceCount(), 1);
    expected.ignore[0] = expected.ignore[601] = 0;
    const Check check = checkAtlas(atlas, {&expected});
    EXPECT_TRUE(check.problems.empty()) << joined(check);
    EXPECT_EQ(check.facesInCharts, 2u);
    EXPECT_EQ(atlas.output().chartCount, 2u);
}

// Objects that share one long vertex list declare it whole; the atlas of each is the atlas of its own
// vertices, its output naming them by their declared numbers.
TEST(Atlas, UnusedDeclaredVerticesChangeNothing) {
    const TestMesh own = icosphere(2, 0.15);
    TestMesh shared;
    for (int i = 0; i < 3000; ++i)
        shared.addVertex(50 + i, 50, 50);
    const uint32_t before = shared.vertexCount();
    shared.positions.insert(shared.positions.end(), own.positions.begin(), own.positions.end());
    shared.normals.insert(shared.normals.end(), own.normals.begin(), own.normals.end());
    for (int i = 0; i < 3000; ++i)
        shared.addVertex(-50, 50 - i, 50);
    for (uint32_t i : own.indices)
        shared.indices.push_back(i + before);
    Atlas a, b;
    unwrap(a, {&own}, engineOptions(256));
    unwrap(b, {&shared}, engineOptions(256));
    const Check check = checkAtlas(b, {&shared});
    EXPECT_TRUE(check.problems.empty()) << joined(check);
    const Mesh &ma = a.output().meshes[0], &mb = b.output().meshes[0];
    ASSERT_EQ(ma.vertexArray.size(), mb.vertexArray.size());
    EXPECT_EQ(ma.indexArray, mb.indexArray);
    for (std::size_t v = 0; v < ma.vertexArray.size(); ++v) {
        EXPECT_EQ(ma.vertexArray[v].xref + before, mb.vertexArray[v].xref);
        EXPECT_EQ(ma.vertexArray[v].chartIndex, mb.vertexArray[v].chartIndex);
        EXPECT_EQ(ma.vertexArray[v].uv[0], mb.vertexArray[v].uv[0]);
        EXPECT_EQ(ma.vertexArray[v].uv[1], mb.vertexArray[v].uv[1]);
    }
    EXPECT_EQ(a.output().image, b.output().image);
}

TEST(Atlas, IndexOffsetAndSixteenBitIndices) {
    const TestMesh m = cube();
    std::vector<uint16_t> shifted;
    for (uint32_t i : m.indices)
        shifted.push_back(uint16_t(i + 5));
    Decl d = declare(m);
    d.decl.indexData = shifted.data();
    d.decl.indexFormat = IndexFormat::UInt16;
    d.decl.indexOffset = -5;
    Atlas atlas;
    ASSERT_EQ(atlas.addMesh(d.decl), AddMeshError::Success);
    ASSERT_TRUE(atlas.packCharts(engineOptions(64)));
    const Check check = checkAtlas(atlas, {&m});
    EXPECT_TRUE(check.problems.empty()) << joined(check);
}

int g_reallocCalls = 0;
int g_freeCalls = 0;
void *countingRealloc(void *p, std::size_t n) {
    ++g_reallocCalls;
    return std::realloc(p, n);
}
void countingFree(void *p) {
    ++g_freeCalls;
    std::free(p);
}

TEST(Atlas, OutputArraysUseTheAllocationHook) {
    setAlloc(&countingRealloc, &countingFree);
    {
        const TestMesh m = cube();
        Atlas atlas;
        unwrap(atlas, {&m}, engineOptions(64));
        EXPECT_GT(g_reallocCalls, 0);
        setAlloc(nullptr); // later changes must not affect this atlas's arrays
    }
    EXPECT_EQ(g_reallocCalls, g_freeCalls);
}

int g_printed = 0;
int countingPrint(const char *, ...) {
    return ++g_printed;
}

TEST(Atlas, VerbosePrintGoesThroughTheHook) {
    setPrint(&countingPrint, true);
    const TestMesh m = cube();
    Atlas atlas;
    unwrap(atlas, {&m}, engineOptions(64));
    setPrint(nullptr, false);
    EXPECT_GT(g_printed, 0);
}

} // namespace
