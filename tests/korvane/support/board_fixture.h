// Shared helpers of the board tests: a fresh virtual board per test and views of its traffic.
#pragma once

#include "korvane/board/connection.h"
#include "korvane/usb/virtual_board.h"
#include "korvane64.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvane::test {

/// Polls `condition` until it holds; false after `timeout` (a generous bound, never the verdict's measure).
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// Control transfer as text: "OUT bf 000e000000000000" or "IN e1" (replies left out).
std::string describe(const usb::TransferRecord &r);

/// The board's traffic without the status poll requests (0xB7, 0xBA, 0xBE, 0xE9, 0xE8, 0xEA reads).
std::vector<std::string> commands(const std::vector<usb::TransferRecord> &log);

/// Stored stream bytes of command words.
std::vector<std::uint8_t> streamBytes(const std::vector<std::uint32_t> &words);

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Opens board 0 fully and forgets the open's traffic.
    void openBoard();
    CDax_USBControl &control() { return *board::control(); }

    std::shared_ptr<usb::VirtualBoard> m_board;
};

} // namespace korvane::test
