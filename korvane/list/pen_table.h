// Pen records of the board-control object: board record, microsecond view, optimisation.
#pragma once

#include <cstdint>

/// Board record of one pen in 48 MHz counts; values 0-17 go to the board.
struct tagPenParam {
    static constexpr int kBoardValues = 18;
    std::uint32_t value[21] = {};
};

/// The same pen in microseconds (16: power in percent, 17: repeat word).
struct tagPenTiming {
    double value[18] = {};
};

/// Per-pen optimisation record.
struct tagPenOptimize {
    double leadInTime = 0;
    double leadOutTime = 0;
    std::int32_t minJumpDelay = 10;
    std::int32_t endDelay = 0;
    double variableJumpDistance = 0;
    std::int32_t laserOffCompensation = 0;
    std::int32_t endRepeatValue = 0;
    std::int32_t earlyOffCount = 0;
    std::int32_t leadInSteps = 0;
    std::int32_t leadOutSteps = 0;
    std::int32_t variableJumpDelay = 0;
    std::int32_t compensationEnable = 0;
};

namespace korvane::list {
constexpr int kPenCount = 256;
/// Values every pen gets at a full open, by field index.
constexpr std::uint32_t kPenDefaults[18] = {100, 100, 500, 50,  50, 50, 50, 50, 20,
                                            10,  8,   100, 200, 50, 10, 50, 5,  1};
} // namespace korvane::list
