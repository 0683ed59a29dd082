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
using Reference = korvane::correction::reference::ReferenceIniWriter;

/// Each text loaded into the writer and the line-by-line reference, then every edit made twice over
/// (each time with a new value) in both: the texts agree after every edit.
template <typename Texts, typename Edits, typename Apply>
void expectEditsLikeTheReference(const Texts &texts, const Edits &edits, Apply apply) {
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        IniWriter w;
        Reference reference;
        w.LoadText(text);
        reference.LoadText(text);
        int value = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto &e : edits) {
                const std::string what = apply(w, reference, e, std::to_string(value++));
                ASSERT_EQ(w.Text(), reference.Text()) << what;
            }
    }
}

TEST(IniReader, ParsingRules) {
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
    EXPECT_EQ(r.GetString("Grid", "a", "?"), "2.5");   // a later duplicate replaces
    EXPECT_EQ(r.GetString("Grid", "b", "?"), "x");     // cut before '#'
    EXPECT_EQ(r.GetString("Grid", "empty", "?"), "");  // an empty value is a value
    EXPECT_EQ(r.GetDouble("Grid", "empty", 9.5), 9.5); // ... but numbers take the default
    EXPECT_EQ(r.GetInt("Grid", "n", -1), 12);
    EXPECT_EQ(r.GetInt("Grid", "t", -1), 0); // no leading digits: 0, not the default
    EXPECT_EQ(r.GetDouble("Grid", "t", -1), 0.0);
    EXPECT_EQ(r.GetString("grid", "a", "?"), "?"); // names are case-sensitive
    EXPECT_EQ(r.GetString("Grid", "A", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "c", "?"), "?");
    EXPECT_EQ(r.GetString("Grid", "d", "?"), "?");
    EXPECT_EQ(r.GetString("", "orphan", "?"), "?");
    EXPECT_EQ(r.GetString("", "stray", "?"), "?");
    EXPECT_EQ(r.GetInt("Grid", "missing", 42), 42);
}

TEST(IniReader, NumbersReadLikeTheRuntime) {
    CIniReader r;
    r.LoadText("[S]\nneg=-3.25e1x\nplus=+7\nbig=99999999999\nhalf=.5\nint=-17.9\n");
    EXPECT_EQ(r.GetDouble("S", "neg", 0), -32.5);
    EXPECT_EQ(r.GetInt("S", "plus", 0), 7);
    EXPECT_EQ(r.GetInt("S", "big", 0), 2147483647);
    EXPECT_EQ(r.GetDouble("S", "half", 0), 0.5);
    EXPECT_EQ(r.GetInt("S", "int", 0), -17);
}

TEST(IniReader, AFileThatDoesNotOpenLeavesItEmpty) {
    CIniReader r;
    r.LoadText("[S]\nk=1\n");
    EXPECT_FALSE(r.Load("/nonexistent/korvane.ini"));
    EXPECT_EQ(r.GetInt("S", "k", 5), 5);
}

TEST(IniWriter, EditsLikeTheProfileWriter) {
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

TEST(IniWriter, WritesWhatTheLineByLineWriterWrote) {
    // Files of odd shapes, then keys in and out of the file's order, in other letter cases, twice,
    // in new and in repeated sections.
    const char *const texts[] = {
        "",
        "; head\r\n[BLCorrectData]\r\nXSize = 3\r\nx-0-0=1\r\nX-0-0=2\r\n; note\r\n\r\n\r\n[Other]\r\nk=v",
        "stray=1\n[a]\n[A]\nk=1\n=5\nno pair\n  [ b ]  \nk = 2\n\n",
        "[BLCorrectData]\nMX-1-0=4\nmx-1-0=5\n[BLCorrectData]\nMX-1-0=6\n",
        "[s]",
    };
    const std::pair<const char *, const char *> keys[] = {
        {"BLCorrectData", "X-0-0"},
        {"blcorrectdata", "XSIZE"},
        {"BLCorrectData", "MX-1-0"},
        {"a", "k"},
        {"BLCorrectData", "X-1-0"},
        {"BLCorrectData", "MX-1-0"},
        {"b", "k"},
        {"s", "t"},
        {"Other", "k"},
        {"New", "n"},
        {"new", "N"},
        {"BLCorrectData", "x-0-0"},
        {"A", ""},
        {"other", "k2"},
        {" a ", " k "},
        {"s", "T"},
    };
    expectEditsLikeTheReference(texts, keys,
                                [](IniWriter &w, Reference &reference, const auto &k, const std::string &v) {
                                    w.Set(k.first, k.second, v);
                                    reference.Set(k.first, k.second, v);
                                    return std::string(k.first) + " " + k.second;
                                });
}

TEST(IniReader, PointKeysReadLikeAnyOtherKey) {
    CIniReader r;
    r.LoadText("[BLCorrectData]\n"
               "X-1-2=1\n"
               "x-1-2=3\n"
               "X-01-2=4\n"
               "MX-1024-0=5\n"
               "X-1-2=2\n" // a later duplicate replaces
               "MZ-0-0=\n"
               " MY-3-4 = 6 ; note\n"
               "[Other]\n"
               "X-1-2=7\n");
    const struct {
        const char *section;
        const char *name;
        int column, row;
        const char *key;
        double value;
    } cases[] = {
        {"BLCorrectData", "X", 1, 2, "X-1-2", 2},
        {"BLCorrectData", "x", 1, 2, "x-1-2", 3},
        {"BLCorrectData", "MX", 1024, 0, "MX-1024-0", 5},
        {"BLCorrectData", "MZ", 0, 0, "MZ-0-0", -1},
        {"BLCorrectData", "MY", 3, 4, "MY-3-4", 6},
        {"BLCorrectData", "Y", 1, 2, "Y-1-2", -1},
        {"Other", "X", 1, 2, "X-1-2", 7},
        {"other", "X", 1, 2, "X-1-2", -1},
        {"BLCorrectData", "XX", 1, 2, "XX-1-2", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(r.GetPointDouble(c.section, c.name, c.column, c.row, -1), c.value);
        EXPECT_EQ(r.GetDouble(c.section, c.key, -1), c.value);
    }
    EXPECT_EQ(r.GetDouble("BLCorrectData", "X-01-2", -1), 4); // another key than X-1-2
}

TEST(IniWriter, PointKeysInAnySpellingMatchTheLineByLineWriter) {
    const char *const texts[] = {
        "",
        "[BLCorrectData]\r\nx-1-0=1\r\nX-1-0=2\r\nX-01-0=3\r\n MY-2-3 = "
        "4\r\nMX-1024-0=5\r\n\r\n[Other]\r\nX-1-0=6\r\n",
        "[blcorrectdata]\nMX--1-0=1\nMXX-1-0=2\nM-1-0=3\nX-1=4\nX-1-2-3=5\nmz-0-0=6\n",
    };
    const struct {
        const char *section;
        const char *name; ///< SetPoint when the key is empty
        int column, row;
        const char *key;
    } sets[] = {
        {"BLCorrectData", "X", 1, 0, ""},
        {"BLCorrectData", "", 0, 0, "x-1-0"},
        {"BLCorrectData", "MY", 2, 3, ""},
        {"BLCorrectData", "MX", 1024, 0, ""},
        {"BLCorrectData", "mx", 1024, 0, ""},
        {"BLCorrectData", "", 0, 0, "X-01-0"},
        {"BLCorrectData", "MZ", 0, 0, ""},
        {"Other", "X", 1, 0, ""},
        {"BLCorrectData", "", 0, 0, "M-1-0"},
        {"BLCorrectData", "Z", 5, 7, ""},
        {"BLCorrectData", "", 0, 0, " z-5-7 "},
        {"BLCorrectData", "", 0, 0, "X-1-2-3"},
        {"New", "Y", 0, 0, ""},
        {"new", "y", 0, 0, ""},
    };
    expectEditsLikeTheReference(
        texts, sets, [](IniWriter &w, Reference &reference, const auto &c, const std::string &v) {
            const std::string key =
                *c.key ? std::string(c.key)
                       : std::string(c.name) + "-" + std::to_string(c.column) + "-" + std::to_string(c.row);
            if (*c.key)
                w.Set(c.section, c.key, v);
            else
                w.SetPoint(c.section, c.name, c.column, c.row, v);
            reference.Set(c.section, key, v);
            return std::string(c.section) + " " + key;
        });
}

TEST(IniWriter, KeepsTheLineEndsOfAnLfFileAndStartsEmptyFilesWithCrlf) {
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

TEST(IniWriter, SavesThroughATemporaryFileAndReadsBack) {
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

TEST(IniWriter, AFailedSaveLeavesTheOldFileWhole) {
    const std::string path = ::testing::TempDir() + "korvane_writer_whole.ini";
    { std::ofstream(path, std::ios::binary) << "[S]\r\nk=old\r\n"; }
    IniWriter w;
    ASSERT_TRUE(w.Load(path));
    w.Set("S", "k", std::string(4096, 'x'));
    // The file system refuses the new content part-way: the write fails after the temporary exists.
    rlimit old{};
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
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "[S]\r\nk=old\r\n");
    std::remove(path.c_str());
}

} // namespace
