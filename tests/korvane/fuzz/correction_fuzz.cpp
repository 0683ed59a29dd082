// libFuzzer entry: every input goes through the same check as the corpus replay test.
#include "correction_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string failure = korvane::test::CheckCorrectionInput(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "correction file check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
