// Replays the model reader fuzz corpora through the fuzz targets' own check.
#include "model_fuzz_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmora::engine::test {
namespace {

// Each pair names a subfolder of MODEL_FUZZ_CORPUS_DIR and the reader its files are fed to. A
// folder name with no matching folder on disk makes directory_iterator throw, which fails the
// test.
TEST(ModelFuzzCorpus, EveryInputKeepsTheProperties) {
    const std::vector<std::pair<const char *, FuzzedReader>> readers = {
        {"obj", FuzzedReader::Obj},
        {"stl", FuzzedReader::Stl},
        {"gltf", FuzzedReader::Gltf},
        {"fbx", FuzzedReader::FbxRecord},
    };
    for (const auto &[folder, reader] : readers) {
        std::size_t files = 0;
        for (const auto &entry :
             std::filesystem::directory_iterator(std::string(MODEL_FUZZ_CORPUS_DIR) + "/" + folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The whole file is read in binary mode, so NUL bytes and line endings reach the check
            // unchanged; the OBJ split at the first NUL and the record round trip both depend on
            // the exact bytes.
            const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                                   std::istreambuf_iterator<char>());
            EXPECT_EQ(checkModelInput(reader, bytes.data(), bytes.size()), "") << entry.path();
            ++files;
        }
        // Without this check, an empty or misnamed corpus folder would pass with nothing replayed.
        EXPECT_GT(files, 0u) << folder;
    }
}

} // namespace
} // namespace velmora::engine::test
