// The three atlas exports: file contents, reloading the OBJ, PNG colours and failure reports.

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <sstream>

#include <stb/stb_image.h>

#include "engine/model/obj_reader.h"
#include "engine/support/file_bytes.h"
#include "engine/uv/atlas_export.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using test::ScratchDir;
using test::writeFile;

// Reads a whole file as text. A failed read is recorded as a nonfatal failure, and the test goes
// on with whatever text the call returned.
std::string readText(const std::string &path) {
    std::string text;
    EXPECT_TRUE(readFileText(path, text));
    return text;
}

// Every test starts from a fresh engine with a unit cube loaded and unwrapped at resolution 128,
// so each export has a ready atlas. destroyModel runs before initEngine and again at teardown, so
// no model is carried from one test into the next.
class AtlasExport : public ::testing::Test {
protected:
    void SetUp() override {
        destroyModel();
        initEngine();
        writeFile(dir.file("cube.stl"), test::cubeAsciiStl());
        ASSERT_TRUE(test::loadModel(dir.file("cube.stl")));
        ASSERT_TRUE(test::unwrap(128));
    }
    void TearDown() override { destroyModel(); }
    ScratchDir dir;
};

// The header carries the output vertex count and 12 triangles, two for each of the cube's six
// faces. The v, vt and vn lines must each number one per atlas vertex. Each vt line must have
// exactly two fields, both written with six decimals.
TEST_F(AtlasExport, ObjListsEveryOutputVertexAndTriangleAndReloads) {
    ASSERT_TRUE(exportAtlasObj(dir.file("cube_UV.obj"), "cube", "UV"));
    const std::string text = readText(dir.file("cube_UV.obj"));
    const std::size_t vertexCount = atlasVertices().size();
    const std::string head = "# Exported from Quillon\n# Vertices: " + std::to_string(vertexCount) +
                             "\n# Triangles: 12\n\nmtllib cube_UV.mtl\nusemtl atlas_material\n\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    std::map<std::string, std::size_t> lines;
    std::istringstream in(text);
    // Matches a signed decimal with exactly six digits after the point, such as 0.250000 or
    // -1.000000, but not 1.5 or 1e-3.
    const std::regex number("-?[0-9]+\\.[0-9]{6}");
    for (std::string line; std::getline(in, line);) {
        // The first word of each line is counted, or the whole line when it has no space. Blank
        // lines therefore count under the empty key and leave the checked keys alone.
        const std::string key = line.substr(0, line.find(' '));
        ++lines[key];
        if (key == "vt") {
            std::istringstream fields(line.substr(3));
            std::string u, v, extra;
            fields >> u >> v >> extra;
            EXPECT_TRUE(std::regex_match(u, number) && std::regex_match(v, number) && extra.empty()) << line;
        }
    }
    EXPECT_EQ(lines["v"], vertexCount);
    EXPECT_EQ(lines["vt"], vertexCount);
    EXPECT_EQ(lines["vn"], vertexCount);
    EXPECT_EQ(lines["f"], 12u);
    // Searching for "\nf " skips the header, and f + 3 lands on the first corner. OBJ counts
    // indices from 1, so atlas index 0 must appear as 1/1/1: the same number for position, texture
    // and normal.
    const std::size_t f = text.find("\nf ");
    const uint32_t i0 = atlasIndices()[0] + 1;
    const std::string corner = std::to_string(i0) + "/" + std::to_string(i0) + "/" + std::to_string(i0);
    EXPECT_EQ(text.substr(f + 3, corner.size()), corner);

    std::string error, warning;
    // The reloaded file must give 36 indices and the cube's extent, with the first bound at 0 and
    // the sixth at 1.
    auto reloaded = loadObjModel(dir.file("cube_UV.obj"), dir.folder(), error, warning);
    ASSERT_NE(reloaded, nullptr) << error;
    EXPECT_EQ(reloaded->indices.size(), 36u);
    const auto b = test::bounds(*reloaded);
    EXPECT_NEAR(b[0], 0.0f, 1e-6f);
    EXPECT_NEAR(b[5], 1.0f, 1e-6f);
    // Texture coordinates come back as the atlas coordinates (v read back flipped).
    for (std::size_t i = 0; i < reloaded->indices.size(); ++i) {
        // Index i of the reloaded model is paired with index i of the atlas, so the reader must
        // keep both face order and corner order.
        const MeshVertex &r = reloaded->vertices[reloaded->indices[i]];
        const MeshVertex &a = atlasVertices()[atlasIndices()[i]];
        EXPECT_NEAR(r.texcoord[0], a.atlasUv[0], 1e-6f);
        EXPECT_NEAR(1.0f - r.texcoord[1], a.atlasUv[1], 1e-6f);
    }
}

// The material text is fixed except for map_Kd, which is built from the name and the suffix: chair
// with UV gives chair_UV.png.
TEST_F(AtlasExport, MtlNamesThePng) {
    ASSERT_TRUE(exportAtlasMtl(dir.file("chair_UV.mtl"), "chair", "UV"));
    EXPECT_EQ(readText(dir.file("chair_UV.mtl")),
              "# MTL file for xatlas exported model\n#\n\nnewmtl atlas_material\n"
              "Ka 1.000 1.000 1.000\nKd 1.000 1.000 1.000\nKs 0.000 0.000 0.000\n"
              "Ke 0.000 0.000 0.000\nd 1.000\nillum 1\nmap_Kd chair_UV.png\n");
}

// A texel with its top bit set belongs to a chart. Its PNG pixel must equal that chart's colour
// times 255, truncated. Every other texel must be black, and the PNG must have three channels.
TEST_F(AtlasExport, PngPaintsChartsInTheirColoursAndTheRestBlack) {
    ASSERT_TRUE(exportAtlasPng(dir.file("cube_UV.png"), "cube"));
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(dir.file("cube_UV.png").c_str(), &w, &h, &n, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(static_cast<uint32_t>(w), atlasWidth());
    ASSERT_EQ(static_cast<uint32_t>(h), atlasHeight());
    const uint32_t *image = atlasImage();
    const std::vector<float> &colors = atlasChartColors();
    bool sawFirstChart = false;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char *p = px + 3 * i;
        if (!(image[i] & 0x80000000u)) {
            EXPECT_EQ(p[0] + p[1] + p[2], 0);
            continue;
        }
        // The mask keeps bits 0 to 28 as the chart number, which drops the flag bit and the two
        // bits below it.
        const uint32_t k = image[i] & 0x1FFFFFFFu;
        // Colours are stored four floats per chart, so chart k's red, green and blue sit at 4k,
        // 4k+1 and 4k+2.
        ASSERT_LT(4 * k + 2, colors.size());
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p[c], static_cast<int>(colors[4 * k + c] * 255));
        // Chart 0 must appear, with the same bytes the driver tests expect for chart 0.
        if (k == 0) {
            sawFirstChart = true;
            EXPECT_EQ(p[0], 136);
            EXPECT_EQ(p[1], 124);
            EXPECT_EQ(p[2], 159);
        }
    }
    EXPECT_TRUE(sawFirstChart);
    stbi_image_free(px);
}

// Exports into a missing folder, or into a path beneath a plain file, must fail for all three
// formats. Where /dev/full exists, opening it succeeds and every write fails.
TEST_F(AtlasExport, UnwritablePlacesAndMissingAtlasReportFailure) {
    writeFile(dir.file("plain_file"), "x");
    for (const std::string &folder : {dir.file("missing/deeper"), dir.file("plain_file")}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(exportAtlasObj(folder + "/m_UV.obj", "m", "UV"));
        EXPECT_FALSE(exportAtlasMtl(folder + "/m_UV.mtl", "m", "UV"));
        EXPECT_FALSE(exportAtlasPng(folder + "/m_UV.png", "m"));
    }
    if (std::filesystem::exists("/dev/full")) { // a device that refuses every write
        EXPECT_FALSE(exportAtlasObj("/dev/full", "m", "UV"));
        EXPECT_FALSE(exportAtlasPng("/dev/full", "m"));
    }
    // With the atlas discarded, the OBJ and PNG exports each print one line to stdout and return
    // false without creating the file.
    discardAtlas();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(exportAtlasObj(dir.file("m_UV.obj"), "m", "UV"));
    EXPECT_FALSE(exportAtlasPng(dir.file("m_UV.png"), "m"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Atlas not ready, cannot export model\n"
              "Atlas not ready, cannot export colored atlas image\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("m_UV.obj")));
}

// A 256-byte file size limit cuts the OBJ and PNG writes. They must fail and leave no .part file,
// and the earlier m_UV.obj must be gone too. The MTL fits under the limit and must be complete.
TEST_F(AtlasExport, FilesCutByAFullDiskNeverKeepTheirNames) {
    writeFile(dir.file("m_UV.obj"), "an earlier export\n");
    {
        // The limit lasts only until the closing brace, so the checks after the block run without
        // it.
        const test::FileSizeLimit limit(256);
        EXPECT_FALSE(exportAtlasObj(dir.file("m_UV.obj"), "m", "UV"));
        EXPECT_FALSE(exportAtlasPng(dir.file("m_UV.png"), "m"));
        EXPECT_TRUE(exportAtlasMtl(dir.file("m_UV.mtl"), "m", "UV")); // small enough to be whole
    }
    for (const char *name : {"m_UV.obj", "m_UV.png", "m_UV.obj.part", "m_UV.png.part", "m_UV.mtl.part"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_NE(readText(dir.file("m_UV.mtl")).find("map_Kd m_UV.png\n"), std::string::npos);
}

// A writer left by an exception (a full memory on its thread) removes what it had begun.
TEST_F(AtlasExport, AWriterLeftByAnExceptionLeavesNoPartFile) {
    // The progress callback throws std::bad_alloc whenever it is called, as an allocation failing
    // on the writer's thread would. The exception must leave both exports unchanged, and the
    // captured output is thrown away.
    const ExportProgress fullMemory = [](int) -> bool { throw std::bad_alloc(); };
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(exportAtlasObj(dir.file("m_UV.obj"), "m", "UV", fullMemory), std::bad_alloc);
    EXPECT_THROW(exportAtlasPng(dir.file("m_UV.png"), "m", fullMemory), std::bad_alloc);
    ::testing::internal::GetCapturedStdout();
    // After the throw, neither the final name nor its .part file may remain.
    for (const char *name : {"m_UV.obj", "m_UV.png", "m_UV.obj.part", "m_UV.png.part"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
}

} // namespace
} // namespace velmora::engine
