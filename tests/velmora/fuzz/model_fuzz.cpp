// libFuzzer entry for one model reader (MODEL_FUZZ_READER): every input goes through the same
// check as the corpus replay test.
#include "model_fuzz_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using velmora::engine::test::FuzzedReader;
    const std::string failure =
        velmora::engine::test::checkModelInput(FuzzedReader::MODEL_FUZZ_READER, data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "model reader check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
