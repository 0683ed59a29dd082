// Replays the correction file fuzz corpus through the fuzz target's own check.
#include "correction_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Runs every file in KORVANE_FUZZ_CORPUS_DIR through CheckCorrectionInput, whose empty result
// means the properties held; the file's path is added to any failure.
TEST(CorrectionFuzzCorpus, EveryInputKeepsTheProperties) {
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(KORVANE_FUZZ_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        EXPECT_EQ(korvane::test::CheckCorrectionInput(bytes.data(), bytes.size()), "") << entry.path();
        ++files;
    }
    // Counting files keeps an empty corpus directory from passing with nothing checked.
    EXPECT_GT(files, 0u);
}
