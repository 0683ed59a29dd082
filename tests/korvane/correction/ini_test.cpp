// The INI reader's parsing rules and the profile writer's edits.
#include "korvane/correction/ini_reader.h"
#include "korvane/correction/ini_writer.h"
#include "reference_ini_writer.h"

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

TEST(IniWriter, WritesWhatTheLineByLineWriterWrote)
{
    // Files of odd shapes, then keys in and out of the file's order, in other letter cases, twice,
    // in new and in repeated sections.
    const char* const texts[] = {
        "",
        "; head\r\n[BLCorrectData]\r\nXSize = 3\r\nx-0-0=1\r\nX-0-0=2\r\n; note\r\n\r\n\r\n[Other]\r\nk=v",
        "stray=1\n[a]\n[A]\nk=1\n=5\nno pair\n  [ b ]  \nk = 2\n\n",
        "[BLCorrectData]\nMX-1-0=4\nmx-1-0=5\n[BLCorrectData]\nMX-1-0=6\n",
        "[s]",
    };
    const std::pair<const char*, const char*> keys[] = {
        {"BLCorrectData", "X-0-0"}, {"blcorrectdata", "XSIZE"}, {"BLCorrectData", "MX-1-0"}, {"a", "k"},
        {"BLCorrectData", "X-1-0"}, {"BLCorrectData", "MX-1-0"}, {"b", "k"},       {"s", "t"},
        {"Other", "k"},            {"New", "n"},             {"new", "N"},         {"BLCorrectData", "x-0-0"},
        {"A", ""},                 {"other", "k2"},          {" a ", " k "},       {"s", "T"},
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        IniWriter w;
        korvane::correction::reference::ReferenceIniWriter reference;
        w.LoadText(text);
        reference.LoadText(text);
        int value = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [section, key] : keys) {
                const std::string v = std::to_string(value++);
                w.Set(section, key, v);
                reference.Set(section, key, v);
                ASSERT_EQ(w.Text(), reference.Text()) << section << " " << key;
            }
    }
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
