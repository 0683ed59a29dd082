// Status cache of the board and the parsing of the status replies.
#pragma once

#include <cstdint>

struct tagBoardStatus {
    std::uint16_t wFpgaVersion = 0;
    std::uint16_t wFirmwareVersion = 0;
    std::uint16_t wSwitchBits = 0;
    std::uint8_t byMotorBits = 0;
    std::uint16_t wScanX = 0, wScanY = 0, wScanZ = 0, wScanW = 0;
    std::uint32_t nCounterA = 0;
    std::uint32_t nCounterB = 0;
    std::uint16_t wRunStatus = 0;
    std::uint16_t wCount1 = 0, wCount2 = 0;
    std::uint32_t nMarkTime = 0;
    std::uint16_t wInputPort = 0;
};

namespace korvane::board {

// Reply lengths of the status requests (korvane/usb/requests.h).
constexpr int kVersionReply = 18;    // kVersions
constexpr int kScannerReply = 8;     // kScannerStatus
constexpr int kCounterReply = 16;    // kCounters
constexpr int kMarkTimeReply = 8;    // kMarkTime
constexpr int kInputReply = 6;       // kInputPort
constexpr int kBoardBlockReply = 32; // kBoardBlock, whole block
constexpr int kPositionReply = 30;   // kBoardBlock, positions only

void parseVersionReply(const std::uint8_t *r, tagBoardStatus &s);
void parseScannerReply(const std::uint8_t *r, tagBoardStatus &s);
void parseCounterReply(const std::uint8_t *r, tagBoardStatus &s);
void parseMarkTimeReply(const std::uint8_t *r, tagBoardStatus &s);
void parseInputReply(const std::uint8_t *r, tagBoardStatus &s);

} // namespace korvane::board
