// Correction files in their three forms, measurement files, and the conversions on files.
#include "korvane/board/connection.h"
#include "korvane/correction/correct_manager.h"
#include "korvane/correction/correction_files.h"
#include "korvane/correction/file_replace.h"
#include "korvane64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace korvane::correction;

// Reads the whole file in binary form; a file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Removes every CR, which turns a CRLF text into an LF one for the readers to be tried on both.
std::string withLf(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

/// A point file of an n x n grid over `range`, measured = nominal + (dx, dy) x the node's index.
std::string pointFile(int n, double range, double dx = 0, double dy = 0) {
    // Node (row i, column j) has its measured x moved by dx x j and its y by dy x i. For n = 3,
    // range 100 and dx 0.5, column 2 measures 50 + 1 = 51.
    std::vector<tagCorrectPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = -range / 2 + range * j / (n - 1), y = -range / 2 + range * i / (n - 1);
            pts.push_back({x, y, 0, x + dx * j, y + dy * i, 0});
        }
    return formatPointFile(range, range, pts);
}

// Each test gets its own folder, named after the test, under gtest's temporary folder. Files
// handed out by path() are removed in TearDown, and the board opened by a test is closed so that
// it does not carry over into the next one.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = ::testing::TempDir() + "korvane_files_" + info->name() + "/";
        // A folder left by an earlier run makes mkdir fail; that failure is ignored and the folder
        // is reused.
        mkdir(m_dir.c_str(), 0755);
    }
    void TearDown() override {
        CloseUSB_Board();
        // Names that were never created just make std::remove fail. rmdir succeeds only once the
        // folder is empty.
        for (const auto &f : m_made)
            std::remove(f.c_str());
        rmdir(m_dir.c_str());
    }
    // The name is recorded before any file exists, so that TearDown removes it whatever the test
    // does.
    std::string path(const std::string &name) {
        m_made.push_back(m_dir + name);
        return m_dir + name;
    }
    std::string m_dir;
    std::vector<std::string> m_made;
};

// ---- point files ----

TEST(PointFile, LineCountGivesTheSide) {
    // One SIZE line plus five lines per node (its number and four values): 1 + 5 x 9 = 46 lines
    // gives side 3. Counts of 47 and 45 fit no square.
    const std::string file = pointFile(3, 110);
    auto lines = textLines(file);
    ASSERT_EQ(lines.size(), 46u);
    const auto grid = parsePointFile(file, 110, 110, Prefill::FromCorner);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->side, 3);
    EXPECT_FALSE(parsePointFile(file + "1\r\n", 110, 110, Prefill::FromCorner)); // 47 lines
    // rfind from three bytes before the end finds the CRLF before the last line, so the substring
    // drops that line.
    EXPECT_FALSE(parsePointFile(file.substr(0, file.rfind("\r\n", file.size() - 3) + 2), 110, 110,
                                Prefill::FromCorner));                                      // 45 lines
    // One line of SIZE and five for one node makes a valid count, but side 1 is refused.
    EXPECT_FALSE(parsePointFile("SIZE:1 X 1\n1\n0\n0\n0\n0\n", 1, 1, Prefill::FromCorner)); // side 1
    // Empty lines do not count, a line of blanks does; LF files read like CRLF ones.
    EXPECT_TRUE(parsePointFile("\n\n" + withLf(file) + "\n\n", 110, 110, Prefill::FromCorner));
    EXPECT_FALSE(parsePointFile(file + "  \r\n", 110, 110, Prefill::FromCorner));
}

TEST(PointFile, RoundTripsAndKeepsMissingNodesNominal) {
    std::vector<tagCorrectPoint> pts;
    for (int k = 0; k < 9; ++k)
        pts.push_back({k - 4.0, 0.5 * k, 0, k * 1.25, -0.125 * k, 0});
    // Nine points give side 3; the nominal and measured values must come back exactly through the
    // text form.
    const auto grid = parsePointFile(formatPointFile(110.7, 50, pts), 110, 110, Prefill::FromCorner);
    ASSERT_TRUE(grid);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(grid->points[k].x, pts[k].x);
        EXPECT_EQ(grid->points[k].cy, pts[k].cy);
    }
    // The range 110.7 is written as 110 in the SIZE line.
    EXPECT_EQ(formatPointFile(110.7, 50, pts).substr(0, 15), "SIZE:110 X 50\r\n");

    // Point 5 (the centre) numbered 99: skipped, the centre stays at its nominal place.
    std::string file = pointFile(3, 110, 1, 1);
    const auto at = file.find("\r\n5\r\n");
    // Replacing the five characters CR LF 5 CR LF renumbers the centre node as 99, which no node
    // of a 3 x 3 grid has.
    file.replace(at, 5, "\r\n99\r\n");
    const auto centred = parsePointFile(file, 110, 110, Prefill::Centred, 2.0, 3.0);
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->points[4].cx, 0.0);
    EXPECT_EQ(centred->points[8].cx, (55.0 + 2) * 2.0); // measured values are scaled
    EXPECT_EQ(centred->points[8].cy, (55.0 + 2) * 3.0);
}

TEST(PointFile, RangeOfAnExistingOutput) {
    // Only a SIZE line in capitals counts; an empty text and a lowercase one give no range.
    EXPECT_EQ(pointFileRange("SIZE:110 X 90\r\n1\r\n"), std::make_pair(110.0, 90.0));
    EXPECT_FALSE(pointFileRange(""));
    EXPECT_FALSE(pointFileRange("size:110 X 90\n"));
}

// ---- table files ----

TEST(TableFile, RoundTripAndShortFiles) {
    auto table = std::make_unique<tagCorrectTableEntry[]>(kTableEntries);
    // The dX values run negative and positive, and dY covers a whole range of negatives, so sign
    // handling in both fields is tested.
    for (int k = 0; k < kTableEntries; ++k) {
        table[k].dX = static_cast<std::int16_t>(k - 2000);
        table[k].dY = static_cast<std::int16_t>(-k);
    }
    // The written table has a fixed length; one byte less is refused on reading.
    const std::string bytes = formatTableFile(table.get());
    ASSERT_EQ(bytes.size(), 25350u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0x30); // entry 0: 0, dX = -2000 (0xF830), dY
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0xF8);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const auto back = parseTableFile(data, bytes.size());
    ASSERT_TRUE(back);
    for (int k = 0; k < kTableEntries; ++k) {
        EXPECT_EQ(back[k].dX, table[k].dX);
        EXPECT_EQ(back[k].dY, table[k].dY);
    }
    EXPECT_FALSE(parseTableFile(data, bytes.size() - 1));
}

// ---- INI grid files ----

TEST(IniGridFile, RoundTripsWithCrlfAndLf) {
    // Node (row i, column j) has X = 10j - 10, MX = 10.5j - 10, Y = 10i - 10, MY = 9.75i - 10, Z =
    // 100 + i and MZ = 200 + j.
    std::vector<tagCorrectPoint> pts;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pts.push_back({j * 10.0 - 10, i * 10.0 - 10, 100.0 + i, j * 10.5 - 10, i * 9.75 - 10, 200.0 + j});
    IniWriter w;
    w.LoadText("");
    writeIniGridSize(w, 20, 20, 3, 3);
    writeIniGridPoints(w, pts, 3, 3);
    const std::string text = w.Text();
    EXPECT_EQ(
        text.rfind("[BLCorrectData]\r\nRangeX=20.000000\r\nRangeY=20.000000\r\nXSize=3\r\nYSize=3\r\nX-0-0=",
                   0),
        0u);
    // Keys name the column, then the row. For X-2-1, X = 10 and MX = 2 x 10.5 - 10 = 11, Y = 0, MY
    // = 9.75 - 10 = -0.25, Z = 101 and MZ = 202, with Z written as a whole number.
    EXPECT_NE(
        text.find("X-2-1=10.000000\r\nMX-2-1=11.000000\r\nY-2-1=0.000000\r\nMY-2-1=-0.250000\r\nZ-2-1=101\r\n"
                  "MZ-2-1=202\r\n"),
        std::string::npos);
    // The same grid must come back exactly from both the CRLF and the LF forms.
    for (const std::string &form : {text, withLf(text)}) {
        CIniReader r;
        r.LoadText(form);
        EXPECT_EQ(r.GetInt(kCorrectSection, "XSize", 0), 3);
        const auto back = readIniGrid(r, 3, 3, 20, 20, Prefill::FromCorner);
        ASSERT_TRUE(back);
        for (std::size_t k = 0; k < 9; ++k) {
            EXPECT_EQ((*back)[k].x, pts[k].x);
            EXPECT_EQ((*back)[k].cy, pts[k].cy);
            EXPECT_EQ((*back)[k].cz, pts[k].cz);
        }
    }
    CIniReader empty;
    EXPECT_FALSE(readIniGrid(empty, 1, 1, 20, 20, Prefill::FromCorner)); // side 1 would divide by zero
    // With no keys at all, a side of 2 is still accepted; only the side check refuses side 1.
    EXPECT_TRUE(readIniGrid(empty, 2, 2, 20, 20, Prefill::FromCorner));
}

// ---- measurement files ----

TEST(MeasurementFile, ErrorCodes) {
    // Comment lines starting with // or ;, empty lines, and a line that does not start with a
    // number are all skipped. Each point lands at index number - 1, so pts[1] is point 2 at (1,
    // -1).
    std::vector<MeasuredPoint> pts;
    const std::string good =
        "// comment\r\n  ; also one\r\n\r\n1 -1 -1\r\n2  1 -1\r\n3 -1 1\r\n4 1 1\r\nab\r\n";
    EXPECT_EQ(parseMeasurementFile(good, 4, pts), 0);
    EXPECT_EQ(pts[1].x, 1.0);
    EXPECT_EQ(pts[1].y, -1.0);
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"1 0 0\n2 0 0\n3 0 0\n", -3},         {"1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n", -3},
        {"1 0 0\n2 0\t0\n3 0 0\n4 0 0\n", -4}, {"1 0 0\n2 0 0 0\n3 0 0\n4 0 0\n", -4},
        {"1 0 0\n5 0 0\n3 0 0\n4 0 0\n", -5},  {"1 0 0\n0 0 0\n3 0 0\n4 0 0\n", -5},
        {"1 0 0\n1 0 0\n3 0 0\n4 0 0\n", -6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseMeasurementFile(c.text, 4, pts), c.code);
    }
}

TEST(MeasurementFile, Checks) {
    // 3 x 3 over a range of 20: nominal -10, 0, 10.
    const auto grid = [](double x00, double x01) {
        std::vector<MeasuredPoint> p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                p.push_back({j * 10.0 - 10, i * 10.0 - 10});
        p[0].x = x00;
        p[1].x = x01;
        return p;
    };
    EXPECT_EQ(checkMeasurement(grid(-10, 0), 3, 3, 20, 20), 0);
    // The allowed reach is 0.6 x 20 = 12, so x = -12 passes and -12.2 fails.
    EXPECT_EQ(checkMeasurement(grid(-12, 0), 3, 3, 20, 20), 0);    // 0.6 x range
    EXPECT_EQ(checkMeasurement(grid(-12.2, 0), 3, 3, 20, 20), -7); // beyond it
    EXPECT_EQ(checkMeasurement(grid(1, 2), 3, 3, 20, 20), -7);     // left of the centre column, x > 0
    EXPECT_EQ(checkMeasurement(grid(-1, -2), 3, 3, 20, 20), -7);   // x decreases along the row
    EXPECT_EQ(checkMeasurement(grid(0, 0), 3, 3, 20, 20), -7);     // equal neighbours
}

// ---- conversions on files ----

TEST_F(Files, TableFromAPointFileOfTheWorkedExample) {
    // With the range set to 110, a 3 x 3 file whose measured values equal the nominal ones gives
    // -1 at the corner and centre entries and +1 at the far corner.
    ASSERT_EQ(CreateBoardContext(), 1);
    ASSERT_EQ(SetSystemParameters(110, 110, 0, 0, 0, 0), 1);
    const auto points = path("grid.txt"), table = path("grid.tbl");
    spit(points, pointFile(3, 110));
    ASSERT_EQ(ConvertCorrectFileToTable(points.c_str(), table.c_str()), 1);
    const std::string bytes = slurp(table);
    ASSERT_EQ(bytes.size(), kTableFileBytes);
    const auto t = parseTableFile(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    // Row-major lookup, kTableSide entries to a row.
    const auto at = [&](int i, int j) { return t[static_cast<std::size_t>(i * kTableSide + j)]; };
    EXPECT_EQ(at(0, 0).dX, -1);
    EXPECT_EQ(at(0, 0).dY, -1);
    EXPECT_EQ(at(32, 32).dX, -1);
    EXPECT_EQ(at(32, 32).dY, -1);
    EXPECT_EQ(at(64, 64).dX, 1);
    EXPECT_EQ(at(64, 64).dY, 1);

    // A missing output folder, a missing input file and a null input all give -1.
    EXPECT_EQ(ConvertCorrectFileToTable(points.c_str(), (m_dir + "missing/x.tbl").c_str()), -1);
    EXPECT_EQ(ConvertCorrectFileToTable((m_dir + "none.txt").c_str(), table.c_str()), -1);
    EXPECT_EQ(ConvertCorrectFileToTable(nullptr, table.c_str()), -1);
}

TEST_F(Files, PointFileResampled) {
    ASSERT_EQ(CreateBoardContext(), 1);
    ASSERT_EQ(SetSystemParameters(100, 100, 0, 0, 0, 0), 1);
    const auto in = path("in.txt"), out = path("out.txt");
    // The 5 x 5 output has nodes at -50, -25, 0, 25, 50. Node 4, at row 0 and column 4, lies at x
    // = 50, where the old column 2 measured 50 + 2 x 0.5 = 51. The last node's y is 50 + 2 x 0.25
    // = 50.5.
    spit(in, pointFile(3, 100, 0.5, 0.25)); // measured x grows 0.5 per column: linear, reproduced exactly
    ASSERT_EQ(ConvertCorrectFileToPoints(in.c_str(), out.c_str(), 5, 5), 1);
    const auto grid = parsePointFile(slurp(out), 100, 100, Prefill::FromCorner);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->side, 5);
    EXPECT_EQ(slurp(out).substr(0, 16), "SIZE:100 X 100\r\n");
    EXPECT_NEAR(grid->points[4].cx, 50.0 + 1.0, 1e-6); // node (0, 4): x 50, two columns of 0.5
    EXPECT_NEAR(grid->points[24].cy, 50.0 + 0.5, 1e-6);

    // An existing output gives its range; one without a SIZE line is refused and left alone.
    spit(out, "SIZE:50 X 50\r\n");
    // The existing SIZE:50 header is kept, so the output's range comes from it and not from the
    // system setting of 100.
    ASSERT_EQ(ConvertCorrectFileToPoints(in.c_str(), out.c_str(), 3, 3), 1);
    EXPECT_EQ(slurp(out).substr(0, 14), "SIZE:50 X 50\r\n");
    spit(out, "nothing\n");
    EXPECT_EQ(ConvertCorrectFileToPoints(in.c_str(), out.c_str(), 3, 3), 0);
    EXPECT_EQ(slurp(out), "nothing\n");
    EXPECT_EQ(ConvertCorrectFileToPoints(in.c_str(), (m_dir + "missing/out.txt").c_str(), 3, 3), 0);
    // Sides of 1 are refused and return 0, like the missing folder above.
    EXPECT_EQ(ConvertCorrectFileToPoints(in.c_str(), path("o2.txt").c_str(), 1, 3), 0); // a side of 1

    // More points than the point buffer holds: worked on a private array.
    const auto big = path("big.txt");
    // 317 x 317 = 100489 nodes; the last one is the far corner, whose measured x is again 51.
    ASSERT_EQ(ConvertCorrectFileToPoints(in.c_str(), big.c_str(), 317, 317), 1);
    const auto all = parsePointFile(slurp(big), 100, 100, Prefill::FromCorner);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->side, 317);
    EXPECT_NEAR(all->points.back().cx, 50.0 + 1.0, 1e-6);
}

TEST_F(Files, CorrectPointsWithAGrid) {
    ASSERT_EQ(CreateBoardContext(), 1);
    // Measured = nominal x 1.1 + 0.5: linear, so the splines give it back off the grid too.
    double gx[9], gy[9], mx[9], my[9];
    for (int k = 0; k < 9; ++k) {
        gx[k] = (k % 3) * 10.0 - 10;
        gy[k] = (k / 3) * 10.0 - 10;
        mx[k] = gx[k] * 1.1 + 0.5;
        my[k] = gy[k] * 0.9 - 0.5;
    }
    double px[2] = {2.5, -7.25}, py[2] = {-3.0, 4.0}, ox[2], oy[2];
    ASSERT_EQ(CorrectPoints(3, 3, gx, gy, mx, my, 2, 1, px, py, ox, oy), 1);
    EXPECT_NEAR(ox[0], 2.5 * 1.1 + 0.5, 1e-9);
    EXPECT_NEAR(oy[1], 4.0 * 0.9 - 0.5, 1e-9);
    // Zero columns, a 3 x 1 grid and a null measured-Y array all give -1.
    EXPECT_EQ(CorrectPoints(0, 0, gx, gy, mx, my, 2, 1, px, py, ox, oy), -1); // no column
    EXPECT_EQ(CorrectPoints(3, 1, gx, gy, mx, my, 2, 1, px, py, ox, oy), -1); // not square
    EXPECT_EQ(CorrectPoints(3, 3, gx, gy, mx, nullptr, 2, 1, px, py, ox, oy), -1);
    // A grid or point that is not a number, or a result that would not be one: -1, outputs untouched.
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        const char *name;
        double *at;
        double value;
    } bad[] = {
        {"NaN measured X", &mx[4], nan}, {"infinite nominal Y", &gy[8], -inf}, {"NaN point", &px[1], nan},
        {"infinite point", &py[0], inf}, {"point at 1e300 mm", &px[1], 1e300},
    };
    // Each case spoils one value, fills the outputs with 7, and checks that they are still 7 after
    // the refusal. The value is then restored, so that only one input is bad at a time.
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        const double kept = *b.at;
        *b.at = b.value;
        ox[0] = ox[1] = oy[0] = oy[1] = 7;
        EXPECT_EQ(CorrectPoints(3, 3, gx, gy, mx, my, 2, 1, px, py, ox, oy), -1);
        EXPECT_TRUE(ox[0] == 7 && ox[1] == 7 && oy[0] == 7 && oy[1] == 7);
        *b.at = kept;
    }
}

/// An INI grid file: 3 x 3 over a range of 20 with MX = 1.1 X, MY = Y.
std::string iniGrid(double scale = 1.1) {
    // Nodes lie at -10, 0, 10 with MX = 1.1x, so MX at x = 10 is 11; Z and MZ stay 0.
    IniWriter w;
    w.LoadText("");
    writeIniGridSize(w, 20, 20, 3, 3);
    std::vector<tagCorrectPoint> pts;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double x = j * 10.0 - 10, y = i * 10.0 - 10;
            pts.push_back({x, y, 0, x * scale, y, 0});
        }
    writeIniGridPoints(w, pts, 3, 3);
    return w.Text();
}

TEST_F(Files, IniGridResampledAndRebuilt) {
    ASSERT_EQ(CreateBoardContext(), 1);
    const auto in = path("in.ini"), out = path("out.ini");
    spit(in, iniGrid());
    // On a 5 x 5 grid over 20, column 1 lies at -10 + 5 = -5, where MX = 1.1 x -5 = -5.5.
    ASSERT_EQ(ResampleCorrectFile(in.c_str(), out.c_str(), 5, 5), 1);
    CIniReader r;
    ASSERT_TRUE(r.Load(out));
    EXPECT_EQ(r.GetInt(kCorrectSection, "XSize", 0), 5);
    EXPECT_EQ(r.GetString(kCorrectSection, "X-1-0", ""), "-5.000000");
    EXPECT_EQ(r.GetString(kCorrectSection, "MX-1-0", ""), "-5.500000");
    EXPECT_EQ(r.GetString(kCorrectSection, "MZ-1-0", ""), "0");

    // The input as its own output: rewritten whole.
    const std::string before = slurp(in);
    // Resampling 3 x 3 to 3 x 3 onto the input itself must give the same bytes, which needs the
    // whole input read before the file is written.
    ASSERT_EQ(ResampleCorrectFile(in.c_str(), in.c_str(), 3, 3), 1);
    EXPECT_EQ(slurp(in), before);

    EXPECT_EQ(ResampleCorrectFile(in.c_str(), out.c_str(), 1, 5), 0);
    EXPECT_EQ(ResampleCorrectFile((m_dir + "none.ini").c_str(), out.c_str(), 5, 5), 0);

    // Rebuild: Z at the centre value while the Z formula is off.
    ASSERT_EQ(RebuildCorrectFile(in.c_str(), out.c_str()), 1);
    ASSERT_TRUE(r.Load(out));
    EXPECT_EQ(r.GetInt(kCorrectSection, "XSize", 0), 3);
    EXPECT_EQ(r.GetString(kCorrectSection, "Z-2-2", ""), "32767");
    EXPECT_EQ(r.GetString(kCorrectSection, "MX-2-2", ""), "11.000000");
    EXPECT_EQ(RebuildCorrectFile((m_dir + "none.ini").c_str(), out.c_str()), -1);
}

TEST_F(Files, MeasurementUpdatesTheSentValues) {
    const auto ini = path("m.ini"), measure = path("m.txt");
    spit(ini, iniGrid());
    // Each point landed 0.5 mm right of where it should: send 0.5 / 1.1 less... linear, exactly.
    std::string text = "; point x y\r\n";
    for (int k = 0; k < 9; ++k)
        text += std::to_string(k + 1) + " " + std::to_string((k % 3) * 10.0 - 10 + 0.5) + " " +
                std::to_string((k / 3) * 10.0 - 10) + "\r\n";
    spit(measure, text);
    // Works without a connection, on a temporary object.
    ASSERT_EQ(ApplyCorrectMeasure(measure.c_str(), ini.c_str()), 1);
    CIniReader r;
    ASSERT_TRUE(r.Load(ini));
    // The grid (measured -> sent) is 1.1 (x - 0.5): at nominal 10 it gives 10.45.
    EXPECT_NEAR(r.GetDouble(kCorrectSection, "MX-2-0", 0), 10.45, 1e-6);
    EXPECT_NEAR(r.GetDouble(kCorrectSection, "MX-0-0", 0), -11.55, 1e-6);
    EXPECT_EQ(r.GetString(kCorrectSection, "X-2-0", ""), "10.000000");
    EXPECT_EQ(r.GetString(kCorrectSection, "XSize", ""), "3");
}

TEST_F(Files, MeasurementFailuresLeaveTheIniFileAlone) {
    const auto ini = path("m.ini"), measure = path("m.txt");
    spit(ini, iniGrid());
    const std::string before = slurp(ini);
    // Only node 0's x is varied; the other eight lie at their nominal places.
    const auto measured = [&](double x00) {
        std::string text;
        for (int k = 0; k < 9; ++k)
            text += std::to_string(k + 1) + " " + std::to_string(k == 0 ? x00 : (k % 3) * 10.0 - 10) + " " +
                    std::to_string((k / 3) * 10.0 - 10) + "\n";
        return text;
    };
    const struct {
        std::string text;
        int code;
    } cases[] = {
        {measured(0.61 * -20), -7}, {measured(0), -7}, {"1 0 0\n", -3}, {measured(-10) + "10 0 0\n", -3}};
    for (const auto &c : cases) {
        spit(measure, c.text);
        EXPECT_EQ(ApplyCorrectMeasure(measure.c_str(), ini.c_str()), c.code);
        EXPECT_EQ(slurp(ini), before);
    }
    // A missing measurement file gives -2, and a missing INI file -1.
    EXPECT_EQ(ApplyCorrectMeasure((m_dir + "none.txt").c_str(), ini.c_str()), -2);
    EXPECT_EQ(ApplyCorrectMeasure(measure.c_str(), (m_dir + "none.ini").c_str()), -1);
    spit(ini, "[BLCorrectData]\r\nXSize=1\r\nYSize=1\r\n"); // a grid of one node cannot be interpolated
    spit(measure, "1 0 0\n");
    EXPECT_EQ(ApplyCorrectMeasure(measure.c_str(), ini.c_str()), -1);
}

TEST_F(Files, TransformRewritesTheSentValues) {
    const auto ini = path("t.ini");
    spit(ini, iniGrid());
    // The arguments are the file, an angle in degrees, two scales and a shift in x and y. The
    // identity leaves MX-2-1 at 11.
    ASSERT_EQ(ApplyCorrectTransform(ini.c_str(), 0, 1, 1, 0, 0), 1);
    CIniReader r;
    ASSERT_TRUE(r.Load(ini));
    EXPECT_NEAR(r.GetDouble(kCorrectSection, "MX-2-1", 0), 11.0, 1e-6);
    ASSERT_EQ(ApplyCorrectTransform(ini.c_str(), 90, 1, 1, 1, 0), 1);
    ASSERT_TRUE(r.Load(ini));
    // Node (column 2, row 1) at (10, 0) turns to (1, 10): MX = 1.1 x 1.
    EXPECT_NEAR(r.GetDouble(kCorrectSection, "MX-2-1", 0), 1.1, 1e-6);
    EXPECT_NEAR(r.GetDouble(kCorrectSection, "MY-2-1", 0), 10.0, 1e-6);
    EXPECT_EQ(ApplyCorrectTransform((m_dir + "none.ini").c_str(), 0, 1, 1, 0, 0), -1);
}

/// The bench's grid, smaller: an n x n grid over 100 mm, measured values bent a little.
std::string bentIniGrid(int n) {
    IniWriter w;
    w.LoadText("");
    writeIniGridSize(w, 100, 100, n, n);
    std::vector<tagCorrectPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = nominalNode(Prefill::FromCorner, j, n, 100);
            const double y = nominalNode(Prefill::FromCorner, i, n, 100);
            pts.push_back({x, y, 0, x * 1.002 + 0.0001 * y * y, y * 0.998 - 0.0001 * x * x, 32767});
        }
    writeIniGridPoints(w, pts, n, n);
    return w.Text();
}

// The outputs must be the same bytes for 1, 2, 5 and 8 threads. first != grid makes sure each
// conversion changed something, so the equality does not hold for a trivial reason.
TEST_F(Files, ConversionFilesDoNotDependOnTheThreadCount) {
    ASSERT_EQ(CreateBoardContext(), 1);
    const auto in = path("in.ini"), out = path("out.ini");
    const std::string grid = bentIniGrid(61);
    const struct {
        const char *name;
        std::function<int()> run;
    } cases[] = {
        {"turned transform", [&] { return ApplyCorrectTransform(out.c_str(), 0.3, 1.001, 1.001, 0, 0); }},
        {"turned and moved transform",
         [&] { return ApplyCorrectTransform(out.c_str(), -7, 0.999, 1.002, 0.2, -0.1); }},
        {"transform", [&] { return ApplyCorrectTransform(out.c_str(), 0, 1.001, 1.001, 0.2, -0.1); }},
        {"resample", [&] { return ResampleCorrectFile(in.c_str(), out.c_str(), 121, 121); }},
    };
    spit(in, grid);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string first;
        for (int threads : {1, 2, 5, 8}) {
            setConversionThreads(threads);
            // Transforms rewrite the file in place, so the output is reset to the grid before
            // every run.
            spit(out, grid);
            ASSERT_EQ(c.run(), 1) << threads << " threads";
            const std::string bytes = slurp(out);
            if (threads == 1)
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << threads << " threads";
        }
        EXPECT_NE(first, grid);
    }
    // The thread count is reset to 0 so that later tests do not run with the last count set here.
    setConversionThreads(0);
}

// ---- loaders ----

TEST_F(Files, LoadersTakeReadOnlyFilesAndRefuseBrokenOnes) {
    ASSERT_EQ(CreateBoardContext(), 1);
    ASSERT_EQ(SetSystemParameters(110, 110, 0, 0, 0, 0), 1);
    const auto points = path("p.txt"), table = path("t.tbl"), ini = path("g.ini");
    spit(points, pointFile(3, 110));
    auto t = std::make_unique<tagCorrectTableEntry[]>(kTableEntries);
    spit(table, formatTableFile(t.get()));
    spit(ini, iniGrid());
    // All three files are made read-only; loading must need only read access.
    for (const auto &p : {points, table, ini})
        chmod(p.c_str(), 0444);
    EXPECT_EQ(SetCorrectParameters_1(1, 1, 1, points.c_str(), 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(SetCorrectParameters_2(table.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(SetCorrectParameters_3(ini.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), 1);

    // A short table file is refused and the loaded table stays.
    auto &c = *korvane::board::control();
    // The address of the loaded table shows whether a refused load replaced it.
    const auto *loaded = c.m_pCorrectTable.get();
    const auto shortTable = path("short.tbl");
    // One byte short of a table file.
    spit(shortTable, std::string(25349, '\0'));
    EXPECT_EQ(SetCorrectParameters_2(shortTable.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(c.m_pCorrectTable.get(), loaded);

    const auto broken = path("b.txt");
    // SIZE plus one node of five lines is side 1, which is refused as in the point-file test.
    spit(broken, "SIZE:110 X 110\r\n1\r\n0\r\n0\r\n0\r\n0\r\n"); // one node a side
    EXPECT_EQ(SetCorrectParameters_1(1, 1, 1, broken.c_str(), 0, 0, 0, 0, 1), -1);
    spit(broken, "[BLCorrectData]\r\nXSize=1\r\nYSize=1\r\n");
    EXPECT_EQ(SetCorrectParameters_3(broken.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(SetCorrectParameters_3((m_dir + "none.ini").c_str(), 1, 1, 1, 0, 0, 0, 0, 1), -1);
}

// ---- paths that are not regular files ----

TEST_F(Files, ReadersRefuseDevicesPipesFoldersAndHugeFiles) {
    ASSERT_EQ(CreateBoardContext(), 1);
    const auto fifo = path("fifo"), huge = path("huge.ini"), ini = path("g.ini"), out = path("out.ini");
    // mkfifo fails on an existing path, so a leftover fifo is removed first.
    std::remove(fifo.c_str()); // left by a run that was cut short
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: beyond the limits of the text and scanner files without a byte written.
    spit(huge, "");
    // truncate makes the file 257 MiB without writing it, which is past the size limits of the
    // readers.
    ASSERT_EQ(truncate(huge.c_str(), 257 << 20), 0);
    spit(ini, iniGrid());
    const std::string gridBefore = slurp(ini);
    auto &c = *korvane::board::control();
    // Each path must be refused before it is read: /dev/zero never ends, and opening the fifo for
    // reading without a writer would block, so the test would hang instead of failing.
    for (const std::string &p : {std::string("/dev/zero"), fifo, m_dir, huge}) {
        SCOPED_TRACE(p);
        const int mode = c.m_nCorrectMode;
        EXPECT_EQ(SetCorrectParameters_1(1, 1, 1, p.c_str(), 0, 0, 0, 0, 1), -1);
        // A table file is its first 25,350 bytes, whatever follows them.
        if (p != huge) {
            EXPECT_EQ(SetCorrectParameters_2(p.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), -1);
        }
        EXPECT_EQ(SetCorrectParameters_3(p.c_str(), 1, 1, 1, 0, 0, 0, 0, 1), -1);
        // A refused load must leave the correction mode as it was.
        EXPECT_EQ(c.m_nCorrectMode, mode);
        EXPECT_EQ(SetScannerType(1, p.c_str()), -1);
        EXPECT_EQ(ApplyCorrectTransform(p.c_str(), 0, 1, 1, 0, 0), -1);
        EXPECT_EQ(ApplyCorrectMeasure(p.c_str(), ini.c_str()), -2);
        EXPECT_EQ(ConvertCorrectFileToTable(p.c_str(), out.c_str()), -1);
        EXPECT_EQ(ConvertCorrectFileToPoints(p.c_str(), out.c_str(), 3, 3), 0);
        EXPECT_EQ(ResampleCorrectFile(p.c_str(), out.c_str(), 3, 3), 0);
        EXPECT_EQ(RebuildCorrectFile(p.c_str(), out.c_str()), -1);
    }
    // The measurement refusals leave the grid file as it was, and no conversion creates the
    // output.
    EXPECT_EQ(slurp(ini), gridBefore);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Files, WritersLeaveADeviceNodeAsItIs) {
    // A node of our own making with /dev/null's numbers: a faulty writer could only replace this one.
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    const auto node = path("node"), link = path("link"), points = path("p.txt");
    std::remove(node.c_str());
    std::remove(link.c_str());
    // Making a device node needs privilege; without it the test is skipped.
    if (mknod(node.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    // The symlink makes the writers meet the device both by its own name and through a link.
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    ASSERT_EQ(CreateBoardContext(), 1);
    ASSERT_EQ(SetSystemParameters(100, 100, 0, 0, 0, 0), 1);
    spit(points, pointFile(3, 100, 0.5, 0.25));
    const struct {
        const char *name;
        std::function<int(const char *)> write;
        int failure;
    } cases[] = {
        {"49 table file", [&](const char *out) { return ConvertCorrectFileToTable(points.c_str(), out); },
         -1},
        {"50 point file",
         [&](const char *out) { return ConvertCorrectFileToPoints(points.c_str(), out, 3, 3); }, 0},
    };
    // For both writers and both names, the call must fail. Afterwards the node must still be a
    // character device with the same numbers, and the link must still be a link.
    for (const auto &c : cases)
        for (const auto &out : {node, link}) {
            SCOPED_TRACE(std::string(c.name) + " at " + out);
            EXPECT_EQ(c.write(out.c_str()), c.failure);
            struct stat after {};
            ASSERT_EQ(stat(node.c_str(), &after), 0);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_rdev, null.st_rdev);
            ASSERT_EQ(lstat(link.c_str(), &after), 0);
            EXPECT_TRUE(S_ISLNK(after.st_mode));
        }
}

// ---- hard links ----

TEST_F(Files, RewritesKeepHardLinks) {
    ASSERT_EQ(CreateBoardContext(), 1);
    ASSERT_EQ(SetSystemParameters(100, 100, 0, 0, 0, 0), 1);
    const auto in = path("in.ini"), points = path("p.txt"), measure = path("m.txt");
    spit(in, iniGrid());
    spit(points, pointFile(3, 100, 0.5, 0.25));
    std::string measured;
    for (int k = 0; k < 9; ++k)
        measured += std::to_string(k + 1) + " " + std::to_string((k % 3) * 10.0 - 10 + 0.5) + " " +
                    std::to_string((k / 3) * 10.0 - 10) + "\n";
    spit(measure, measured);
    const struct {
        const char *name;
        std::string old;
        std::function<bool(const std::string &)> rewrite;
    } cases[] = {
        {"110 transform", iniGrid(),
         [](const std::string &f) { return ApplyCorrectTransform(f.c_str(), 90, 1, 1, 1, 0) == 1; }},
        {"108 measurement", iniGrid(),
         [&](const std::string &f) { return ApplyCorrectMeasure(measure.c_str(), f.c_str()) == 1; }},
        {"57 resample", "[BLCorrectData]\r\n",
         [&](const std::string &f) { return ResampleCorrectFile(in.c_str(), f.c_str(), 5, 5) == 1; }},
        {"58 rebuild", "[BLCorrectData]\r\n",
         [&](const std::string &f) { return RebuildCorrectFile(in.c_str(), f.c_str()) == 1; }},
        {"50 point file", "SIZE:100 X 100\r\n",
         [&](const std::string &f) {
             return ConvertCorrectFileToPoints(points.c_str(), f.c_str(), 3, 3) == 1;
         }},
        {"49 table file", "old",
         [&](const std::string &f) { return ConvertCorrectFileToTable(points.c_str(), f.c_str()) == 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = path("target"), link = path("link");
        // link() fails when the new name already exists, so the name left by the previous case is
        // removed first.
        std::remove(link.c_str());
        spit(target, c.old);
        ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        ASSERT_TRUE(c.rewrite(target));
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_NE(slurp(target), c.old);
        EXPECT_EQ(slurp(link), slurp(target));
    }
}

// ---- results that are not finite ----

TEST_F(Files, ResultsThatAreNotFiniteLeaveTheFilesAlone) {
    ASSERT_EQ(CreateBoardContext(), 1);
    const auto ini = path("n.ini"), out = path("n_out.ini");
    // Replaces the value of a key that follows a CRLF, up to the next CRLF; the key must be
    // present and must not be on the first line.
    const auto withKey = [](std::string text, const std::string &key, const std::string &value) {
        const auto at = text.find("\r\n" + key + "=");
        const auto end = text.find("\r\n", at + 2);
        return text.replace(at + 2, end - at - 2, key + "=" + value);
    };
    // A file with only sizes and a zero range X; with no node keys, the nodes have to come from
    // the range.
    const std::string sizesOnly = "[BLCorrectData]\r\nRangeX=0\r\nRangeY=20\r\nXSize=3\r\nYSize=3\r\n";
    // The transform interpolates at nodes over the file's range; the resample and rebuild take the
    // nodes' own keys, so a zero range only spoils them when the keys are missing.
    const struct {
        const char *name;
        std::string text;
        bool nodesSpoilt;
    } cases[] = {
        {"zero range X", withKey(iniGrid(), "RangeX", "0"), false},
        {"zero range Y", withKey(iniGrid(), "RangeY", "0.000000"), false},
        {"zero range without node keys", sizesOnly, true},
        {"NaN measured value", withKey(iniGrid(), "MX-1-1", "nan"), true},
        {"NaN range", withKey(iniGrid(), "RangeX", "nan"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spit(ini, c.text);
        // In every case the transform must give -1 and leave the file byte for byte as it was.
        EXPECT_EQ(ApplyCorrectTransform(ini.c_str(), 0, 1, 1, 0.5, 0), -1);
        EXPECT_EQ(slurp(ini), c.text);
        if (!c.nodesSpoilt) continue;
        // The output is filled first, so that it can be seen whether a refused resample or rebuild
        // wrote anything.
        spit(out, "untouched\r\n");
        EXPECT_EQ(ResampleCorrectFile(ini.c_str(), out.c_str(), 5, 5), 0);
        EXPECT_EQ(RebuildCorrectFile(ini.c_str(), out.c_str()), -1);
        EXPECT_EQ(slurp(out), "untouched\r\n");
    }
    // The sound grid goes through all three.
    spit(ini, iniGrid());
    EXPECT_EQ(ResampleCorrectFile(ini.c_str(), out.c_str(), 5, 5), 1);
    EXPECT_EQ(RebuildCorrectFile(ini.c_str(), out.c_str()), 1);
    EXPECT_EQ(ApplyCorrectTransform(ini.c_str(), 0, 1, 1, 0.5, 0), 1);
}

// ---- rights of the files written ----

/// Runs `body` in a child process as the user nobody and gives its exit code; -1 when the child
/// could not become nobody.
int asNobody(const std::function<int()> &body) {
    // Child processes fork from the test process, and an exit code of 255 is kept for "could not
    // become nobody". A body must therefore return 0 to 254, since only the low eight bits of the
    // exit code reach the parent.
    const passwd *pw = getpwnam("nobody");
    if (!pw) return -1;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t pid = fork();
    if (pid == 0) {
        // Supplementary groups and the group go first: once the uid is no longer root, the later
        // calls would be refused. _exit skips the atexit handlers, so the child does not run the
        // test's own cleanup.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

class FileRights : public Files {
protected:
    // These tests need root, to hand files to nobody, and an account named nobody; otherwise they
    // are skipped.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to give files to another user";
        }
        const passwd *pw = getpwnam("nobody");
        if (!pw) {
            GTEST_SKIP() << "no user nobody";
        }
        m_nobody = pw->pw_uid;
        m_nobodyGroup = pw->pw_gid;
        Files::SetUp();
        // A test run's own temporary folder may be closed to other users. The folders then go in the
        // shared one, where the user nobody reaches them: else every refusal would hold for that alone.
        if (asNobody([this] { return ::access(m_dir.c_str(), X_OK) == 0 ? 0 : 1; }) != 0) {
            rmdir(m_dir.c_str());
            char shared[] = "/tmp/korvane_file_rights_XXXXXX";
            ASSERT_NE(mkdtemp(shared), nullptr);
            m_dir = std::string(shared) + "/";
        }
        // The open folder (0777) lets nobody create files, and the closed one (0755) does not, so
        // a refusal in it can come only from the folder's rights.
        m_open = m_dir + "open/";
        m_closed = m_dir + "closed/";
        mkdir(m_open.c_str(), 0777);
        mkdir(m_closed.c_str(), 0755);
        // chmod sets the exact bits after mkdir, because the umask can remove some of them.
        chmod(m_dir.c_str(), 0755);
        chmod(m_open.c_str(), 0777); // the umask took bits from mkdir
        // A last check that a child can actually switch to nobody; otherwise every case would fail
        // for that reason alone.
        if (asNobody([] { return 0; }) != 0) {
            GTEST_SKIP() << "cannot run as nobody";
        }
    }
    void TearDown() override {
        Files::TearDown();
        rmdir(m_open.c_str());
        rmdir(m_closed.c_str());
        // The subfolders are removed before m_dir, because rmdir only removes empty folders.
        rmdir(m_dir.c_str());
    }
    /// A file of the given owner and mode holding `text`.
    std::string made(const std::string &folder, const std::string &name, bool nobodys, mode_t mode,
                     const std::string &text = "old\r\n") {
        m_made.push_back(folder + name);
        // Writing over an existing file keeps that file's owner, so it is removed first to get a
        // new root-owned file.
        std::remove((folder + name).c_str()); // a file left by an earlier run has its own owner
        spit(folder + name, text);
        if (nobodys) {
            EXPECT_EQ(chown((folder + name).c_str(), m_nobody, m_nobodyGroup), 0);
        }
        // The mode is set last, so the file ends with exactly the bits each case expects.
        chmod((folder + name).c_str(), mode);
        return folder + name;
    }
    uid_t m_nobody = 0;
    gid_t m_nobodyGroup = 0;
    std::string m_open, m_closed;
};

TEST_F(FileRights, AFileIsReplacedOnlyWhenTheCallerMayWriteIt) {
    const struct {
        const char *name;
        bool openFolder;
        bool nobodys;
        mode_t mode;
        bool written;
    } cases[] = {
        {"root's read-only file, open folder", true, false, 0444, false},
        {"root's unreadable file, open folder", true, false, 0600, false},
        {"own read-only file, open folder", true, true, 0444, false},
        {"root's file open to all, open folder", true, false, 0666, true},
        {"own file, open folder", true, true, 0640, true},
        {"own file with odd bits, open folder", true, true, 0604, true},
        {"own file, closed folder", false, true, 0644, true},
        {"root's read-only file, closed folder", false, false, 0444, false},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file =
            made(c.openFolder ? m_open : m_closed, "f" + std::to_string(k++) + ".ini", c.nobodys, c.mode);
        // replaceFile writes only when nobody has write permission on the file itself: root's 0666
        // file and nobody's own 0640, 0604 and 0644 files. Nobody's own 0444 file and root's 0600
        // file are left alone.
        const int result = asNobody([&] { return replaceFile(file, "new\r\n") ? 1 : 0; });
        EXPECT_EQ(result, c.written ? 1 : 0);
        EXPECT_EQ(slurp(file), c.written ? "new\r\n" : "old\r\n");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // Owner and mode must be as made, whether or not the file was written.
        EXPECT_EQ(st.st_uid, c.nobodys ? m_nobody : 0u); // never taken over
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    // Nothing new appears in a closed folder, and no temporary file is left anywhere.
    EXPECT_EQ(asNobody([&] { return replaceFile(m_closed + "new.ini", "new\r\n") ? 1 : 0; }), 0);
    EXPECT_NE(access((m_closed + "new.ini").c_str(), F_OK), 0);
    for (const auto &folder : {m_open, m_closed})
        for (int i = 0; i < k; ++i)
            EXPECT_NE(access((folder + "f" + std::to_string(i) + ".ini.tmp").c_str(), F_OK), 0);
}

TEST_F(FileRights, ConversionsRefuseFilesTheCallerMayNotWrite) {
    const auto ini = made(m_open, "t.ini", false, 0444, iniGrid());
    const auto points = made(m_open, "p.txt", false, 0644, pointFile(3, 100, 0.5, 0.25));
    const auto hidden = made(m_open, "hidden.txt", false, 0600, "SIZE:100 X 100\r\n");
    const auto resampled = made(m_open, "r.ini", false, 0444, "[BLCorrectData]\r\n");
    const int result = asNobody([&] {
        // Each refusal sets one bit: 1 for the transform on root's read-only INI file, 2 for the
        // point output over root's 0600 file, and 4 for the resample onto root's 0444 file. 7
        // means all three were refused.
        int bits = 0;
        if (ApplyCorrectTransform(ini.c_str(), 0, 1, 1, 0.5, 0) == -1) bits |= 1;
        if (CreateBoardContext() == 1 &&
            ConvertCorrectFileToPoints(points.c_str(), hidden.c_str(), 3, 3) == 0)
            bits |= 2;
        if (ResampleCorrectFile(ini.c_str(), resampled.c_str(), 5, 5) == 0) bits |= 4;
        CloseUSB_Board();
        return bits;
    });
    EXPECT_EQ(result, 7);
    // Every target keeps its exact earlier content.
    EXPECT_EQ(slurp(ini), iniGrid());
    EXPECT_EQ(slurp(hidden), "SIZE:100 X 100\r\n");
    EXPECT_EQ(slurp(resampled), "[BLCorrectData]\r\n");
}

} // namespace
