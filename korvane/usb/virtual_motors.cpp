// The virtual board's step motors: axis packets, moves and homing runs in time, switches and counters.
#include "korvane/usb/virtual_motors.h"

#include "korvane/usb/bytes.h"

#include <algorithm>

namespace korvane::usb {

using namespace korvane::bytes;

namespace {

// Operations by axis X, Y, Z, R.
constexpr std::uint8_t kModeOp[4] = {42, 43, 44, 45};
constexpr std::uint8_t kPulseOp[4] = {39, 40, 41, 46};
constexpr std::uint8_t kRampOp[4] = {56, 55, 54, 57};
constexpr std::uint8_t kRunOp[4] = {27, 28, 29, 23};
// Bits of the operation-47 value byte that zero an axis's counter, in the same X, Y, Z, R order;
// the byte's low two bits pick the selected counter instead.
constexpr std::uint8_t kZeroFlag[4] = {0x80, 0x40, 0x20, 0x10};
// A run word equal to this value stops the axis where it is; the test comes before the bit-22 and
// bit-21 tests.
constexpr std::uint32_t kStopWord = 0x00100001;

// Gives the index 0..3 of `op` in one table, or -1. No value appears in two tables, and 47 is in
// none, so command takes at most one branch.
int axisOf(const std::uint8_t (&ops)[4], std::uint8_t op) {
    const auto *it = std::find(ops, ops + 4, op);
    return it == ops + 4 ? -1 : static_cast<int>(it - ops);
}

} // namespace

void VirtualMotors::configure(int homeDelayMs, double timeScale) {
    m_homeDelayMs = homeDelayMs;
    m_timeScale = timeScale;
}

void VirtualMotors::setHomeDelay(int milliseconds) {
    m_homeDelayMs = milliseconds;
}

// Derives the counter from the time since the run began instead of stepping it, so calls at any
// times agree. Every query calls it first. With periodUs 500 and timeScale 1.0, 1 ms elapsed gives
// 2 pulses.
void VirtualMotors::advance(Axis &a, Clock::time_point now) {
    if (!a.moving) return;
    const double elapsedUs = std::chrono::duration<double, std::micro>(now - a.started).count();
    const double perPulse = a.periodUs * m_timeScale;
    if (a.homing) {
        const bool reached =
            m_homeDelayMs >= 0 && now >= a.started + std::chrono::milliseconds(m_homeDelayMs);
        // Once the delay has passed, counting is clamped to it, so later polls add nothing: a 200
        // ms delay at 1000 us per pulse gives 200 pulses.
        const double untilUs = reached ? m_homeDelayMs * 1000.0 : elapsedUs;
        const auto done = perPulse > 0 ? static_cast<std::int64_t>(untilUs / perPulse) : 0;
        a.counter = static_cast<std::int32_t>(a.startCounter + (a.direction ? -done : done));
        if (reached) {
            a.moving = a.homing = false;
            a.home = true;
        }
        return;
    }
    // With a zero scale the whole total counts at once, and the move ends on this call.
    std::uint64_t done = a.total;
    if (perPulse > 0)
        done = std::min<std::uint64_t>(a.total, static_cast<std::uint64_t>(elapsedUs / perPulse));
    const auto d = static_cast<std::int64_t>(done);
    a.counter = static_cast<std::int32_t>(a.startCounter + (a.direction ? -d : d));
    if (done == a.total) a.moving = false;
}

// Settles the previous run at `now` before its counter becomes the new start. The final advance
// ends a zero-scale move at once.
void VirtualMotors::startRun(Axis &a, std::uint32_t word, Clock::time_point now) {
    advance(a, now);
    a.direction = (word >> 20) & 1;
    // The low 20 bits are the pulse period in microseconds; it is floored at 1.
    a.periodUs = std::max<std::uint32_t>(word & 0xFFFFF, 1);
    a.startCounter = a.counter;
    a.started = now;
    a.moving = true;
    a.homing = a.run.mode == 0;
    a.home = false;
    // Counts the constant pulses plus two ramps: 1000 pulses with rampCount 50 give 1100. A homing
    // run ignores this total.
    a.total = std::uint64_t{a.run.pulses} + 2u * std::uint64_t{a.run.rampCount};
    advance(a, now);
}

void VirtualMotors::command(const std::uint8_t *p, Clock::time_point now) {
    const std::uint8_t op = p[1];
    const int mode = axisOf(kModeOp, op), pulse = axisOf(kPulseOp, op), ramp = axisOf(kRampOp, op),
              runOp = axisOf(kRunOp, op);
    if (mode >= 0) {
        Axis &a = m_axes[mode];
        advance(a, now);
        a.run.mode = p[2];
        // Choosing a mode clears the pulse count, so pulse halves must come after it.
        a.run.pulses = 0;
    } else if (pulse >= 0) {
        Run &r = m_axes[pulse].run;
        const std::uint32_t half = getLe16(p + 2);
        // A nonzero p[4] replaces the high 16 bits and zero replaces the low 16, keeping the other
        // half: low 0x1234 then high 0x0002 gives 0x00021234.
        r.pulses = p[4] ? (r.pulses & 0xFFFF) | (half << 16) : (r.pulses & 0xFFFF0000) | half;
    } else if (ramp >= 0) {
        m_axes[ramp].run.rampStep = getLe16(p + 2);
        m_axes[ramp].run.rampCount = getLe16(p + 4);
    } else if (runOp >= 0) {
        Axis &a = m_axes[runOp];
        const std::uint32_t word = getLe32(p + 2);
        if (word == kStopWord) {
            advance(a, now);
            a.moving = a.homing = false;
        } else if (word & (1u << 22)) {
            a.run.secondWord = word;
            startRun(a, word, now);
        } else if (word & (1u << 21)) {
            a.run.firstWord = word;
        }
    } else if (op == 47) {
        const std::uint8_t v = p[2];
        // selectedCounter reads axis 3 - select: the default 3 reads X, and 0 reads R.
        m_select = v & 3;
        for (int i = 0; i < 4; ++i) {
            if (v & kZeroFlag[i]) {
                // A running move goes on; it counts from 0 here.
                Axis &a = m_axes[i];
                advance(a, now);
                // Shifting the start keeps later advances counting on from zero: start 10 with
                // counter 25 becomes start -15, so 5 more pulses read 5.
                a.startCounter -= a.counter;
                a.counter = 0;
            }
        }
    }
}

std::uint8_t VirtualMotors::homeBits(Clock::time_point now) {
    std::uint8_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        advance(m_axes[i], now);
        // X lands in bit 7 and R in bit 4.
        if (m_axes[i].home) bits |= static_cast<std::uint8_t>(0x80 >> i);
    }
    return bits;
}

std::uint8_t VirtualMotors::motorBits(Clock::time_point now) {
    std::uint8_t bits = 0;
    for (int i = 0; i < 4; ++i)
        if (moving(i, now)) bits |= static_cast<std::uint8_t>(0x08 >> i);
    return bits;
}

bool VirtualMotors::moving(int axis, Clock::time_point now) {
    advance(m_axes[axis], now);
    return m_axes[axis].moving;
}

std::int32_t VirtualMotors::counter(int axis, Clock::time_point now) {
    advance(m_axes[axis], now);
    return m_axes[axis].counter;
}

std::int32_t VirtualMotors::selectedCounter(Clock::time_point now) {
    return counter(3 - m_select, now);
}

} // namespace korvane::usb
