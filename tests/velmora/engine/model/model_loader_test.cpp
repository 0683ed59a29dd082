// Background loading: status transitions, error texts, statistics lines and material textures.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "engine/model/model_loader.h"
#include "engine/support/engine_error.h"
#include "engine_test_util.h"

namespace velmora::engine {
namespace {

using test::ScratchDir;
using test::writeFile;

// Fixture for the tests that share the engine's one current model, status and error text, all
// reached through free functions. Each test starts with no model and an empty error text, and ends
// with the model destroyed, so nothing one test loads or reports reaches the next.
class ModelLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // The model is destroyed before the error is cleared, so any message that destroying sets
        // is wiped too.
        destroyModel();
        // Passing nullptr empties the error text, as the EngineError test near the end checks.
        reportEngineError(nullptr);
    }
    void TearDown() override { destroyModel(); }

    // Waits for the worker without finalising.
    static ModelStatus waitForWorker() {
        // Polls once a millisecond until the worker leaves Loading. finalizeModel is never called
        // here, so a good load stops at Loaded instead of going on to Ready, and tests can inspect
        // that step. There is no timeout: a worker that stays in Loading hangs the test.
        while (modelStatus() == ModelStatus::Loading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return modelStatus();
    }
};

// A failed load goes back to None, not Loaded. Its message quotes the path exactly as given and
// ends in a newline.
TEST_F(ModelLoader, MissingFileSetsItsErrorText) {
    startModelLoad("/no/such/folder/model.obj");
    EXPECT_EQ(waitForWorker(), ModelStatus::None);
    EXPECT_EQ(engineErrorText(), "File not found: /no/such/folder/model.obj\n");
    EXPECT_EQ(currentModel(), nullptr);
}

// Three ways to fail: a suffix no reader takes, an STL facet with no loop or corners, and an OBJ
// face naming vertices 2 and 3 when only vertex 1 exists.
TEST_F(ModelLoader, UnknownSuffixAndBrokenFilesFailWithTheirTexts) {
    ScratchDir dir;
    writeFile(dir.file("model.ply"), "ply\n");
    writeFile(dir.file("bad.obj"), "v 0 0 0\nf 1 2 3\n");
    writeFile(dir.file("bad.stl"), "solid x\nfacet\nendsolid\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("model.ply"), "Error loading '" + dir.file("model.ply") + "'\n"},
        {dir.file("bad.stl"), "Error loading '" + dir.file("bad.stl") + "'\n"},
        {dir.file("bad.obj"), "Error loading' " + dir.file("bad.obj") + "'\n"},
    };
    for (const auto &[path, text] : cases) {
        SCOPED_TRACE(path);
        startModelLoad(path);
        EXPECT_EQ(waitForWorker(), ModelStatus::None);
        // Only the start of the error text is compared, so a reader may add detail after the
        // expected text without failing this check.
        EXPECT_EQ(engineErrorText().substr(0, text.size()), text);
    }
}

// "CUBE.OBJ" covers upper case, "cube.tar.obj" shows that only the last suffix counts, and
// "cube.Stl" covers mixed case.
TEST_F(ModelLoader, SuffixIsMatchedWithoutLetterCase) {
    ScratchDir dir;
    for (const char *name : {"CUBE.OBJ", "cube.tar.obj", "cube.Stl"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        // The last letter picks the content. 'l' ends ".Stl" and gets the STL cube; both OBJ names
        // end in 'j'.
        writeFile(dir.file(name), n.back() == 'l' ? test::cubeAsciiStl() : test::cubeObj());
        ASSERT_TRUE(test::loadModel(dir.file(name)));
        // 36 indices are the cube's 12 triangles, whichever reader took the file.
        EXPECT_EQ(currentModel()->indices.size(), 36u);
    }
}

TEST_F(ModelLoader, StatusGoesLoadingLoadedReadyAndPrintsStatistics) {
    ScratchDir dir;
    writeFile(dir.file("one.stl"), test::cubeAsciiStl());
    writeFile(dir.file("two.stl"), test::cubeAsciiStl("a") + test::cubeAsciiStl("b"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one.stl", "   1 object\n   1 mesh\n   12 triangles\n   8 vertices\n"},
        {"two.stl", "   2 objects\n   2 meshes\n   24 triangles\n   8 vertices\n"},
    };
    // The second file repeats the same cube, so objects, meshes and triangles double, but the
    // corners match and the vertex line stays at 8. A count of one uses the singular word.
    for (const auto &[file, lines] : cases) {
        startModelLoad(dir.file(file));
        EXPECT_EQ(waitForWorker(), ModelStatus::Loaded);
        EXPECT_TRUE(isModelLoaded());
        ::testing::internal::CaptureStdout();
        // This call turns Loaded into Ready and prints the statistics lines on stdout, where the
        // capture above picks them up.
        finalizeModel();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), lines);
        EXPECT_EQ(modelStatus(), ModelStatus::Ready);
        finalizeModel(); // nothing more once Ready
        EXPECT_EQ(modelStatus(), ModelStatus::Ready);
    }
    // Re-initialising the engine sets the status back to None.
    initEngine();
    EXPECT_EQ(modelStatus(), ModelStatus::None);
}

TEST_F(ModelLoader, ANewLoadNeverReportsTheOldFilesModel) {
    ScratchDir dir;
    writeFile(dir.file("one.stl"), test::cubeAsciiStl());
    writeFile(dir.file("two.stl"), test::cubeAsciiStl("a") + test::cubeAsciiStl("b"));
    startModelLoad(dir.file("one.stl")); // left running, as after a cancel
    // two.stl holds two solids, so two objects mark its model and not one.stl's single cube. The
    // result must not change, whichever worker finishes first.
    ASSERT_TRUE(test::loadModel(dir.file("two.stl")));
    EXPECT_EQ(currentModel()->objects.size(), 2u);
}

// A model set aside while another loads comes back whole, whether that load has ended or still
// runs: a load given up never hands its model over afterwards.
TEST_F(ModelLoader, ModelSetAsideComesBackOverAnyLoad) {
    ScratchDir dir;
    writeFile(dir.file("one.stl"), test::cubeAsciiStl());
    writeFile(dir.file("two.stl"), test::cubeAsciiStl("a") + test::cubeAsciiStl("b"));
    // The first pass puts the model back while the second load still runs. The second pass waits
    // until that load reaches Loaded first.
    for (const bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "after the load ended" : "while the load runs");
        ASSERT_TRUE(test::loadModel(dir.file("one.stl")));
        const objzModel *one = currentModel();
        // Taking the model moves it out of the engine: afterwards there is no current model and
        // the status is None.
        SavedModel saved = takeModel();
        EXPECT_EQ(currentModel(), nullptr);
        EXPECT_EQ(modelStatus(), ModelStatus::None);
        startModelLoad(dir.file("two.stl"));
        if (waited) {
            EXPECT_EQ(waitForWorker(), ModelStatus::Loaded);
        }
        restoreModel(std::move(saved));
        // The same pointer comes back, so the object put back is the one taken out, not a rebuilt
        // copy.
        EXPECT_EQ(currentModel(), one);
        EXPECT_EQ(modelStatus(), ModelStatus::Ready);
        // Waits for the worker: the model in force is still the one put back.
        SavedModel again = takeModel();
        EXPECT_EQ(again.model.get(), one);
        restoreModel(std::move(again));
        // One object means one.stl's cube is still in force. The two-object result of two.stl
        // never replaced it.
        EXPECT_EQ(currentModel()->objects.size(), 1u);
    }
    // Putting back an empty SavedModel clears the model and returns the status to None.
    restoreModel(SavedModel());
    EXPECT_EQ(currentModel(), nullptr);
    EXPECT_EQ(modelStatus(), ModelStatus::None);
}

TEST_F(ModelLoader, PathsLongerThan255BytesLoad) {
    ScratchDir dir;
    std::string sub;
    // Six folders of 60 letters plus a slash add 6 × 61 = 366 bytes. The file name, made of
    // three-byte UTF-8 characters, also covers non-ASCII names.
    for (int i = 0; i < 6; ++i)
        sub += std::string(60, static_cast<char>('a' + i)) + "/";
    const std::string path = dir.file(sub + "模型.stl");
    ASSERT_GT(path.size(), 400u);
    writeFile(path, test::cubeBinaryStl());
    ASSERT_TRUE(test::loadModel(path));
    EXPECT_EQ(currentModel()->indices.size(), 36u);
}

TEST_F(ModelLoader, MaterialTexturesAreSharedByNameAndFoundAcrossSystems) {
    ScratchDir dir;
    // A 4 x 2 RGB texture, written where the materials name it in three spellings.
    const unsigned char pixels[4 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9,  9,  9,
                                             1,   2, 3, 4, 5,   6, 7, 8, 9,   10, 11, 12};
    std::filesystem::create_directories(dir.path() / "maps");
    // The row stride is 12 bytes: 4 pixels × 3 channels.
    ASSERT_NE(stbi_write_png(dir.file("maps/wood.png").c_str(), 4, 2, 3, pixels, 12), 0);
    writeFile(dir.file("m.mtl"), "newmtl a\nmap_Kd maps/wood.png\n"
                                 "newmtl b\nmap_Kd MAPS/Wood.PNG\nmap_Ke maps\\missing.png\n"
                                 "newmtl c\nmap_Kd maps\\WOOD.png\n");
    writeFile(dir.file("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                 "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl c\nf 1 3 2\n");
    ASSERT_TRUE(test::loadModel(dir.file("m.obj")));
    const auto &textures = modelTextures();
    // Entries are added in the order first used: a's diffuse (0), b's diffuse reuses 0, b's
    // emission (1), c's diffuse (2). So a and b, whose names differ only in case, share one entry.
    // c, spelled with a backslash, gets its own entry even though it finds the same file.
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(diffuseTextureIndex(), (std::vector<int32_t>{0, 0, 2}));
    EXPECT_EQ(emissionTextureIndex(), (std::vector<int32_t>{-1, 1, -1}));
    EXPECT_EQ(textures[0].width, 4);
    EXPECT_EQ(textures[0].height, 2);
    EXPECT_EQ(textures[0].channels, 3);
    // The mip chain 4×2 → 2×1 → 1×1 has 8 + 2 + 1 = 11 pixels, 33 bytes at 3 channels, all kept in
    // one vector.
    EXPECT_EQ(textures[0].pixels.size(), (8u + 2u + 1u) * 3u); // 4x2, 2x1, 1x1
    EXPECT_EQ(textures[0].pixels[0], 255);
    EXPECT_TRUE(textures[1].pixels.empty()); // missing file: an entry without pixels
    EXPECT_EQ(textures[2].width, 4);         // "maps\WOOD.png" found as maps/wood.png
}

// Long, thin textures halve each side on their own; beyond the bounds a texture loads as an unreadable one.
TEST_F(ModelLoader, TexturesBeyondTheBoundsLoadWithoutPixels) {
    ScratchDir dir;
    const struct {
        const char *name;
        int width, height;
        bool kept;
    } cases[] = {
        {"wide.png", kMaxTextureSide, 2, true},
        {"tall.png", 2, kMaxTextureSide, true},
        {"wider.png", kMaxTextureSide + 1, 2, false},
        {"taller.png", 1, kMaxTextureSide + 1, false},
    };
    std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const auto &c : cases) {
        // A one-channel image, every byte 77, with a row stride of one byte per pixel.
        const std::vector<unsigned char> gray(static_cast<std::size_t>(c.width) * c.height, 77);
        ASSERT_NE(stbi_write_png(dir.file(c.name).c_str(), c.width, c.height, 1, gray.data(), c.width), 0);
        mtl += std::string("newmtl ") + c.name + "\nmap_Kd " + c.name + "\n";
        obj += std::string("usemtl ") + c.name + "\nf 1 2 3\n";
    }
    writeFile(dir.file("m.mtl"), mtl);
    writeFile(dir.file("m.obj"), obj);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(test::loadModel(dir.file("m.obj")));
    // Rejected textures are reported on stderr, not through the engine error text, and the load as
    // a whole still succeeds.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // A rejected texture still gets an entry, so entry i belongs to case i and the material
    // indices stay aligned.
    ASSERT_EQ(modelTextures().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const ModelTexture &t = modelTextures()[i];
        SCOPED_TRACE(c.name);
        if (!c.kept) {
            EXPECT_TRUE(t.pixels.empty());
            EXPECT_NE(errors.find("Error loading '" + dir.file(c.name) + "': texture too large: " +
                                  std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels"),
                      std::string::npos)
                << errors;
            continue;
        }
        std::size_t total = 0;
        // Level 0 through mipLevelCount inclusive, with each side halved on its own and held at 1.
        // For 4×2: mipLevelCount is 2, giving 8 + 2×1 + 1×1 = 11 pixels.
        for (int l = 0, w = c.width, h = c.height; l <= mipLevelCount(c.width, c.height); ++l) {
            total += static_cast<std::size_t>(w) * h;
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        // One channel here, so the pixel vector's size equals the pixel count summed over all
        // levels.
        ASSERT_EQ(t.pixels.size(), total);
        EXPECT_EQ(t.pixels.front(), 77);
        EXPECT_EQ(t.pixels.back(), 77); // an even gray stays that gray down to the last level
    }
}

// Each side up to 16384 passes on its own. kMaxTextureSide by 4096 passes while by 4097 fails, so
// a longer side is allowed only while the total pixel count stays within 16384 × 16384.
TEST(TextureBounds, SidesAndPixels) {
    EXPECT_TRUE(textureSizeAllowed(8192, 8192));
    EXPECT_TRUE(textureSizeAllowed(16384, 16384));
    EXPECT_TRUE(textureSizeAllowed(kMaxTextureSide, 4096));
    EXPECT_FALSE(textureSizeAllowed(kMaxTextureSide, 4097)); // more pixels than 16384 x 16384
    EXPECT_FALSE(textureSizeAllowed(16385, 16384));
    EXPECT_FALSE(textureSizeAllowed(1000000, 2));
    EXPECT_FALSE(textureSizeAllowed(2, 80000));
    // A zero side is refused, not treated as an empty texture.
    EXPECT_FALSE(textureSizeAllowed(0, 2));
}

// The count leaves out level 0: 1024 → 10, 3 → 1, 1023 → 9, 1 → 0. This is why the loop above uses
// <= when summing levels.
TEST(MipLevels, FloorOfLog2OfTheLongerSide) {
    EXPECT_EQ(mipLevelCount(1024, 512), 10);
    EXPECT_EQ(mipLevelCount(512, 1024), 10);
    EXPECT_EQ(mipLevelCount(3, 3), 1);
    EXPECT_EQ(mipLevelCount(1, 1), 0);
    EXPECT_EQ(mipLevelCount(1023, 1), 9);
}

TEST(EngineError, TextIsCutToItsBufferOnACharacterBoundary) {
    const std::string ascii(2000, 'x');
    reportEngineError("%s", ascii.c_str());
    // 2000 ASCII bytes are cut to 1023, the buffer's room before its terminator.
    EXPECT_EQ(engineErrorText().size(), 1023u);
    std::string wide;
    for (int i = 0; i < 400; ++i)
        wide += "模"; // three bytes each: 1,023 is a boundary, so start one byte later
    // "a" plus 340 whole characters is 1 + 1020 = 1021 bytes. A 341st character would need 1024,
    // so the cut falls back to the last whole character.
    reportEngineError("a%s", wide.c_str());
    EXPECT_EQ(engineErrorText().size(), 1021u);
    // "ab" plus 340 characters is 2 + 1020 = 1022 bytes, again ending on a whole character.
    reportEngineError("ab%s", wide.c_str());
    EXPECT_EQ(engineErrorText().size(), 1022u);
    reportEngineError(nullptr);
    EXPECT_EQ(engineErrorText(), "");
}

} // namespace
} // namespace velmora::engine

namespace velmora::engine {
namespace {

TEST(SampleModels, CubeLoadsWithItsOwnTextureCoordinates) {
    // SAMPLES_DIR comes from the build, so this test reads the sample file shipped with the
    // sources.
    ASSERT_TRUE(test::loadModel(std::string(SAMPLES_DIR) + "/models/cube.obj"));
    const objzModel &m = *currentModel();
    EXPECT_EQ(m.indices.size(), 36u);
    EXPECT_EQ(m.flags, kObjzFlagTexcoords | kObjzFlagNormals);
    ASSERT_EQ(m.materials.size(), 1u);
    // bounds holds the minimum x, y, z in 0–2 and the maximum in 3–5, so index 3 is the greatest
    // x.
    EXPECT_FLOAT_EQ(test::bounds(m)[3], 40.0f);
    // A plain TEST has no fixture TearDown, so the model is destroyed by hand.
    destroyModel();
}

} // namespace
} // namespace velmora::engine
