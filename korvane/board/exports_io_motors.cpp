// Exports: IO, AD and step motors.
#include "korvane/board/connection.h"
#include "korvane/board/export_table.h"

using korvane::board::withControl;
using korvane::board::withLockedControl;
using C = CDax_USBControl;

namespace {

// The values 0 to 3 index kAxes and m_StepMotor. kR, value 3, is the rotary axis, whose distance
// is an angle in degrees.
enum Axis { kX, kY, kZ, kR };
// Passed as the kind to GetStepMotorBits, which reads 0 as home, 1 as limit and any other value as
// the motor bits.
enum Bits { kHome, kLimit, kMotor };

// The checks come before the casts because a negative int cast to std::uint32_t wraps around. For
// example, -1 would reach StartStepMotor as 4294967295, which passes its own zero test.
bool start(int axis, float distance, int topSpeed, int startSpeed, int rampTime) {
    // The speeds and the ramp time are unsigned on the board's side: a speed of 0 or below is no speed,
    // and a negative ramp time would be taken as one of more than half an hour.
    if (topSpeed <= 0 || startSpeed <= 0 || rampTime < 0) return false;
    return withControl(false, [&](C &c) {
        return c.StartStepMotor(axis, distance, static_cast<std::uint32_t>(topSpeed),
                                static_cast<std::uint32_t>(startSpeed), static_cast<std::uint32_t>(rampTime));
    });
}

bool stop(int axis) {
    return withControl(false, [&](C &c) { return c.StopStepMotor(axis); });
}

// speed is passed on unchecked. ReturnHome returns false for 0 or below, and it runs the axis
// opposite to its configured direction.
bool home(int axis, int speed) {
    return withControl(false, [&](C &c) { return c.ReturnHome(axis, speed); });
}

// Nothing is returned. An output whose read fails is set to 0, and a null output is skipped and
// left untouched.
void bits(int kind, std::uint8_t *x, std::uint8_t *y, std::uint8_t *z, std::uint8_t *r) {
    withControl([&](C &c) { c.GetStepMotorBits(kind, x, y, z, r); });
}

} // namespace

extern "C" {

KORVANE_API bool InitAD(void) {
    return withControl(false, [](C &c) { return c.InitAD(); });
}

// A job in progress gives -1, and an unreachable device or a failed transfer gives -2. The
// withControl fallback is 0, the same as a zero reading. A reading is the two reply bytes with the
// high byte first, so 0x01, 0x2C gives 300.
KORVANE_API int GetAD(void) {
    return withControl(0, [](C &c) { return c.GetAD(); });
}

// Only values 0 to 15 are accepted. The value is stored as the output state before the two
// operations 32 are sent: the first has 0xF0 or-ed in, the second sends the value as is, so 5
// sends 0xF5 and then 0x05. The stored state is kept even if a send fails.
KORVANE_API bool Write_IO_Port(uint8_t value) {
    return withControl(false, [&](C &c) { return c.Write_IO_Port(value); });
}

// bits above 15 are rejected, but value is not checked. The first operation sends bits or-ed with
// value, the second sends value alone, and value becomes the stored output state.
KORVANE_API bool Write_IO_Port_2(uint8_t bits, uint8_t value) {
    return withControl(false, [&](C &c) { return c.Write_IO_Port_2(bits, value); });
}

KORVANE_API uint8_t GetOutputPortState(void) {
    return withControl(std::uint8_t{0}, [](C &c) { return c.GetOutputPortState(); });
}

// Returns the low 8 bits of the input port. A failed refresh also returns 0, the same as all
// inputs low.
KORVANE_API int Read_IO_Port(void) {
    return withControl(0, [](C &c) { return c.Read_IO_Port(); });
}

KORVANE_API int SetInputSignalLevel(int level) {
    return withControl(0, [&](C &c) { return c.SetInputSignalLevel(level); });
}

// Returns 1 whenever the device guard holds, whether or not operation 52 was actually sent; it
// returns -1 only when the guard fails.
KORVANE_API int SetExternalStartSignalMode(int mode) {
    return withControl(-1, [&](C &c) { return c.SetExternalStartSignalMode(mode); });
}

// Both pointers must be non-null. The flags are bits 3 and 4 of the high byte of the run status,
// so 0x1800 gives start 1 and stop 1.
KORVANE_API bool GetExternalStartStopSignal(int *start, int *stop) {
    return withControl(false, [&](C &c) { return c.GetExternalStartStopSignal(start, stop); });
}

// Sends operation 53 with 0, 0 and then with 1, 1, then refreshes the board status; the second
// pair is the one DownloadFirmware sends to re-arm these inputs.
KORVANE_API bool ResetStartStopSignal(void) {
    return withControl(false, [](C &c) { return c.ResetStartStopSignal(); });
}

KORVANE_API int SetStepMotorParameters(int axis, int direction, float unitDistance, float factor1,
                                       float factor2, float factor3, float factor4, float startSpeed,
                                       float maxSpeed, float acceleration) {
    // Every check runs before any field of the axis record is written, so a rejected call returns
    // -1 and keeps the earlier parameters. For the rotary axis 3, unitDistance only has to be
    // finite.
    return withLockedControl(-1, [&](C &c) {
        return c.SetStepMotorParameters(axis, direction, unitDistance, factor1, factor2, factor3, factor4,
                                        startSpeed, maxSpeed, acceleration);
    });
}

KORVANE_API bool SetStepMotorLimitDirect(int bits) {
    return withControl(false, [&](C &c) { return c.SetStepMotorLimitDirect(bits); });
}

KORVANE_API int SetStepMotorHomeLimitValidSignalLevel(int level) {
    return withControl(0, [&](C &c) { return c.SetStepMotorHomeLimitValidSignalLevel(level); });
}

KORVANE_API bool StartStepMotor_X(float distance, int topSpeed, int startSpeed, int rampTime) {
    return start(kX, distance, topSpeed, startSpeed, rampTime);
}

KORVANE_API bool StartStepMotor_Y(float distance, int topSpeed, int startSpeed, int rampTime) {
    return start(kY, distance, topSpeed, startSpeed, rampTime);
}

KORVANE_API bool StartStepMotor_Z(float distance, int topSpeed, int startSpeed, int rampTime) {
    return start(kZ, distance, topSpeed, startSpeed, rampTime);
}

// The angle is passed in as the distance; for axis 3, StartStepMotor converts degrees to pulses
// through 360.
KORVANE_API bool StartStepMotor_R(float angle, int topSpeed, int startSpeed, int rampTime) {
    return start(kR, angle, topSpeed, startSpeed, rampTime);
}

KORVANE_API bool StopStepMotor_X(void) {
    return stop(kX);
}

KORVANE_API bool StopStepMotor_Y(void) {
    return stop(kY);
}

KORVANE_API bool StopStepMotor_Z(void) {
    return stop(kZ);
}

KORVANE_API bool StopStepMotor_R(void) {
    return stop(kR);
}

KORVANE_API bool ReturnHome_X(int speed) {
    return home(kX, speed);
}

KORVANE_API bool ReturnHome_Y(int speed) {
    return home(kY, speed);
}

KORVANE_API bool ReturnHome_Z(int speed) {
    return home(kZ, speed);
}

KORVANE_API bool ReturnHome_R(int speed) {
    return home(kR, speed);
}

KORVANE_API bool StepMotorZeroCounter(int axis) {
    return withControl(false, [&](C &c) { return c.StepMotorZeroCounter(axis); });
}

// A null position or a bad axis gives false. The result is negated when the axis direction is 1.
KORVANE_API bool GetStepMotorPosition(int axis, float *position) {
    return withControl(false, [&](C &c) { return c.GetStepMotorPosition(axis, position); });
}

KORVANE_API void GetStepMotorHomeStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r) {
    bits(kHome, x, y, z, r);
}

KORVANE_API void GetStepMotorLimitStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r) {
    bits(kLimit, x, y, z, r);
}

KORVANE_API void GetStepMotorStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r) {
    bits(kMotor, x, y, z, r);
}

} // extern "C"

namespace korvane::board {

void addIoExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(578, InitAD),
                                KORVANE_EXPORT_ROW(579, GetAD),
                                KORVANE_EXPORT_ROW(580, Write_IO_Port),
                                KORVANE_EXPORT_ROW(643, Write_IO_Port_2),
                                KORVANE_EXPORT_ROW(581, GetOutputPortState),
                                KORVANE_EXPORT_ROW(582, Read_IO_Port),
                                KORVANE_EXPORT_ROW(637, SetInputSignalLevel),
                                KORVANE_EXPORT_ROW(560, SetExternalStartSignalMode),
                                KORVANE_EXPORT_ROW(583, GetExternalStartStopSignal),
                                KORVANE_EXPORT_ROW(584, ResetStartStopSignal),
                            });
}

// Within each axis the ordinals run home, start, stop: X is 592 to 594, Y 595 to 597, Z 598 to 600
// and R 601 to 603.
void addStepMotorExports(std::vector<ExportRow> &rows) {
    rows.insert(rows.end(), {
                                KORVANE_EXPORT_ROW(587, SetStepMotorParameters),
                                KORVANE_EXPORT_ROW(588, SetStepMotorLimitDirect),
                                KORVANE_EXPORT_ROW(636, SetStepMotorHomeLimitValidSignalLevel),
                                KORVANE_EXPORT_ROW(593, StartStepMotor_X),
                                KORVANE_EXPORT_ROW(596, StartStepMotor_Y),
                                KORVANE_EXPORT_ROW(599, StartStepMotor_Z),
                                KORVANE_EXPORT_ROW(602, StartStepMotor_R),
                                KORVANE_EXPORT_ROW(594, StopStepMotor_X),
                                KORVANE_EXPORT_ROW(597, StopStepMotor_Y),
                                KORVANE_EXPORT_ROW(600, StopStepMotor_Z),
                                KORVANE_EXPORT_ROW(603, StopStepMotor_R),
                                KORVANE_EXPORT_ROW(592, ReturnHome_X),
                                KORVANE_EXPORT_ROW(595, ReturnHome_Y),
                                KORVANE_EXPORT_ROW(598, ReturnHome_Z),
                                KORVANE_EXPORT_ROW(601, ReturnHome_R),
                                KORVANE_EXPORT_ROW(624, StepMotorZeroCounter),
                                KORVANE_EXPORT_ROW(589, GetStepMotorPosition),
                                KORVANE_EXPORT_ROW(590, GetStepMotorHomeStatus),
                                KORVANE_EXPORT_ROW(591, GetStepMotorLimitStatus),
                                KORVANE_EXPORT_ROW(623, GetStepMotorStatus),
                            });
}

} // namespace korvane::board
