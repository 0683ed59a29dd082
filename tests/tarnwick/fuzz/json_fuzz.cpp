// libFuzzer entry: every input goes through the same check as the corpus replay test.
#include <cstdio>
#include <cstdlib>

#include "json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string failure = tarn::test::CheckJsonInput(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "json check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
