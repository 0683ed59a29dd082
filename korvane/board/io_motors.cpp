// Immediate IO, AD and step-motor commands.
#include "korvane/board/dax_usb_control.h"
#include "korvane/board/saturate.h"
#include "korvane/usb/bytes.h"
#include "korvane/usb/requests.h"

#include <cmath>
#include <limits>

using korvane::usb::Direction;
using namespace korvane::board;
namespace req = korvane::usb::req;

namespace {

/// Operations and counter bytes of one axis.
struct AxisOps {
    std::uint8_t mode, pulseCount, ramp, run;
    std::uint8_t zeroFirst, zeroSecond, counterSelect;
    std::uint8_t homeBit, limitBit, motorBit;
};

constexpr AxisOps kAxes[4] = {
    {42, 39, 56, 27, 0x83, 0x03, 3, 0x80, 0x08, 0x08},
    {43, 40, 55, 28, 0x42, 0x02, 2, 0x40, 0x04, 0x04},
    {44, 41, 54, 29, 0x21, 0x01, 1, 0x20, 0x02, 0x02},
    {45, 46, 57, 23, 0x10, 0x00, 0, 0x10, 0x01, 0x01},
};

constexpr std::uint32_t kStopWord = 0x00100001;

bool validAxis(int axis) {
    return axis >= 0 && axis <= 3;
}

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

/// The run word's period: whole microseconds a pulse, 0 for a speed above a pulse a microsecond.
std::uint32_t runPeriod(std::uint32_t speed) {
    return speed == 0 ? 0 : 1000000u / speed;
}

/// Run or stop word of an axis, little-endian in bytes 2-5; the caller holds the device lock.
bool sendRunWord(CDax_USBControl &c, std::uint8_t op, std::uint32_t word) {
    std::uint8_t b[4];
    korvane::bytes::putLe32(b, word);
    return c.SendOperationLocked(op, {b[0], b[1], b[2], b[3]});
}

} // namespace

// ---- IO and AD ----

bool CDax_USBControl::InitAD() {
    if (m_bJobRunning) return false;
    return SendRequest(req::kStartAD);
}

int CDax_USBControl::GetAD() {
    if (m_bJobRunning) return -1;
    DeviceGuard guard(*this);
    if (!guard) return -2;
    std::uint8_t reply[2] = {};
    if (!ControlTransfer(Direction::In, req::kReadAD, reply, sizeof reply)) return -2;
    return reply[0] * 256 + reply[1];
}

bool CDax_USBControl::Write_IO_Port(std::uint8_t value) {
    if (value >= 16) return false;
    m_nOutputPortState = value;
    return SendOperation(32, {static_cast<std::uint8_t>(value | 0xF0), 0}) && SendOperation(32, {value, 0});
}

bool CDax_USBControl::Write_IO_Port_2(std::uint8_t bits, std::uint8_t value) {
    if (bits >= 16) return false;
    m_nOutputPortState = value;
    return SendOperation(32, {static_cast<std::uint8_t>(bits | value), 0}) && SendOperation(32, {value, 0});
}

std::uint8_t CDax_USBControl::GetOutputPortState() const {
    return m_nOutputPortState;
}

int CDax_USBControl::Read_IO_Port() {
    if (RefreshStatus(req::kInputPort, kInputReply, parseInputReply) != 1) return 0;
    return StatusSnapshot().wInputPort & 0xFF;
}

int CDax_USBControl::SetInputSignalLevel(int level) {
    const auto v = static_cast<std::uint8_t>(level);
    return SendOperation(48, {v, v}) ? 1 : 0;
}

int CDax_USBControl::SetExternalStartSignalMode(int mode) {
    DeviceGuard guard(*this);
    if (!guard) return -1;
    const auto v = static_cast<std::uint8_t>(mode);
    SendOperationLocked(52, {v, v});
    return 1;
}

bool CDax_USBControl::GetExternalStartStopSignal(int *start, int *stop) {
    if (!start || !stop || RefreshStatus(req::kCounters, kCounterReply, parseCounterReply) != 1) return false;
    const unsigned high = StatusSnapshot().wRunStatus >> 8;
    *start = static_cast<int>((high >> 3) & 1);
    *stop = static_cast<int>((high >> 4) & 1);
    return true;
}

bool CDax_USBControl::ResetStartStopSignal() {
    if (!SendOperation(53, {0, 0}) || !SendOperation(53, {1, 1})) return false;
    ReadBoardStatus();
    return true;
}

// ---- step motors ----

int CDax_USBControl::SetStepMotorParameters(int axis, int direction, float unitDistance, float factor1,
                                            float factor2, float factor3, float factor4, float startSpeed,
                                            float maxSpeed, float acceleration) {
    // The direction is the bit a positive move sends; the position is read back by it too.
    if (!validAxis(axis) || (direction != 0 && direction != 1)) return -1;
    // Every later pulse count divides by these: a zero or negative one would move the axis wildly.
    const bool rotary = axis == 3;
    if ((!rotary && !positive(unitDistance)) || !positive(factor1) || !positive(factor2) ||
        !positive(factor3) || !positive(factor4) || !positive(startSpeed) || !positive(maxSpeed) ||
        !std::isfinite(acceleration) || !std::isfinite(unitDistance))
        return -1;
    // The position is read back in single precision from a signed 32-bit count: a record whose
    // farthest count lies beyond it would report an infinite position.
    constexpr double kFarthestCount = 2147483648.0;
    const double f1 = factor1, f2 = factor2, f3 = factor3, f4 = factor4;
    const double farthest = rotary ? 360.0 * kFarthestCount / (f1 * f2 * f3 * f4)
                                   : kFarthestCount / f3 * static_cast<float>(unitDistance / (f1 * f2 * f4));
    if (!std::isfinite(static_cast<float>(farthest))) return -1;
    tagStepMotor &m = m_StepMotor[axis];
    m.direction = direction;
    m.unitDistance = unitDistance;
    m.factor[0] = factor1;
    m.factor[1] = factor2;
    m.factor[2] = factor3;
    m.factor[3] = factor4;
    m.startSpeed = startSpeed;
    m.maxSpeed = maxSpeed;
    m.acceleration = acceleration;
    const double product = m.factor[0] * m.factor[1] * m.factor[2] * m.factor[3];
    m.unitsPerPulse = (rotary ? 360.0 : m.unitDistance) / product;
    return 1;
}

bool CDax_USBControl::SetStepMotorLimitDirect(int bits) {
    const auto v = static_cast<std::uint8_t>(bits);
    return SendOperation(34, {v, v});
}

int CDax_USBControl::SetStepMotorHomeLimitValidSignalLevel(int level) {
    const auto v = static_cast<std::uint8_t>(level);
    return SendOperation(38, {v, v}) ? 1 : 0;
}

bool CDax_USBControl::RunStepMotor(int axis, int direction, std::uint32_t speed, std::uint32_t rampStep,
                                   std::uint32_t rampCount) {
    // A period of 0 would stop the axis's clock instead of running it.
    const std::uint32_t period = runPeriod(speed);
    if (!validAxis(axis) || period == 0) return false;
    const AxisOps &ops = kAxes[axis];
    DeviceGuard guard(*this);
    if (!guard) return false;
    SendOperationLocked(ops.ramp,
                        {static_cast<std::uint8_t>(rampStep), static_cast<std::uint8_t>(rampStep >> 8),
                         static_cast<std::uint8_t>(rampCount), static_cast<std::uint8_t>(rampCount >> 8)});
    const std::uint32_t base = (period & 0xFFFFF) | (static_cast<std::uint32_t>(direction & 1) << 20);
    return sendRunWord(*this, ops.run, base | (1u << 21)) && sendRunWord(*this, ops.run, base | (1u << 22));
}

namespace {

/// Distance per pulse of a linear axis before its third factor, as the board's arithmetic rounds it.
float linearUnit(const tagStepMotor &m) {
    return static_cast<float>(m.unitDistance / (m.factor[0] * m.factor[1] * m.factor[3]));
}

/// Ramp of a move: step and count as the board takes them, and the constant-speed pulse count.
struct MovePlan {
    std::uint32_t constantPulses = 0;
    std::uint32_t rampStep = 0;
    std::uint32_t rampCount = 0;
};

/// Plans a move of `n` pulses (n >= 1); speeds in pulses per second, ramp time in microseconds.
MovePlan planMove(std::uint32_t n, std::uint32_t top, std::uint32_t start, std::uint32_t rampTime) {
    const double startPeriod = 1000000.0 / start, topPeriod = 1000000.0 / top;
    double g = 2.0 * rampTime / (startPeriod + topPeriod);
    if (g <= 1) g = 1;
    const double delta = startPeriod - topPeriod;
    double r = 0;
    if (delta > 0) {
        r = 256 * delta / g;
        if (r < 1) {
            r = 1;
            g = 256 * delta;
        } else if (r > 32765) {
            r = 32765;
            g = 256 * delta / 32765;
        }
    } else {
        g = 0; // the start speed is not below the top speed: nothing to ramp
    }
    std::int64_t m = static_cast<std::int64_t>(n) - 2 * static_cast<std::int64_t>(std::trunc(g));
    if (m <= 0) {
        if (m < 0) g -= std::trunc((2 * std::trunc(g) - n) * 0.5);
        if (std::trunc(g) >= 1) {
            g -= 1;
            m = 2;
        } else {
            m = std::trunc(2 * g) >= 1 ? 1 : 0;
        }
    }
    MovePlan plan;
    plan.constantPulses = static_cast<std::uint32_t>(m);
    plan.rampStep = korvane::truncSat<std::uint32_t>(r * 0.5);
    plan.rampCount = korvane::truncSat<std::uint32_t>(g);
    return plan;
}

} // namespace

bool CDax_USBControl::StartStepMotor(int axis, float distance, std::uint32_t topSpeed,
                                     std::uint32_t startSpeed, std::uint32_t rampTime) {
    if (!validAxis(axis) || topSpeed == 0 || startSpeed == 0 || !std::isfinite(distance)) return false;
    const tagStepMotor &motor = m_StepMotor[axis];
    double pulses;
    if (axis == 3) {
        pulses = std::fabs(distance) * motor.factor[0] * motor.factor[1] * motor.factor[3] * motor.factor[2] /
                 360.0;
    } else {
        const float u = linearUnit(motor);
        pulses = static_cast<double>(static_cast<float>(std::fabs(distance) / u)) * motor.factor[2];
    }
    const double rounded = std::trunc(pulses + 0.5);
    if (!(rounded >= 1) || rounded > std::numeric_limits<std::uint32_t>::max())
        return false; // nothing to move, or more pulses than the board counts
    const auto n = static_cast<std::uint32_t>(rounded);
    // A start speed above the top speed is not a ramp: the move runs at the top speed.
    const std::uint32_t runSpeed = startSpeed > topSpeed ? topSpeed : startSpeed;
    if (runPeriod(runSpeed) == 0) return false;
    const MovePlan plan = planMove(n, topSpeed, startSpeed, rampTime);
    // The ramp packet carries 16 bits of count: a longer ramp would be cut short, and the move with it.
    if (plan.rampCount > 0xFFFF) return false;
    const AxisOps &ops = kAxes[axis];
    {
        DeviceGuard guard(*this);
        if (!guard || !SendOperationLocked(60, {0, 0}) || !SendOperationLocked(ops.mode, {1, 1}))
            return false;
        if (plan.constantPulses > 0) {
            const std::uint32_t m = plan.constantPulses;
            if (!SendOperationLocked(ops.pulseCount, {static_cast<std::uint8_t>(m),
                                                      static_cast<std::uint8_t>(m >> 8), 0, 0}) ||
                !SendOperationLocked(ops.pulseCount, {static_cast<std::uint8_t>(m >> 16),
                                                      static_cast<std::uint8_t>(m >> 24), 1, 1}))
                return false;
        }
    }
    int direction = motor.direction;
    if (distance < 0) direction = (direction + 1) % 2;
    if (!RunStepMotor(axis, direction, runSpeed, plan.rampStep, plan.rampCount)) return false;
    ReadBoardStatus();
    return true;
}

bool CDax_USBControl::StopStepMotor(int axis) {
    if (!validAxis(axis)) return false;
    {
        DeviceGuard guard(*this);
        if (!guard || !sendRunWord(*this, kAxes[axis].run, kStopWord)) return false;
    }
    ReadBoardStatus();
    return true;
}

bool CDax_USBControl::ReturnHome(int axis, int speed) {
    if (!validAxis(axis) || speed <= 0 || runPeriod(static_cast<std::uint32_t>(speed)) == 0) return false;
    if (!SendOperation(kAxes[axis].mode, {0, 0})) return false;
    if (!RunStepMotor(axis, (m_StepMotor[axis].direction + 1) % 2, static_cast<std::uint32_t>(speed), 0, 1))
        return false;
    ReadBoardStatus();
    return true;
}

bool CDax_USBControl::StepMotorZeroCounter(int axis) {
    if (!validAxis(axis)) return false;
    const std::uint8_t a = kAxes[axis].zeroFirst, b = kAxes[axis].zeroSecond;
    if (!SendOperation(47, {a, a}) || !SendOperation(47, {b, b})) return false;
    ReadBoardStatus();
    return true;
}

bool CDax_USBControl::GetStepMotorPosition(int axis, float *position) {
    if (!validAxis(axis) || !position) return false;
    std::uint8_t reply[kMarkTimeReply] = {};
    {
        DeviceGuard guard(*this);
        const std::uint8_t s = kAxes[axis].counterSelect;
        if (!guard || !SendOperationLocked(47, {s, s}) ||
            !ControlTransfer(Direction::In, req::kMarkTime, reply, sizeof reply))
            return false;
    }
    const auto count = static_cast<std::int32_t>(korvane::bytes::getHalvesLowFirst(reply + 4));
    const tagStepMotor &m = m_StepMotor[axis];
    double value;
    if (axis == 3)
        value = 360.0 * count / (m.factor[0] * m.factor[1] * m.factor[2] * m.factor[3]);
    else
        value = count / m.factor[2] * static_cast<double>(linearUnit(m));
    if (m.direction > 0) value = -value;
    *position = static_cast<float>(value);
    return true;
}

void CDax_USBControl::GetStepMotorBits(int kind, std::uint8_t *x, std::uint8_t *y, std::uint8_t *z,
                                       std::uint8_t *r) {
    std::uint8_t *outputs[4] = {x, y, z, r};
    for (int axis = 0; axis < 4; ++axis) {
        if (!outputs[axis]) continue;
        // Each flag is its own read, so that a switch is never older than the call that asks for it.
        bool read = true;
        if (!m_bJobRunning) {
            DeviceGuard guard(*this);
            std::uint8_t reply[kVersionReply] = {};
            read = guard && ControlTransfer(Direction::In, req::kVersions, reply, sizeof reply);
            if (read) {
                std::lock_guard lock(m_csStatus);
                parseVersionReply(reply, m_Status);
            }
        }
        const auto s = StatusSnapshot();
        const AxisOps &ops = kAxes[axis];
        std::uint8_t bit = 0;
        if (read) {
            if (kind == 0)
                bit = (s.wSwitchBits & ops.homeBit) != 0;
            else if (kind == 1)
                bit = (s.wSwitchBits & ops.limitBit) != 0;
            else
                bit = (s.byMotorBits & ops.motorBit) != 0;
        }
        *outputs[axis] = bit;
    }
}
