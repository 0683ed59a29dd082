// Records shared by the correction engine, the correction files and the coordinate pipeline.
#pragma once

#include <cstdint>

/// Point-buffer entry: input x, y, z then corrected x, y, z (mm). In a measured grid x, y are the
/// nominal position, cx, cy the measured one, z and cz Z values in galvo units.
struct tagCorrectPoint {
    double x, y, z, cx, cy, cz;
};

/// One node of the 65 x 65 correction table: offsets in galvo units.
struct tagCorrectTableEntry {
    std::int16_t dX = 0, dY = 0, third = 0;
};

namespace korvane::correction {
/// Nodes per side of the correction table, spaced kTableSpacing galvo units.
constexpr int kTableSide = 65;
constexpr int kTableSpacing = 1024;
constexpr int kTableEntries = kTableSide * kTableSide;
} // namespace korvane::correction
