// Test main of the board library tests: the virtual board and a private lock folder per run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char **argv) {
    ::setenv("KORVANE64_USB", "virtual", 1);
    std::string dir = (std::filesystem::temp_directory_path() / "korvane64-test-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::fprintf(stderr, "cannot make the lock folder %s: %s\n", dir.c_str(), std::strerror(errno));
        return 2;
    }
    ::setenv("KORVANE64_LOCK_DIR", dir.c_str(), 1);
    ::unsetenv("KORVANE64_CAPTURE");
    ::unsetenv("KORVANE64_VIRTUAL_FAULTS");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return rc;
}
