// Correction file loaders of the board-control object (modes 1, 2, 3) and the offline conversions.
// Conversions work on private arrays and write their output through a temporary file, so a
// failure leaves the old file whole.
#include "korvane/board/dax_usb_control.h"
#include "korvane/correction/file_replace.h"
#include "korvane/correction/numeric.h"
#include "korvane/correction/regular_file.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace korvane::correction;

namespace {

// Range and grid size of the last INI file that ApplyCorrectMeasure or ApplyCorrectTransform read;
// a range key missing from the next file keeps the last value. Shared by every board-control
// object, so those two conversions run one at a time.
struct ModuleGrid {
    std::mutex mutex;
    double rangeX = 100, rangeY = 100;
    int sizeX = 0, sizeY = 0;
};

ModuleGrid &moduleGrid() {
    static ModuleGrid g;
    return g;
}

bool squareOddGrid(int columns, int rows) {
    return columns == rows && columns >= 3 && columns % 2 == 1 && columns <= kMaxGridSide;
}

bool usableRange(double r) {
    return std::isfinite(r) && r > 0;
}

/// Nodes of a columns x rows grid over the range, corrected values equal to the nominal ones.
std::vector<tagCorrectPoint> nominalGrid(int columns, int rows, double rangeX, double rangeY) {
    std::vector<tagCorrectPoint> g(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            auto &p = g[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) +
                        static_cast<std::size_t>(j)];
            p.x = p.cx = nominalNode(Prefill::FromCorner, j, columns, rangeX);
            p.y = p.cy = nominalNode(Prefill::FromCorner, i, rows, rangeY);
            p.z = p.cz = 0;
        }
    return g;
}

// A value that is not finite (a grid of zero range, NaN in the file) would be written as "nan":
// such results are refused and the file left as it was.
bool finitePoints(const std::vector<tagCorrectPoint> &entries) {
    for (const auto &p : entries)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.cx) ||
            !std::isfinite(p.cy) || !std::isfinite(p.cz))
            return false;
    return true;
}

bool finiteRecords(const std::vector<tagCorrectData> &records) {
    for (const auto &r : records)
        if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Z) || !std::isfinite(r.MX) ||
            !std::isfinite(r.MY) || !std::isfinite(r.MZ))
            return false;
    return true;
}

/// An INI grid file as the resample and rebuild conversions read it.
struct IniGrid {
    double rangeX = 0, rangeY = 0;
    int xSize = 0, ySize = 0;
    std::vector<tagCorrectPoint> points;
};

std::optional<IniGrid> readIniGridFile(CIniReader &ini, const char *path, double fieldX, double fieldY) {
    if (!path || !ini.Load(path)) return std::nullopt;
    IniGrid g;
    g.rangeX = ini.GetDouble(kCorrectSection, "RangeX", fieldX);
    g.rangeY = ini.GetDouble(kCorrectSection, "RangeY", fieldY);
    g.xSize = ini.GetInt(kCorrectSection, "XSize", 5);
    g.ySize = ini.GetInt(kCorrectSection, "YSize", 5);
    auto points = readIniGrid(ini, g.xSize, g.ySize, g.rangeX, g.rangeY, Prefill::FromCorner);
    if (!points) return std::nullopt;
    g.points = std::move(*points);
    return g;
}

/// Starts the output INI: the existing file, or nothing when it is the input itself (rewritten whole).
bool startOutput(IniWriter &out, const char *iniIn, const char *iniOut) {
    if (std::string(iniIn) == iniOut) {
        out.LoadText(std::string());
        return true;
    }
    return out.Load(iniOut);
}

} // namespace

namespace korvane::correction {

int correctPoints(int gridColumns, int gridRows, const double *gridX, const double *gridY,
                  const double *gridMX, const double *gridMY, int columns, int rows, const double *px,
                  const double *py, double *outX, double *outY) {
    if (!gridX || !gridY || !gridMX || !gridMY || !px || !py || !outX || !outY) return -1;
    // The grid build reads side x side nodes: any other shape would index outside the arrays.
    if (!squareOddGrid(gridColumns, gridRows) || columns < 0 || rows < 0) return -1;
    const auto side = static_cast<std::size_t>(gridColumns);
    const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    // A grid or point that is not a number gives no result.
    const auto finite = [](const double *v, std::size_t n) {
        return std::all_of(v, v + n, [](double d) { return std::isfinite(d); });
    };
    if (!finite(gridX, side * side) || !finite(gridY, side * side) || !finite(gridMX, side * side) ||
        !finite(gridMY, side * side) || !finite(px, count) || !finite(py, count))
        return -1;
    CCorrectManager manager;
    manager.SetRange(std::fabs(gridMX[side - 1] - gridMX[0]),
                     std::fabs(gridMY[side * (side - 1)] - gridMY[0]));
    std::vector<tagCorrectPoint> grid(side * side);
    for (std::size_t k = 0; k < grid.size(); ++k)
        grid[k] = {gridX[k], gridY[k], 0, gridMX[k], gridMY[k], 0};
    if (!manager.BuildCorrectionGrid(grid.data(), gridColumns)) return -1;
    std::vector<tagCorrectPoint> entries(count);
    for (std::size_t k = 0; k < count; ++k)
        entries[k] = {px[k], py[k], 0, px[k], py[k], 0};
    manager.ApplyGridCorrectionShared(entries.data(), static_cast<int>(count));
    // Nothing is written out unless every result is a number.
    if (!finitePoints(entries)) return -1;
    for (std::size_t k = 0; k < count; ++k) {
        outX[k] = entries[k].cx;
        outY[k] = entries[k].cy;
    }
    return 1;
}

} // namespace korvane::correction

// ---- loaders of the correction modes ----

bool CDax_USBControl::LoadCorrectPointFile(const char *path) {
    try {
        const auto text = path ? readWholeFile(path) : std::nullopt;
        if (!text) return false;
        auto grid = parsePointFile(*text, m_dFieldSizeX, m_dFieldSizeY, Prefill::Centred, m_dCorrectScaleX,
                                   m_dCorrectScaleY);
        return grid && InstallCorrectPoints(1, std::move(grid->points), grid->side);
    } catch (const std::exception &) {
        return false;
    }
}

bool CDax_USBControl::LoadCorrectTableFile(const char *path) {
    try {
        if (!path) return false;
        // Read into a new table; the live one is replaced only by a whole file.
        // The table is the file's first bytes; what follows them is not read.
        const auto data = readRegularFile(path, kTableFileBytes, Beyond::Cut);
        if (!data || data->size() < kTableFileBytes) return false;
        auto table = parseTableFile(reinterpret_cast<const std::uint8_t *>(data->data()), data->size());
        if (!table) return false;
        InstallCorrectTable(std::move(table));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool CDax_USBControl::LoadCorrectIniFile(const char *path) {
    try {
        if (!path || !m_IniReader.Load(path)) return false;
        const int xSize = m_IniReader.GetInt(kCorrectSection, "XSize", 0);
        const int ySize = m_IniReader.GetInt(kCorrectSection, "YSize", 0);
        auto points = readIniGrid(m_IniReader, xSize, ySize, m_dFieldSizeX, m_dFieldSizeY, Prefill::Centred,
                                  m_dCorrectScaleX, m_dCorrectScaleY);
        return points && InstallCorrectPoints(3, std::move(*points), xSize);
    } catch (const std::exception &) {
        return false;
    }
}

// ---- conversions ----

int CDax_USBControl::ConvertCorrectFileToTable(const char *pointFile, const char *tableFile) {
    if (!pointFile || !tableFile || existsAsNonRegular(tableFile)) return -1;
    const auto text = readWholeFile(pointFile);
    if (!text) return -1;
    const auto grid = parsePointFile(*text, m_dFieldSizeX, m_dFieldSizeY, Prefill::FromCorner);
    if (!grid) return -1;
    CCorrectManager manager;
    manager.SetRange(m_dFieldSizeX, m_dFieldSizeY);
    if (!manager.BuildPointListCorrection(grid->points.data(), grid->side)) return -1;
    constexpr int last = kTableSide - 1;
    std::vector<tagCorrectPoint> nodes(kTableEntries);
    for (int i = 0; i < kTableSide; ++i)
        for (int j = 0; j < kTableSide; ++j) {
            auto &p = nodes[static_cast<std::size_t>(i * kTableSide + j)];
            p.x = p.cx = -0.5 * m_dFieldSizeX + m_dFieldSizeX / last * j;
            p.y = p.cy = -0.5 * m_dFieldSizeY + m_dFieldSizeY / last * i;
            p.z = p.cz = 0;
        }
    manager.ApplyPointListCorrection(nodes.data(), 0, kTableEntries);
    if (!finitePoints(nodes)) return -1;

    // Offsets from the node's place on the table; the last row and column sit at the centre value.
    const std::int32_t c = m_nGalvoProtocol == 4 ? 0x7FFFF : 0x7FFF;
    const auto c16 = static_cast<std::int16_t>(c);
    auto table = std::make_unique<tagCorrectTableEntry[]>(kTableEntries);
    for (int i = 0; i < kTableSide; ++i)
        for (int j = 0; j < kTableSide; ++j) {
            const auto k = static_cast<std::size_t>(i * kTableSide + j);
            const std::int32_t rX = j == last ? c16 : j * kTableSpacing - c;
            const std::int32_t rY = i == last ? c16 : i * kTableSpacing - c;
            const auto gX =
                static_cast<std::int16_t>(korvane::roundHalfAwayToInt32(nodes[k].cx * m_dBitsPerMmX));
            const auto gY =
                static_cast<std::int16_t>(korvane::roundHalfAwayToInt32(nodes[k].cy * m_dBitsPerMmY));
            table[k].dX = static_cast<std::int16_t>(gX - rX);
            table[k].dY = static_cast<std::int16_t>(gY - rY);
            table[k].third = 0;
        }
    return replaceFile(tableFile, formatTableFile(table.get())) ? 1 : -1;
}

int CDax_USBControl::ConvertCorrectFileToPoints(const char *pointFile, const char *outFile, int columns,
                                                int rows) {
    // A device at the output is neither read for its range nor replaced.
    if (!pointFile || !outFile || columns < 2 || rows < 2 || existsAsNonRegular(outFile)) return 0;
    double rangeX = m_dFieldSizeX, rangeY = m_dFieldSizeY;
    if (const auto existing = readWholeFile(outFile)) {
        // An existing output keeps the range of its own first line.
        const auto range = pointFileRange(*existing);
        if (!range) return 0;
        std::tie(rangeX, rangeY) = *range;
    }
    if (!usableRange(rangeX) || !usableRange(rangeY)) return 0;
    const auto text = readWholeFile(pointFile);
    if (!text) return 0;
    const auto grid = parsePointFile(*text, rangeX, rangeY, Prefill::FromCorner);
    if (!grid) return 0;
    CCorrectManager manager;
    manager.SetRange(rangeX, rangeY);
    if (!manager.BuildPointListCorrection(grid->points.data(), grid->side)) return 0;
    auto entries = nominalGrid(columns, rows, rangeX, rangeY);
    manager.ApplyPointListCorrection(entries.data(), 0, static_cast<int>(entries.size()));
    if (!finitePoints(entries)) return 0;
    return replaceFile(outFile, formatPointFile(rangeX, rangeY, entries)) ? 1 : 0;
}

int CDax_USBControl::ResampleCorrectFile(const char *iniIn, const char *iniOut, int columns, int rows) {
    if (!iniIn || !iniOut || columns < 2 || rows < 2) return 0;
    const auto grid = readIniGridFile(m_IniReader, iniIn, m_dFieldSizeX, m_dFieldSizeY);
    if (!grid || grid->xSize != grid->ySize) return 0;
    CCorrectManager manager;
    manager.SetRange(grid->rangeX, grid->rangeY);
    if (!manager.BuildCorrectionGrid(grid->points.data(), grid->xSize)) return 0;
    auto entries = nominalGrid(columns, rows, grid->rangeX, grid->rangeY);
    manager.ApplyGridCorrectionShared(entries.data(), static_cast<int>(entries.size()));
    if (!std::isfinite(grid->rangeX) || !std::isfinite(grid->rangeY) || !finitePoints(entries)) return 0;
    IniWriter out;
    if (!startOutput(out, iniIn, iniOut)) return 0;
    writeIniGridSize(out, grid->rangeX, grid->rangeY, columns, rows);
    writeIniGridPoints(out, entries, columns, rows);
    return out.Save(iniOut) ? 1 : 0;
}

int CDax_USBControl::RebuildCorrectFile(const char *iniIn, const char *iniOut) {
    if (!iniIn || !iniOut) return -1;
    const auto grid = readIniGridFile(m_IniReader, iniIn, m_dFieldSizeX, m_dFieldSizeY);
    if (!grid || grid->xSize != grid->ySize) return -1;
    CCorrectManager manager;
    manager.SetRange(grid->rangeX, grid->rangeY);
    if (!manager.BuildCorrectionGrid(grid->points.data(), grid->xSize)) return -1;
    auto entries = nominalGrid(grid->xSize, grid->ySize, grid->rangeX, grid->rangeY);

    // The Z of every node as a job over the file's range would give it, without the dynamic axis
    // and energy adjustment; the settings are back before anything can fail.
    const std::int32_t dynamicAxis = m_nDynamicAxisCorrect;
    const double fieldX = m_dFieldSizeX, fieldY = m_dFieldSizeY;
    const std::int32_t adjustEnergy = m_nAdjustEnergyMode;
    m_nDynamicAxisCorrect = 0;
    manager.ApplyGridCorrectionShared(entries.data(), static_cast<int>(entries.size()));
    m_dFieldSizeX = grid->rangeX;
    m_dFieldSizeY = grid->rangeY;
    m_nAdjustEnergyMode = 0;
    UpdateZScale();
    for (auto &e : entries)
        e.z = e.cz = ComputeGalvoZ(e, false);
    m_dFieldSizeX = fieldX;
    m_dFieldSizeY = fieldY;
    m_nAdjustEnergyMode = adjustEnergy;
    UpdateZScale();
    m_nDynamicAxisCorrect = dynamicAxis;

    if (!std::isfinite(grid->rangeX) || !std::isfinite(grid->rangeY) || !finitePoints(entries)) return -1;
    IniWriter out;
    if (!startOutput(out, iniIn, iniOut)) return -1;
    writeIniGridSize(out, grid->rangeX, grid->rangeY, grid->xSize, grid->ySize);
    writeIniGridPoints(out, entries, grid->xSize, grid->ySize);
    return out.Save(iniOut) ? 1 : -1;
}

namespace {

/// Reads the INI file of a measurement or transform into the module-wide range and size and the
/// object's records: 1, or -1 when it cannot be read or its grid is not square with an odd side.
int readCorrectDataFile(CIniReader &ini, const char *path, ModuleGrid &g,
                        std::vector<tagCorrectData> &records) {
    if (!path || !ini.Load(path)) return -1;
    g.rangeX = ini.GetDouble(kCorrectSection, "RangeX", g.rangeX);
    g.rangeY = ini.GetDouble(kCorrectSection, "RangeY", g.rangeY);
    g.sizeX = ini.GetInt(kCorrectSection, "XSize", 0);
    g.sizeY = ini.GetInt(kCorrectSection, "YSize", 0);
    records = readCorrectData(ini, g.sizeX, g.sizeY, g.rangeX, g.rangeY);
    return squareOddGrid(g.sizeX, g.sizeY) ? 1 : -1;
}

/// MX, MY of every record from the grid (X0, Y0) -> (MX, MY) at the given points.
bool correctRecords(std::vector<tagCorrectData> &records, int side, const std::vector<double> &px,
                    const std::vector<double> &py) {
    const std::size_t n = records.size();
    std::vector<double> gx(n), gy(n), gmx(n), gmy(n), outX(n), outY(n);
    for (std::size_t k = 0; k < n; ++k) {
        gx[k] = records[k].X0;
        gy[k] = records[k].Y0;
        gmx[k] = records[k].MX;
        gmy[k] = records[k].MY;
    }
    if (correctPoints(side, side, gx.data(), gy.data(), gmx.data(), gmy.data(), side, side, px.data(),
                      py.data(), outX.data(), outY.data()) != 1)
        return false;
    for (std::size_t k = 0; k < n; ++k) {
        records[k].MX = outX[k];
        records[k].MY = outY[k];
    }
    return true;
}

bool writeRecords(const char *path, const std::vector<tagCorrectData> &records, int xSize) {
    if (!finiteRecords(records)) return false;
    IniWriter out;
    if (!out.Load(path)) return false;
    writeCorrectData(out, records, xSize);
    return out.Save(path);
}

} // namespace

int CDax_USBControl::ApplyCorrectMeasure(const char *measureFile, const char *iniFile) {
    auto &g = moduleGrid();
    std::lock_guard lock(g.mutex);
    if (readCorrectDataFile(m_IniReaderCorrect, iniFile, g, m_CorrectData) != 1) return -1;
    const auto text = measureFile ? readWholeFile(measureFile) : std::nullopt;
    if (!text) return -2;
    std::vector<MeasuredPoint> measured;
    if (const int r = parseMeasurementFile(*text, g.sizeX * g.sizeY, measured); r != 0) return r;
    if (checkMeasurement(measured, g.sizeX, g.sizeY, g.rangeX, g.rangeY) != 0) return -7;
    // What was sent to hit each measured place is known; interpolate what to send for the nominal ones.
    const std::size_t n = m_CorrectData.size();
    std::vector<double> px(n), py(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto &r = m_CorrectData[k];
        r.X0 = measured[k].x;
        r.Y0 = measured[k].y;
        px[k] = r.X;
        py[k] = r.Y;
    }
    // An interpolation that gives no numbers leaves the file as it was.
    if (!correctRecords(m_CorrectData, g.sizeX, px, py)) return -1;
    for (auto &r : m_CorrectData) {
        r.X0 = r.X;
        r.Y0 = r.Y;
    }
    return writeRecords(iniFile, m_CorrectData, g.sizeX) ? 1 : -1;
}

int CDax_USBControl::ApplyCorrectTransform(const char *iniFile, double angleDegrees, double scaleX,
                                           double scaleY, double offsetX, double offsetY) {
    auto &g = moduleGrid();
    std::lock_guard lock(g.mutex);
    if (readCorrectDataFile(m_IniReaderCorrect, iniFile, g, m_CorrectData) != 1) return -1;
    const double a = angleDegrees * 3.141592653589793 / 180;
    const double ca = std::cos(a), sa = std::sin(a);
    const std::size_t n = m_CorrectData.size();
    std::vector<double> px(n), py(n);
    for (int k = 0; k < g.sizeY; ++k)
        for (int l = 0; l < g.sizeX; ++l) {
            const auto i = static_cast<std::size_t>(k * g.sizeX + l);
            const double x = scaleX * nominalNode(Prefill::FromCorner, l, g.sizeX, g.rangeX);
            const double y = scaleY * nominalNode(Prefill::FromCorner, k, g.sizeY, g.rangeY);
            px[i] = x * ca - y * sa + offsetX;
            py[i] = x * sa + y * ca + offsetY;
        }
    if (!correctRecords(m_CorrectData, g.sizeX, px, py)) return -1;
    return writeRecords(iniFile, m_CorrectData, g.sizeX) ? 1 : -1;
}
