#pragma once
// Scan lines: angle groups, the line class of an angle, and the pixels of each line.

#include <map>
#include <vector>

namespace velmora::engine {

/// Angle key -> the layers scanned at that angle, keys ascending, layers ascending.
using AngleGroups = std::map<double, std::vector<int>>;

inline constexpr int kBatchLines = 256;

enum class LineClass { Rows, Columns, Diagonal, AntiDiagonal, None };

/// key = fmod(j * angleAdd + angleStart, 360) for every layer j.
AngleGroups angleGroups(int layers, double angleStart, double angleAdd);

/// Class of an angle key (a negative key counts 360 more), with 0.1 degree of tolerance.
LineClass lineClassForAngle(double key);

/// Number of lines of a class; 0 for LineClass::None.
int classLineCount(LineClass lineClass, int width, int height);

/// Pixels of line m of a class in forward order: first pixel, step and length.
struct LineGeometry {
    int x0 = 0;
    int y0 = 0;
    int dx = 0;
    int dy = 0;
    int length = 0;
};
LineGeometry lineGeometry(LineClass lineClass, int width, int height, int line);

/// Fill mode 0 alternates the direction from one batch of lines to the next.
inline bool batchForward(int batch, bool bidirectional) {
    return !bidirectional || batch % 2 == 0;
}

} // namespace velmora::engine
