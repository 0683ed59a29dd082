// The correction file forms as plain functions on arrays: text point files, binary 65 x 65 table
// files, INI grid files (section "BLCorrectData") and measurement files.
#pragma once

#include "korvane/correction/correct_point.h"
#include "korvane/correction/ini_reader.h"
#include "korvane/correction/ini_writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One grid point of an INI file under measurement: nominal X, Y, Z, values sent MX, MY, MZ and
/// the measured X0, Y0, Z0.
struct tagCorrectData {
    int index = 0;
    double X = 0, Y = 0, Z = 32767.0;
    double MX = 0, MY = 0, MZ = 32767.0;
    double X0 = 0, Y0 = 0, Z0 = 32767.0;
};

namespace korvane::correction {

constexpr const char *kCorrectSection = "BLCorrectData";
constexpr std::size_t kTableFileBytes = std::size_t{kTableEntries} * 3 * 2; // 25,350
/// Largest grid side an INI file may claim: its arrays are sized from that number.
constexpr int kMaxGridSide = 1001;

/// Where the nodes of a grid start before the file's values are read.
enum class Prefill {
    Centred,   ///< (j - int(n / 2)) x range / (n - 1): the loaders
    FromCorner ///< -range / 2 + range x j / (n - 1): the conversions
};

/// Nominal coordinate of node `index` of `count` over `range`; count >= 2.
double nominalNode(Prefill prefill, int index, int count, double range);

/// The lines of a text without their line ends (CRLF or LF); a last line without an end counts.
std::vector<std::string_view> textLines(std::string_view text);

// ---- text point file ----

struct PointGrid {
    std::vector<tagCorrectPoint> points; ///< side x side, row-major
    int side = 0;
};

/// A point file of 5 n^2 + 1 non-empty lines (n >= 2) as an n x n grid over the range; measured
/// values are multiplied by the scales. Nothing for any other line count.
std::optional<PointGrid> parsePointFile(std::string_view text, double rangeX, double rangeY, Prefill prefill,
                                        double scaleX = 1.0, double scaleY = 1.0);
/// "SIZE:%d X %d" with the range cut to whole numbers, then per entry its number from 1 and x, y,
/// cx, cy ("%f"), one value a line, CRLF line ends.
std::string formatPointFile(double rangeX, double rangeY, const std::vector<tagCorrectPoint> &entries);
/// Range of an existing point file's "SIZE:" first line; nothing when the first line does not
/// begin with "SIZE:".
std::optional<std::pair<double, double>> pointFileRange(std::string_view text);

// ---- binary table file ----

/// 65 x 65 entries of three little-endian int16 (third value, dX, dY); nothing for a file shorter
/// than 25,350 bytes. Longer files: the rest is not read.
std::unique_ptr<tagCorrectTableEntry[]> parseTableFile(const std::uint8_t *data, std::size_t size);
std::string formatTableFile(const tagCorrectTableEntry *table);

// ---- INI grid file ----

/// XSize x YSize entries pre-filled over the range (z = cz = 0), then X, Y, Z, MX, MY, MZ read
/// from their keys ("X-column-row"); a missing or empty key keeps the pre-filled value. Measured
/// x and y are multiplied by the scales. Nothing for sides below 2 or above kMaxGridSide.
std::optional<std::vector<tagCorrectPoint>> readIniGrid(const CIniReader &ini, int xSize, int ySize,
                                                        double rangeX, double rangeY, Prefill prefill,
                                                        double scaleX = 1.0, double scaleY = 1.0);
/// Sets the six keys of every entry, row by row, in the order X, MX, Y, MY, Z, MZ.
void writeIniGridPoints(IniWriter &ini, const std::vector<tagCorrectPoint> &entries, int xSize, int ySize);
/// RangeX, RangeY, XSize, YSize.
void writeIniGridSize(IniWriter &ini, double rangeX, double rangeY, int xSize, int ySize);

/// Records of an XSize x YSize grid at their nominal positions over the range, then X, Y, MX, MY
/// (default: the record's value) and Z, MZ (default 0) from the keys.
std::vector<tagCorrectData> readCorrectData(const CIniReader &ini, int xSize, int ySize, double rangeX,
                                            double rangeY);
/// X, MX, Y, MY ("%f"), Z, MZ ("%.0f") of every record.
void writeCorrectData(IniWriter &ini, const std::vector<tagCorrectData> &records, int xSize);

// ---- measurement file ----

struct MeasuredPoint {
    double x = 0, y = 0;
};

/// The measured points in grid order: 0, or -3 (data line count is not `count`), -4 (a data line
/// without exactly three fields), -5 (point number outside 1..count), -6 (a point number twice).
int parseMeasurementFile(std::string_view text, int count, std::vector<MeasuredPoint> &points);
/// 0, or -7 when a point lies beyond 0.6 of the range, on the wrong side of the centre row or
/// column, or does not strictly increase along its row (x) and down its column (y).
int checkMeasurement(const std::vector<MeasuredPoint> &points, int xSize, int ySize, double rangeX,
                     double rangeY);

// ---- conversions ----

/// Corrects columns x rows points (px, py) one by one with the spline grid of a measured
/// gridColumns x gridRows grid (nominal gridX, gridY; measured gridMX, gridMY): 1, or -1 for a
/// null array, a grid that is not square with an odd side of at least 3, or a negative count.
int correctPoints(int gridColumns, int gridRows, const double *gridX, const double *gridY,
                  const double *gridMX, const double *gridMY, int columns, int rows, const double *px,
                  const double *py, double *outX, double *outY);

} // namespace korvane::correction
