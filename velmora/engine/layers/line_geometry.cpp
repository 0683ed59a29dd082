// Angle groups, line classes and the first pixel, step and length of each scan line.
#include "engine/layers/line_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmora::engine {

// Keys come from fmod, which keeps the dividend's sign, so a negative start can give negative
// keys; layers whose keys compare equal share one group, pushed in ascending j.
AngleGroups angleGroups(int layers, double angleStart, double angleAdd) {
    AngleGroups groups;
    for (int j = 0; j < layers; ++j)
        groups[std::fmod(j * angleAdd + angleStart, 360.0)].push_back(j);
    return groups;
}

LineClass lineClassForAngle(double key) {
    // A negative key is shifted by 360, so -90 is read as 270 and gives Columns.
    const double h = key < 0 ? key + 360.0 : key;
    auto near = [h](double a) { return std::fabs(h - a) < 0.1; };
    // Keys near 0 and near 360 both count as rows.
    if (h < 0.1 || h > 359.9 || near(180)) return LineClass::Rows;
    if (near(90) || near(270)) return LineClass::Columns;
    if (near(45) || near(225)) return LineClass::Diagonal;
    if (near(135) || near(315)) return LineClass::AntiDiagonal;
    return LineClass::None;
}

int classLineCount(LineClass lineClass, int width, int height) {
    switch (lineClass) {
    case LineClass::Rows:
        return height;
    case LineClass::Columns:
        return width;
    case LineClass::Diagonal:
    case LineClass::AntiDiagonal:
        return width > 0 && height > 0 ? width + height - 1 : 0;
    case LineClass::None:
        break;
    }
    return 0;
}

LineGeometry lineGeometry(LineClass lineClass, int width, int height, int line) {
    LineGeometry g;
    switch (lineClass) {
    case LineClass::Rows:
        // A line out of range leaves every field 0, so its length is 0.
        if (line < height) g = {0, line, 1, 0, width};
        break;
    case LineClass::Columns:
        if (line < width) g = {line, 0, 0, 1, height};
        break;
    case LineClass::Diagonal: {
        // First line: the top-right pixel; last: the bottom-left one.
        const int d = line - (width - 1);
        const int xs = std::max(0, -d);
        const int xe = std::min(width, height - d) - 1;
        if (xe >= xs) g = {xs, xs + d, 1, 1, xe - xs + 1};
        break;
    }
    case LineClass::AntiDiagonal: {
        const int xs = std::max(0, line - height + 1);
        const int xe = std::min(line, width - 1);
        if (xe >= xs) g = {xs, line - xs, 1, -1, xe - xs + 1};
        break;
    }
    case LineClass::None:
        break;
    }
    return g;
}

} // namespace velmora::engine
