#pragma once
// The temporary folder of death-test children. A child of the "threadsafe" style runs the test
// binary again and ends with _Exit, so the temporary files it makes are never removed by it: its
// TMPDIR is a folder of the parent's instead, emptied after each test and removed with the parent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace test_support {

class ChildTempFolder {
public:
    /// First thing in main, before anything asks for the temporary folder. `program` is argv[0].
    explicit ChildTempFolder(const char *program) {
        if (const char *parents = std::getenv(kVariable)) {
            ::setenv("TMPDIR", parents, 1);
            return;
        }
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string pattern =
            (temp / (std::filesystem::path(program).filename().string() + "-children-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        ::setenv(kVariable, folder_.c_str(), 1);
    }
    ~ChildTempFolder() {
        if (folder_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    ChildTempFolder(const ChildTempFolder &) = delete;
    ChildTempFolder &operator=(const ChildTempFolder &) = delete;

    /// In the parent, after InitGoogleTest: what a test's children left goes when the test ends,
    /// so a long run holds no more than one test's.
    void emptyAfterEachTest() {
        if (!folder_.empty()) ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier(folder_));
    }

private:
    static constexpr const char *kVariable = "TEST_CHILD_TMPDIR";

    class Emptier : public ::testing::EmptyTestEventListener {
    public:
        explicit Emptier(std::filesystem::path folder) : folder_(std::move(folder)) {}
        void OnTestEnd(const ::testing::TestInfo &) override {
            std::error_code ec;
            std::vector<std::filesystem::path> left;
            for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
                left.push_back(it->path());
            for (const auto &path : left)
                std::filesystem::remove_all(path, ec);
        }

    private:
        std::filesystem::path folder_;
    };

    std::filesystem::path folder_;
};

} // namespace test_support
