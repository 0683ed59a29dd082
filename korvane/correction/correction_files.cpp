// Correction file readers and the conversions between their formats.
#include "korvane/correction/correction_files.h"

#include "korvane/correction/numeric.h"
#include "korvane/correction/text_numbers.h"
#include "korvane/usb/bytes.h"

#include <array>
#include <cmath>

namespace korvane::correction {

namespace {

// The formatted text is turned into a std::string before the local buffer goes out of scope.
std::string fixed(double value, int decimals) {
    char buffer[400];
    return std::string(formatFixed(value, decimals, buffer));
}

/// X, MX, Y, MY ("%f"), then Z, MZ ("%.0f") of the point at (column, row), in that order.
void setPointKeys(IniWriter &ini, int column, int row, const std::array<double, 6> &v) {
    // The order of these names matches the order of v. The first four (X, MX, Y, MY) get six
    // decimals; Z and MZ get none.
    static const char *const names[6] = {"X", "MX", "Y", "MY", "Z", "MZ"};
    for (int k = 0; k < 6; ++k) {
        char value[400];
        ini.SetPoint(kCorrectSection, names[k], column, row,
                     formatFixed(v[static_cast<std::size_t>(k)], k < 4 ? 6 : 0, value));
    }
}

// Only the space character is removed; tabs and other whitespace stay.
std::string_view stripSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

} // namespace

// Centred counts from the middle index: count 5, range 100 gives -50, -25, 0, 25, 50. For an even
// count it is off-centre: count 4, range 90 gives -60 to 30. FromCorner always spans -range/2 to
// +range/2: count 4, range 90 gives -45, -15, 15, 45. A count of 1 divides by zero in both cases.
double nominalNode(Prefill prefill, int index, int count, double range) {
    if (prefill == Prefill::Centred) return (index - count / 2) * range / (count - 1);
    return -0.5 * range + range * index / (count - 1);
}

// Splits on '\n' and drops one trailing '\r' from each line. Empty lines in the middle are kept,
// but a final newline adds no empty last line: "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// ---- text point file ----

std::optional<PointGrid> parsePointFile(std::string_view text, double rangeX, double rangeY, Prefill prefill,
                                        double scaleX, double scaleY) {
    std::vector<std::string_view> lines;
    for (auto line : textLines(text))
        if (!line.empty()) // a line of blanks counts
            lines.push_back(line);
    const std::size_t count = lines.size();
    // The file is one header line followed by five lines per node, so it has 5n²+1 lines. The
    // remainder test is a quick first filter. With 46 lines, sqrt(9.2) truncates to 3, and 5·9+1 =
    // 46, so it is accepted.
    if (count % 5 != 1) return std::nullopt;
    const auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(count) * 0.2));
    if (count != 5 * n * n + 1 || n < 2)
        return std::nullopt; // one node per side would divide the range by zero
    // Every node starts at its nominal place, so a node the file never names keeps an uncorrected
    // entry.
    PointGrid grid;
    grid.side = static_cast<int>(n);
    grid.points.resize(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            auto &p = grid.points[i * n + j];
            p.x = p.cx = nominalNode(prefill, static_cast<int>(j), grid.side, rangeX);
            p.y = p.cy = nominalNode(prefill, static_cast<int>(i), grid.side, rangeY);
            p.z = p.cz = 0;
        }
    // Node block k starts after the header: an index line, then x, y, cx, cy. The index is 1-based
    // and names the slot directly. Indices outside 1..n² are skipped, and when an index repeats,
    // the later block wins.
    for (std::size_t k = 0; k < n * n; ++k) {
        const long long e = static_cast<long long>(leadingInt(lines[5 * k + 1])) - 1;
        if (e < 0 || e >= static_cast<long long>(n * n)) continue;
        auto &p = grid.points[static_cast<std::size_t>(e)];
        p.x = leadingDouble(lines[5 * k + 2]);
        p.y = leadingDouble(lines[5 * k + 3]);
        p.cx = leadingDouble(lines[5 * k + 4]) * scaleX;
        p.cy = leadingDouble(lines[5 * k + 5]) * scaleY;
    }
    return grid;
}

// Writes the layout parsePointFile reads, with CRLF line ends. The header holds the ranges as
// whole numbers, then each entry has its 1-based index and x, y, cx, cy to six decimals. That
// gives 1 + 5·size lines in all.
std::string formatPointFile(double rangeX, double rangeY, const std::vector<tagCorrectPoint> &entries) {
    const auto whole = [](double v) { return std::to_string(truncToInt32(v)); };
    std::string out = "SIZE:" + whole(rangeX) + " X " + whole(rangeY) + "\r\n";
    out.reserve(out.size() + entries.size() * 48);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto &p = entries[k];
        out += std::to_string(k + 1) + "\r\n";
        for (double v : {p.x, p.y, p.cx, p.cy})
            out += fixed(v, 6) + "\r\n";
    }
    return out;
}

// Reads the "SIZE:<x> X <y>" header that formatPointFile writes. The text is split at the first
// 'X', and one character before it is dropped as the separating blank. Without an 'X', the Y range
// is read from empty text.
std::optional<std::pair<double, double>> pointFileRange(std::string_view text) {
    const auto lines = textLines(text);
    if (lines.empty() || lines.front().substr(0, 5) != "SIZE:") return std::nullopt;
    const std::string_view rest = lines.front().substr(5);
    const auto x = rest.find('X');
    std::string_view before = rest.substr(0, x);
    if (!before.empty()) before.remove_suffix(1); // the blank before the 'X'
    const std::string_view after = x == std::string_view::npos ? std::string_view() : rest.substr(x + 1);
    return std::make_pair(leadingDouble(before), leadingDouble(after));
}

// ---- binary table file ----

std::unique_ptr<tagCorrectTableEntry[]> parseTableFile(const std::uint8_t *data, std::size_t size) {
    // Each node takes six bytes, as three little-endian 16-bit fields in the order third, dX, dY.
    // Bytes after the kTableEntries records are not read.
    if (!data || size < kTableFileBytes) return nullptr;
    auto table = std::make_unique<tagCorrectTableEntry[]>(kTableEntries);
    for (std::size_t k = 0; k < static_cast<std::size_t>(kTableEntries); ++k) {
        const std::uint8_t *p = data + 6 * k;
        table[k].third = static_cast<std::int16_t>(bytes::getLe16(p));
        table[k].dX = static_cast<std::int16_t>(bytes::getLe16(p + 2));
        table[k].dY = static_cast<std::int16_t>(bytes::getLe16(p + 4));
    }
    return table;
}

// The first field of every record is written as zero, so a table's third value does not carry
// through a write and a later parseTableFile.
std::string formatTableFile(const tagCorrectTableEntry *table) {
    std::string out(kTableFileBytes, '\0');
    auto *p = reinterpret_cast<std::uint8_t *>(out.data());
    for (std::size_t k = 0; k < static_cast<std::size_t>(kTableEntries); ++k, p += 6) {
        bytes::putLe16(p, 0); // reserved
        bytes::putLe16(p + 2, static_cast<std::uint16_t>(table[k].dX));
        bytes::putLe16(p + 4, static_cast<std::uint16_t>(table[k].dY));
    }
    return out;
}

// ---- INI grid file ----

std::optional<std::vector<tagCorrectPoint>> readIniGrid(const CIniReader &ini, int xSize, int ySize,
                                                        double rangeX, double rangeY, Prefill prefill,
                                                        double scaleX, double scaleY) {
    // A key missing from the file falls back to the nominal node, or to 0 for Z and MZ. MX and MY
    // are scaled after the fallback, so a missing MX with nominal 10 and scaleX 2 gives cx = 20.
    if (xSize < 2 || ySize < 2 || xSize > kMaxGridSide || ySize > kMaxGridSide) return std::nullopt;
    std::vector<tagCorrectPoint> points(static_cast<std::size_t>(xSize) * static_cast<std::size_t>(ySize));
    for (int i = 0; i < ySize; ++i)
        for (int j = 0; j < xSize; ++j) {
            auto &p = points[static_cast<std::size_t>(i) * static_cast<std::size_t>(xSize) +
                             static_cast<std::size_t>(j)];
            const double nx = nominalNode(prefill, j, xSize, rangeX),
                         ny = nominalNode(prefill, i, ySize, rangeY);
            p.x = ini.GetPointDouble(kCorrectSection, "X", j, i, nx);
            p.y = ini.GetPointDouble(kCorrectSection, "Y", j, i, ny);
            p.z = ini.GetPointDouble(kCorrectSection, "Z", j, i, 0);
            p.cx = ini.GetPointDouble(kCorrectSection, "MX", j, i, nx) * scaleX;
            p.cy = ini.GetPointDouble(kCorrectSection, "MY", j, i, ny) * scaleY;
            p.cz = ini.GetPointDouble(kCorrectSection, "MZ", j, i, 0);
        }
    return points;
}

// Ranges are written with six decimals and sizes as integers.
void writeIniGridSize(IniWriter &ini, double rangeX, double rangeY, int xSize, int ySize) {
    ini.Set(kCorrectSection, "RangeX", fixed(rangeX, 6));
    ini.Set(kCorrectSection, "RangeY", fixed(rangeY, 6));
    ini.Set(kCorrectSection, "XSize", std::to_string(xSize));
    ini.Set(kCorrectSection, "YSize", std::to_string(ySize));
}

// Entries are read row-major, so the vector must hold at least xSize·ySize points.
void writeIniGridPoints(IniWriter &ini, const std::vector<tagCorrectPoint> &entries, int xSize, int ySize) {
    for (int i = 0; i < ySize; ++i)
        for (int j = 0; j < xSize; ++j) {
            const auto &p = entries[static_cast<std::size_t>(i) * static_cast<std::size_t>(xSize) +
                                    static_cast<std::size_t>(j)];
            setPointKeys(ini, j, i, {p.x, p.cx, p.y, p.cy, p.z, p.cz});
        }
}

// A bad size gives an empty vector, not an error; the caller has to test the grid shape. X0 and Y0
// stay at the nominal node and are never read from the file. Each record keeps its row-major index
// so writeCorrectData can place it again.
std::vector<tagCorrectData> readCorrectData(const CIniReader &ini, int xSize, int ySize, double rangeX,
                                            double rangeY) {
    std::vector<tagCorrectData> records;
    if (xSize < 2 || ySize < 2 || xSize > kMaxGridSide || ySize > kMaxGridSide) return records;
    records.resize(static_cast<std::size_t>(xSize) * static_cast<std::size_t>(ySize));
    for (int i = 0; i < ySize; ++i)
        for (int j = 0; j < xSize; ++j) {
            auto &r = records[static_cast<std::size_t>(i * xSize + j)];
            r.index = i * xSize + j;
            r.X = r.MX = r.X0 = nominalNode(Prefill::FromCorner, j, xSize, rangeX);
            r.Y = r.MY = r.Y0 = nominalNode(Prefill::FromCorner, i, ySize, rangeY);
            r.X = ini.GetPointDouble(kCorrectSection, "X", j, i, r.X);
            r.Y = ini.GetPointDouble(kCorrectSection, "Y", j, i, r.Y);
            r.MX = ini.GetPointDouble(kCorrectSection, "MX", j, i, r.MX);
            r.MY = ini.GetPointDouble(kCorrectSection, "MY", j, i, r.MY);
            r.Z = ini.GetPointDouble(kCorrectSection, "Z", j, i, 0);
            r.MZ = ini.GetPointDouble(kCorrectSection, "MZ", j, i, 0);
        }
    return records;
}

// The column and row come from each record's index, not from its place in the vector, so the order
// of records does not matter. xSize must not be zero.
void writeCorrectData(IniWriter &ini, const std::vector<tagCorrectData> &records, int xSize) {
    for (const auto &r : records) {
        setPointKeys(ini, r.index % xSize, r.index / xSize, {r.X, r.MX, r.Y, r.MY, r.Z, r.MZ});
    }
}

// ---- measurement file ----

int parseMeasurementFile(std::string_view text, int count, std::vector<MeasuredPoint> &points) {
    std::vector<std::string_view> data;
    for (auto line : textLines(text)) {
        line = stripSpaces(line);
        // Lines are trimmed first. Blank lines, lines starting "//" or ';', and any line of four
        // characters or fewer are not counted as data.
        if (line.empty() || line.substr(0, 2) == "//" || line.front() == ';' || line.size() <= 4) continue;
        data.push_back(line);
    }
    // -3 means the number of data lines differs from the expected node count.
    if (count < 0 || data.size() != static_cast<std::size_t>(count)) return -3;
    points.assign(data.size(), MeasuredPoint{});
    std::vector<bool> given(data.size(), false);
    for (auto line : data) {
        std::vector<std::string_view> fields;
        // Stripping after each split lets a run of blanks separate two fields.
        while (!line.empty()) {
            const auto blank = line.find(' ');
            fields.push_back(line.substr(0, blank));
            line = blank == std::string_view::npos ? std::string_view() : stripSpaces(line.substr(blank));
        }
        // The error codes are -4 for a wrong field count, -5 for an index outside 1..count and -6
        // for a repeated index. Since the line count equals count and no index repeats, each slot
        // is filled exactly once.
        if (fields.size() != 3) return -4;
        const long long e = leadingInt(fields[0]);
        if (e < 1 || e > count) return -5;
        const auto k = static_cast<std::size_t>(e - 1);
        if (given[k]) return -6;
        given[k] = true;
        points[k] = {leadingDouble(fields[1]), leadingDouble(fields[2])};
    }
    return 0;
}

int checkMeasurement(const std::vector<MeasuredPoint> &points, int xSize, int ySize, double rangeX,
                     double rangeY) {
    // Every failure returns -7.
    if (xSize < 1 || ySize < 1 ||
        points.size() != static_cast<std::size_t>(xSize) * static_cast<std::size_t>(ySize))
        return -7;
    // c and d are the centre column and row: xSize 5 gives c = 2. Points to the left of c must
    // have x ≤ 0 and points to the right x ≥ 0. The centre line may have either sign.
    const int c = static_cast<int>(xSize * 0.5), d = static_cast<int>(ySize * 0.5);
    const auto at = [&](int i, int j) {
        return points[static_cast<std::size_t>(i) * static_cast<std::size_t>(xSize) +
                      static_cast<std::size_t>(j)];
    };
    for (int i = 0; i < ySize; ++i)
        for (int j = 0; j < xSize; ++j) {
            const auto p = at(i, j);
            // The comparisons are negated so that NaN also fails. With rangeX 100, a point is
            // accepted only for |x| ≤ 60.
            if (!(std::fabs(p.x) <= 0.6 * rangeX) || !(std::fabs(p.y) <= 0.6 * rangeY)) return -7;
            if ((j < c && p.x > 0) || (j > c && p.x < 0) || (i < d && p.y > 0) || (i > d && p.y < 0))
                return -7;
            // Strictly increasing: equal neighbours would make the interpolation divide by zero.
            if ((j > 0 && !(p.x > at(i, j - 1).x)) || (i > 0 && !(p.y > at(i - 1, j).y))) return -7;
        }
    return 0;
}

} // namespace korvane::correction
