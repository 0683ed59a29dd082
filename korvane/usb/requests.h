// Vendor requests of the board's control endpoint and the codes their data carries: one list for
// the library and the virtual board.
#pragma once

#include <cstdint>

namespace korvane::usb::req {

// Host to board; two data bytes unless noted.
constexpr std::uint8_t kResetJob = 0xB5;     // zeros: reset the board's job state
constexpr std::uint8_t kSelectPen = 0xB6;    // the pen index, twice
constexpr std::uint8_t kResume = 0xB8;       // zeros: resume after a suspend
constexpr std::uint8_t kStartJob = 0xB9;     // zeros: start executing the stream
constexpr std::uint8_t kFpgaDownload = 0xBB; // kFpgaDownloadBegin twice, then zeros to end (loads the image)
constexpr std::uint8_t kPenDownload = 0xBD;  // kPenDownloadBegin twice, then zeros to end
constexpr std::uint8_t kCommand = 0xBF;      // command packet, 8 bytes (14 for the position write)
constexpr std::uint8_t kWriteMemory = 0xE0;  // two bytes at the board memory address of operation 3
constexpr std::uint8_t kStartAD = 0xE3;      // zeros: start the AD converter

// Board to host, with their reply lengths.
constexpr std::uint8_t kVersions = 0xB7;         // 18: versions, switch bits, motor bits
constexpr std::uint8_t kScannerStatus = 0xBA;    // 8: galvo X, Y, Z and a fourth status word
constexpr std::uint8_t kCounters = 0xBE;         // 16: counters A and B, received bytes, run status, counts
constexpr std::uint8_t kReadMemory = 0xE1;       // 16: board memory from the address of operation 3
constexpr std::uint8_t kCorrectionValues = 0xE2; // 6: three correction values
constexpr std::uint8_t kReadAD = 0xE4;           // 2: the AD value
constexpr std::uint8_t kInputPort = 0xE8;        // 6: the input port in byte 5
constexpr std::uint8_t kMarkTime = 0xE9;         // 8: mark time, the position counter operation 47 selected
constexpr std::uint8_t kBoardBlock = 0xEA;       // 32: the board block; 30: up to galvo X, Y, Z at 24-29

// First two bytes of a download's begin request.
constexpr std::uint8_t kFpgaDownloadBegin = 0x55;
constexpr std::uint8_t kPenDownloadBegin = 0xAA;

// Byte of the kCounters reply that is 0 while no job has data or runs (the job has ended).
constexpr int kJobActiveByte = 13;
// Fourth scanner status word with which the end of a job keeps the current position.
constexpr std::uint16_t kScanWordKeepsPosition = 0xF000;

} // namespace korvane::usb::req
