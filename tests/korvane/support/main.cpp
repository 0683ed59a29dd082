// Test main of the board library tests: the virtual board and a private lock folder per run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::setenv("KORVANE64_USB", "virtual", 1);
    char dir[] = "/tmp/korvane64-test-XXXXXX";
    if (::mkdtemp(dir))
        ::setenv("KORVANE64_LOCK_DIR", dir, 1);
    ::unsetenv("KORVANE64_CAPTURE");
    ::unsetenv("KORVANE64_VIRTUAL_FAULTS");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::system((std::string("rm -rf ") + dir).c_str());
    return rc;
}
