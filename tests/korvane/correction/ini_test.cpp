// The INI reader's parsing rules and the profile writer's edits.
#include "korvane/correction/ini_reader.h"
#include "korvane/correction/ini_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using korvane::correction::IniWriter;

TEST(IniReader, ParsingRules)
{
    CIniReader r;
    r.LoadText("stray=1\r\n"
               "[ Grid ]\r\n"
               "  a = 1.5 ; comment\r\n"
               "b=x#y\n"
               "empty=\n"
               "=7\n"
               "no pair here\n"
               "; c=3\n"
               "# d=4\n"
               "n=12abc\n"
               "t=abc\n"
               "a=2.5\n"
               "[]\n"
               "orphan=1\n");
    EXPECT_EQ(r.GetString("Grid", "a", "?"), "2.5");    // a later duplicate replaces
    EXPECT_EQ(r.GetString("Grid", "b", "?"), "x");      // cut before '#'
    EXPECT_EQ(r.GetString("Grid", "empty", "?"), "");   // an empty value is a value
    EXPECT_EQ(r.GetDouble("Grid", "empty", 9.5), 9.5);  // ... but numbers take the default
    EXPECT_EQ(r.GetInt("Grid", "n", -1), 12);
    EXPECT_EQ(r.GetInt("Grid", "t", -1), 0);            // no leading digits: 0, not the default
    EXPECT_EQ(r.GetDouble("Grid", "t", -1), 0.0);
    EXPECT_EQ(r.GetString("grid", "a", "?"), "?");      // names are case-sensitive
    EXPECT_EQ(r.GetString("Grid", "A", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "c", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "d", "?"), "?");
    EXPECT_EQ(r.GetString("", "orphan", "?"), "?");
    EXPECT_EQ(r.GetString("", "stray", "?"), "?");
    EXPECT_EQ(r.GetInt("Grid", "missing", 42), 42);
}

TEST(IniReader, NumbersReadLikeTheRuntime)
{
    CIniReader r;
    r.LoadText("[S]\nneg=-3.25e1x\nplus=+7\nbig=99999999999\nhalf=.5\nint=-17.9\n");
    EXPECT_EQ(r.GetDouble("S", "neg", 0), -32.5);
    EXPECT_EQ(r.GetInt("S", "plus", 0), 7);
    EXPECT_EQ(r.GetInt("S", "big", 0), 2147483647);
    EXPECT_EQ(r.GetDouble("S", "half", 0), 0.5);
    EXPECT_EQ(r.GetInt("S", "int", 0), -17);
}

TEST(IniReader, AFileThatDoesNotOpenLeavesItEmpty)
{
    CIniReader r;
    r.LoadText("[S]\nk=1\n");
    EXPECT_FALSE(r.Load("/nonexistent/korvane.ini"));
    EXPECT_EQ(r.GetInt("S", "k", 5), 5);
}

TEST(IniWriter, EditsLikeTheProfileWriter)
{
    IniWriter w;
    w.LoadText("; head\r\n"
               "[BLCorrectData]\r\n"
               "XSize = 3\r\n"
               "; note\r\n"
               "\r\n"
               "[Other]\r\n"
               "k=v");
    w.Set("blcorrectdata", "xsize", "5"); // replaced in place, the file's spelling of the key kept
    w.Set("BLCorrectData", "YSize", "5"); // appended after the section's last line
    w.Set("other", "k2", "w");            // the last line gets its line end first
    w.Set("New", "a", "1");               // a new section at the end
    EXPECT_EQ(w.Text(), "; head\r\n"
                        "[BLCorrectData]\r\n"
                        "XSize=5\r\n"
                        "; note\r\n"
                        "YSize=5\r\n"
                        "\r\n"
                        "[Other]\r\n"
                        "k=v\r\n"
                        "k2=w\r\n"
                        "[New]\r\n"
                        "a=1\r\n");
}

TEST(IniWriter, KeepsTheLineEndsOfAnLfFileAndStartsEmptyFilesWithCrlf)
{
    IniWriter lf;
    lf.LoadText("[S]\nk=1\n");
    lf.Set("S", "j", "2");
    EXPECT_EQ(lf.Text(), "[S]\nk=1\nj=2\n");

    IniWriter fresh;
    fresh.LoadText("");
    fresh.Set("S", "k", "1");
    fresh.Set("S", "K", "2");
    EXPECT_EQ(fresh.Text(), "[S]\r\nk=2\r\n");
}

TEST(IniWriter, SavesThroughATemporaryFileAndReadsBack)
{
    const std::string path = ::testing::TempDir() + "korvane_writer.ini";
    std::remove(path.c_str());
    IniWriter w;
    ASSERT_TRUE(w.Load(path)); // missing: starts empty
    w.Set("S", "k", "1");
    ASSERT_TRUE(w.Save(path));
    CIniReader r;
    ASSERT_TRUE(r.Load(path));
    EXPECT_EQ(r.GetInt("S", "k", 0), 1);
    EXPECT_FALSE(w.Save("/nonexistent/dir/x.ini"));
    std::remove(path.c_str());
}

TEST(IniWriter, AFailedSaveLeavesTheOldFileWhole)
{
    const std::string path = ::testing::TempDir() + "korvane_writer_whole.ini";
    { std::ofstream(path, std::ios::binary) << "[S]\r\nk=old\r\n"; }
    IniWriter w;
    ASSERT_TRUE(w.Load(path));
    w.Set("S", "k", std::string(4096, 'x'));
    // The file system refuses the new content part-way: the write fails after the temporary exists.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = w.Save(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "[S]\r\nk=old\r\n");
    std::remove(path.c_str());
}

} // namespace
