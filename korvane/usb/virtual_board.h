// A board in software: answers the vendor requests, keeps board memory and consumes the stream.
#pragma once

#include "korvane/usb/usb.h"
#include "korvane/usb/virtual_motors.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::usb {

/// One transfer as the board saw it.
struct TransferRecord {
    bool bulk = false;
    Direction dir = Direction::Out;
    std::uint8_t request = 0; ///< control transfers only
    std::size_t length = 0;   ///< bytes asked for
    std::size_t moved = 0;    ///< bulk: bytes taken by the board
    bool ok = false;
    std::vector<std::uint8_t> bytes; ///< control: data sent or answered; bulk: empty
};

/// Settings of a virtual board (from the environment or set by tests).
struct VirtualBoardConfig {
    std::array<std::uint8_t, 5> serial{1, 2, 0x01, 0xE2, 0x40};
    double consumeRate = 0;        ///< stream bytes per second the board executes; 0: at once
    double usbRate = 0;            ///< bulk bytes per second the bus carries; 0: no limit
    unsigned controlLatencyUs = 0; ///< time a control transfer takes
    bool openFails = false;
    bool noEndpoints = false;
    // step motors
    int homeDelayMs = 200;       ///< homing run to closed home switch; negative: never
    double motorTimeScale = 1.0; ///< real time per pulse period; 0: moves end at once
};

/// The board's state machine. Thread-safe; every public call takes the board's own mutex.
class VirtualBoard {
public:
    /// Room the board reports through its counters, and the memory it really has behind them.
    static constexpr std::uint64_t kReportedRoom = 0xFF0000;
    static constexpr std::uint64_t kFifoBytes = 0x1100000;
    static constexpr std::size_t kMemoryBytes = 512;

    explicit VirtualBoard(const VirtualBoardConfig &config);

    // Entry points of the virtual device.
    bool vendorRequest(Direction dir, std::uint8_t request, std::uint8_t *data, std::size_t length);
    bool bulkOut(const std::uint8_t *data, std::size_t length, std::size_t &moved, unsigned timeoutMs);
    const VirtualBoardConfig &config() const { return m_config; }

    // Test hooks.
    std::vector<TransferRecord> log() const;
    void clearLog();
    void setSerial(const std::array<std::uint8_t, 5> &serial);
    void writeMemory(unsigned address, const std::vector<std::uint8_t> &data);
    std::vector<std::uint8_t> readMemory(unsigned address, std::size_t length) const;
    void setWordsPerCommand(int words);
    void setConsumeRate(double bytesPerSecond);
    void setVersions(std::uint16_t fpga, std::uint16_t firmware);
    void setSwitchBits(std::uint16_t bits, std::uint8_t motorBits);
    void setMarkTime(std::uint32_t value);
    void setScanner(std::uint16_t x, std::uint16_t y, std::uint16_t z, std::uint16_t w);
    void setRunStatusHigh(std::uint8_t bits);
    void setCounts(std::uint8_t count1, std::uint8_t count2);
    void setInputPort(std::uint8_t value);
    /// The next `count` transfers of `request` (-1: any control request) fail.
    void failControl(int request, int count);
    /// The next `count` bulk transfers take only `movedBytes` and fail (0: nothing moves).
    void failBulk(int count, std::size_t movedBytes);
    /// The next `count` transfers of any kind throw std::bad_alloc, as a board layer without memory.
    void throwOnTransfers(int count);
    /// The device disappears: every transfer fails from now on.
    void setVanished(bool vanished);
    /// The external start input starts the job (start mode 2).
    void externalStart();
    /// Keeps every stream byte received from now on (reassembly checks).
    void recordStream(bool on);
    std::vector<std::uint8_t> stream() const;

    // Observations.
    bool vanished() const;
    bool running() const;
    bool suspended() const;
    int jobsEnded() const;
    /// Times the running board ran out of stream before the end of its job.
    int underruns() const;
    std::uint64_t received() const;
    std::uint64_t consumed() const;
    /// Waits until `jobsEnded()` reaches `count`; false after `timeout`.
    bool waitJobsEnded(int count, std::chrono::milliseconds timeout) const;
    /// Bytes of the last pen-table or FPGA-image download.
    std::vector<std::uint8_t> download() const;

    // Board correction and FPGA image.
    /// The three values request `kCorrectionValues` answers.
    void setCorrectionData(std::int16_t x, std::int16_t y, std::int16_t z);
    /// Last state set by operation 25 (false at power-up).
    bool correctionEnabled() const;
    /// The FPGA image the board took at the end of its last complete `kFpgaDownload` download.
    std::vector<std::uint8_t> fpgaImage() const;
    // Pens and step motors.
    /// The 256 pen records of the last pen-table download (18 values each); empty until one was whole.
    std::vector<std::array<std::uint32_t, 18>> penTable() const;
    void setHomeDelay(int milliseconds);
    VirtualMotors::Run motorRun(int axis) const;
    std::int32_t motorCounter(int axis) const;
    bool motorMoving(int axis) const;

private:
    using Clock = std::chrono::steady_clock;

    void advance(Clock::time_point now);
    void resetJob();
    void command(const std::uint8_t *packet, std::size_t length);
    /// Fills the reply of an IN request; false for a request the board does not answer.
    bool answer(std::uint8_t request, std::uint8_t *data, std::size_t length);
    bool takeControlFault(std::uint8_t request);
    /// Throws when a throwing transfer is due.
    void takeThrow();
    std::uint32_t counterA() const;
    std::uint32_t counterB() const;
    void record(TransferRecord rec);

    VirtualBoardConfig m_config;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<TransferRecord> m_log;
    std::array<std::uint8_t, kMemoryBytes> m_memory{};
    unsigned m_address = 0;

    std::unique_ptr<std::uint8_t[]> m_fifo; // ring of kFifoBytes, allocated on first data
    std::uint64_t m_head = 0;               // bytes executed in this job
    std::uint64_t m_tail = 0;               // bytes received in this job
    std::uint64_t m_nextCommand = 0;        // stream offset of the next command's first word
    int m_wordsPerCommand = 2;
    bool m_running = false;
    bool m_suspended = false;
    bool m_ended = false; // the end-of-job word was executed; later data is dropped
    int m_jobsEnded = 0;
    int m_underruns = 0;
    bool m_starved = false;
    double m_carry = 0;
    Clock::time_point m_lastAdvance;
    Clock::time_point m_busFree;

    std::uint16_t m_fpgaVersion = 1500;
    std::uint16_t m_firmwareVersion = 2300;
    std::uint16_t m_switchBits = 0;
    std::uint8_t m_motorBits = 0;
    std::uint16_t m_scan[4] = {0x7FFF, 0x7FFF, 0x7FFF, 0};
    std::uint8_t m_runStatusHigh = 0;
    std::uint8_t m_count1 = 0, m_count2 = 0;
    std::uint8_t m_inputPort = 0;
    std::uint32_t m_markTime = 0;
    std::array<std::uint8_t, 64> m_block{};
    std::uint16_t m_repeatMode = 0, m_markCount = 1;

    int m_downloadKind = 0; // 0 none, req::kFpgaDownload or req::kPenDownload
    std::vector<std::uint8_t> m_download;
    std::vector<std::uint8_t> m_penDownload; // bytes of the last pen-table download, kept after it
    mutable VirtualMotors m_motors;

    // board correction and FPGA image
    std::int16_t m_correction[3] = {};
    bool m_correctionEnabled = false;
    std::vector<std::uint8_t> m_fpgaImage;

    int m_controlFaultRequest = -1, m_controlFaults = 0;
    int m_bulkFaults = 0;
    int m_throwingTransfers = 0;
    std::size_t m_bulkFaultMoved = 0;
    bool m_vanished = false;
    bool m_recordStream = false;
    std::vector<std::uint8_t> m_stream;
};

/// The virtual boards of this process (KORVANE64_VIRTUAL_BOARDS of them, default 1).
std::vector<std::shared_ptr<VirtualBoard>> virtualBoards();
std::shared_ptr<VirtualBoard> virtualBoard(int index);
/// Replaces the process's virtual boards (tests); `serials` may be shorter than `count`.
void resetVirtualBoards(int count, const VirtualBoardConfig &config = {});

} // namespace korvane::usb
