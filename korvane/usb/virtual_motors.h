// The four step-motor axes of the virtual board: moves, homing runs, home switches, counters.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvane::usb {

/// Not thread-safe: the virtual board calls it under its own mutex.
class VirtualMotors {
public:
    using Clock = std::chrono::steady_clock;

    /// `homeDelayMs`: time from the start of a homing run until the axis's home switch closes
    /// (negative: never). `timeScale`: real time per pulse period (0: moves end at once).
    void configure(int homeDelayMs, double timeScale);
    void setHomeDelay(int milliseconds);

    /// A command packet (request `kCommand`); packets of other operations are ignored.
    void command(const std::uint8_t *packet, Clock::time_point now);

    /// Home bits 7..4 (X..R) as in the low byte of the switch word.
    std::uint8_t homeBits(Clock::time_point now);
    /// Motor bits 3..0 (X..R): set while the axis moves.
    std::uint8_t motorBits(Clock::time_point now);
    /// The position counter selected by operation 47.
    std::int32_t selectedCounter(Clock::time_point now);
    std::int32_t counter(int axis, Clock::time_point now);
    bool moving(int axis, Clock::time_point now);

    struct Run {
        int mode = 0;             ///< 0 homing, 1 ramped move
        std::uint32_t pulses = 0; ///< constant-speed pulses set for the next move
        std::uint32_t rampStep = 0, rampCount = 0;
        std::uint32_t firstWord = 0;  ///< last first run word (bit 21)
        std::uint32_t secondWord = 0; ///< last second run word (bit 22)
    };
    /// What the last packets set for `axis` (tests).
    Run run(int axis) const { return m_axes[axis].run; }

private:
    struct Axis {
        Run run;
        bool moving = false;
        bool homing = false;
        bool home = false;
        int direction = 0;
        std::uint32_t periodUs = 1;
        std::uint64_t total = 0; ///< pulses of a ramped move
        std::int32_t startCounter = 0;
        std::int32_t counter = 0;
        Clock::time_point started;
    };
    void advance(Axis &a, Clock::time_point now);
    void startRun(Axis &a, std::uint32_t word, Clock::time_point now);

    Axis m_axes[4];
    int m_select = 3;
    int m_homeDelayMs = 200;
    double m_timeScale = 1.0;
};

} // namespace korvane::usb
