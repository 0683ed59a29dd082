// Daily log with an injected clock: file names, line prefix, day change and retry after a failure.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log_clock.h"
#include "tarnwick/log.h"

namespace fs = std::filesystem;

namespace {

TarnSystemTime g_now;

TarnSystemTime FakeNow() {
    return g_now;
}

// Returns a TarnSystemTime with only these seven fields set; the braces zero every other field,
// and each value is narrowed to 16 bits, so callers keep to real calendar ranges.
TarnSystemTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
    TarnSystemTime time = {};
    time.wYear = static_cast<std::uint16_t>(year);
    time.wMonth = static_cast<std::uint16_t>(month);
    time.wDay = static_cast<std::uint16_t>(day);
    time.wHour = static_cast<std::uint16_t>(hour);
    time.wMinute = static_cast<std::uint16_t>(minute);
    time.wSecond = static_cast<std::uint16_t>(second);
    time.wMilliseconds = static_cast<std::uint16_t>(ms);
    return time;
}

// Reads the whole file in binary mode, so line feeds are compared byte for byte; a daily file that
// was never made reads as an empty string and the comparison shows the difference.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test runs in its own empty current folder. The logger is one per process and keeps its
// file open, so every test starts on a date no other test uses.
class LogTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the buffer in place, which is why the pattern is passed
    // through data() and then copied into folder_.
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tarnwick-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The daily files land in the current folder, so the tests read them back as folder_ /
        // date.
        fs::current_path(folder_);
        // The fake clock is installed after the folder change; TearDown removes it before leaving,
        // so a real clock is never mixed with g_now inside a test.
        tarn::log::SetLocalTimeSource(&FakeNow);
    }
    void TearDown() override {
        tarn::log::SetLocalTimeSource(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    fs::path previous_;
    fs::path folder_;
};

// 9:05:03 and 7 ms become 09:05:03:007: two digits for hour, minute and second, three for
// milliseconds, all joined by colons, then one space and the formatted text; the file name is
// year-month-day with two-digit month and day.
TEST_F(LogTest, FirstRecordNamesTheFileByDateAndPrefixesTheTime) {
    g_now = At(2026, 3, 7, 9, 5, 3, 7);
    CLog::GetInstance().Logf("axis %d at %s", 2, "home");
    EXPECT_EQ(ReadFile(folder_ / "2026-03-07.txt"), "09:05:03:007 axis 2 at home\n");
}

// A line feed follows every record even when its text already ends with one, so "first\n" leaves
// an empty line before the second record.
TEST_F(LogTest, RecordsKeepTheirOrderAndOwnLineFeeds) {
    g_now = At(2031, 1, 2, 23, 59, 59, 999);
    CLog::GetInstance().Logf("first\n");
    CLog::GetInstance().Logf("second");
    EXPECT_EQ(ReadFile(folder_ / "2031-01-02.txt"), "23:59:59:999 first\n\n23:59:59:999 second\n");
}

// Each of the three date fields on its own starts a new file; matching the day alone would merge
// the first two records, and matching the day and month would merge the second and third.
TEST_F(LogTest, NewFileWhenYearMonthOrDayChanges) {
    g_now = At(2032, 5, 9, 12, 0, 0, 0);
    CLog::GetInstance().Logf("may");
    g_now = At(2032, 6, 9, 12, 0, 0, 0); // same day of the month, next month
    CLog::GetInstance().Logf("june");
    g_now = At(2033, 6, 9, 12, 0, 0, 0); // same month and day, next year
    CLog::GetInstance().Logf("next year");
    g_now = At(2033, 6, 10, 0, 0, 0, 1);
    CLog::GetInstance().Logf("midnight");
    EXPECT_EQ(ReadFile(folder_ / "2032-05-09.txt"), "12:00:00:000 may\n");
    EXPECT_EQ(ReadFile(folder_ / "2032-06-09.txt"), "12:00:00:000 june\n");
    EXPECT_EQ(ReadFile(folder_ / "2033-06-09.txt"), "12:00:00:000 next year\n");
    EXPECT_EQ(ReadFile(folder_ / "2033-06-10.txt"), "00:00:00:001 midnight\n");
}

// The failed record is dropped, not kept for later: only the second one, with the same date, is in
// the file, so each record tries the open again.
TEST_F(LogTest, FileThatCouldNotOpenIsTriedAgainWithTheNextRecord) {
    // A folder in the file's place makes the open fail, even for root.
    fs::create_directory(folder_ / "2034-02-03.txt");
    g_now = At(2034, 2, 3, 8, 0, 0, 0);
    CLog::GetInstance().Logf("lost");
    fs::remove(folder_ / "2034-02-03.txt");
    g_now = At(2034, 2, 3, 8, 0, 1, 0);
    CLog::GetInstance().Logf("kept");
    EXPECT_EQ(ReadFile(folder_ / "2034-02-03.txt"), "08:00:01:000 kept\n");
}

// With 4 threads of 200 records each, the file must hold exactly 800 whole lines.
TEST_F(LogTest, RecordsFromSeveralThreadsNeverMix) {
    g_now = At(2035, 7, 8, 1, 2, 3, 4);
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int r = 0; r < kRecords; ++r) {
                CLog::GetInstance().Logf("thread %d record %d %s", t, r, std::string(100, 'x').c_str());
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    std::istringstream lines(ReadFile(folder_ / "2035-07-08.txt"));
    std::string line;
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1;
        int r = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "01:02:03:004 thread %d record %d", &t, &r), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(r, next[t]++); // each thread's records in its own order
        // find(" x") lands on the space before the run of 100 x characters, so +101 is the line's
        // full length; any text from another record joined onto this line would make it longer.
        EXPECT_EQ(line.size(), line.find(" x") + 101) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(LogTest, RecordCutShortLeavesTheNextOnALineOfItsOwn) {
    g_now = At(2036, 4, 5, 3, 13, 11, 126);
    CLog::GetInstance().Logf("before");
    // A file-size limit stands in for a full disk: writes beyond it are cut short (EFBIG), also as root.
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of ending the
    // process.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to 4096 bytes; the hard limit stays, so the saved limit can be set
    // back.
    const rlimit small = {4096, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CLog::GetInstance().Logf("%s", std::string(100000, 'Z').c_str());
    CLog::GetInstance().Logf("lost while full");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    CLog::GetInstance().Logf("after");

    const std::string text = ReadFile(folder_ / "2036-04-05.txt");
    // "03:13:11:126 before\n" takes 20 bytes and the next prefix 13, so 4096 - 20 - 13 = 4063 Z
    // characters fit before the limit. The record written while full is missing, and "after" still
    // begins on its own line.
    const std::string cut = "03:13:11:126 " + std::string(4096 - 20 - 13, 'Z');
    EXPECT_EQ(text, "03:13:11:126 before\n" + cut + "\n03:13:11:126 after\n");
}

} // namespace
