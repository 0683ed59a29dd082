// The homing library's outside calls: Korvane64 exports bound by name and ordinal, Ostrivel's speed.
#include "homing/motor_calls.h"

#include "korvane64.h"
#include "ostrivel.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tarnwick::homing {

namespace {

using Proc = void (*)();

// Casts any export to one common pointer type, so each binding's address can be compared with the
// lookup's result whatever the export's signature.
template <typename F> Proc proc(F *f) {
    return reinterpret_cast<Proc>(f);
}

// Indexed by axis 0 to 3 in X, Y, Z, R order; the controller only calls these after checking that
// range.
bool (*const kReturnHome[4])(int) = {ReturnHome_X, ReturnHome_Y, ReturnHome_Z, ReturnHome_R};
bool (*const kStop[4])() = {StopStepMotor_X, StopStepMotor_Y, StopStepMotor_Z, StopStepMotor_R};

} // namespace

// Made at first use: the load-time check runs from another file's static initialiser.
const KorvaneBinding *korvaneBindings(int *count) {
    static const KorvaneBinding kBindings[] = {
        {590, "GetStepMotorHomeStatus", proc(&GetStepMotorHomeStatus)},
        {592, "ReturnHome_X", proc(&ReturnHome_X)},
        {594, "StopStepMotor_X", proc(&StopStepMotor_X)},
        {595, "ReturnHome_Y", proc(&ReturnHome_Y)},
        {597, "StopStepMotor_Y", proc(&StopStepMotor_Y)},
        {598, "ReturnHome_Z", proc(&ReturnHome_Z)},
        {600, "StopStepMotor_Z", proc(&StopStepMotor_Z)},
        {601, "ReturnHome_R", proc(&ReturnHome_R)},
        {603, "StopStepMotor_R", proc(&StopStepMotor_R)},
        {624, "StepMotorZeroCounter", proc(&StepMotorZeroCounter)},
    };
    *count = static_cast<int>(std::size(kBindings));
    return kBindings;
}

OrdinalCheck checkKorvaneOrdinals(OrdinalLookUp lookUp) {
    int count = 0;
    const KorvaneBinding *bindings = korvaneBindings(&count);
    for (int i = 0; i < count; ++i) {
        // Cleared before every lookup so that an ENOMEM left by an earlier call is not read as
        // this lookup running out of memory.
        errno = 0;
        const Proc found = lookUp(bindings[i].ordinal);
        // No memory for Korvane64's table says nothing about its ordinals.
        if (!found && errno == ENOMEM) return OrdinalCheck::outOfMemory;
        // A null result without ENOMEM differs from the bound address and counts as a mismatch;
        // the first binding that differs ends the check.
        if (found != bindings[i].address) return OrdinalCheck::mismatch;
    }
    return OrdinalCheck::match;
}

bool korvaneOrdinalsMatch() {
    return checkKorvaneOrdinals(Korvane64_ProcByOrdinal) == OrdinalCheck::match;
}

// A match yields null, which lets boundCalls take its branch that binds the real exports.
const char *ordinalCheckMessage(OrdinalCheck check) {
    switch (check) {
    case OrdinalCheck::match:
        return nullptr;
    case OrdinalCheck::outOfMemory:
        return "Tarnwick: out of memory checking Korvane64's step-motor ordinals; homing is off\n";
    case OrdinalCheck::mismatch:
        break;
    }
    return "Tarnwick: Korvane64's step-motor ordinals do not match; homing is off\n";
}

MotorCalls boundCalls() {
    MotorCalls calls;
    // A Korvane64 whose ordinals moved is not the library these calls were written for.
    if (const char *off = ordinalCheckMessage(checkKorvaneOrdinals(Korvane64_ProcByOrdinal))) {
        // With the message printed, the four Korvane64 calls become no-ops: a poll leaves every
        // flag 0, so no axis is ever found home and nothing moves.
        std::fputs(off, stderr);
        calls.homeStatus = [](std::uint8_t *, std::uint8_t *, std::uint8_t *, std::uint8_t *) {};
        calls.returnHome = [](int, int) {};
        calls.stop = [](int) {};
        calls.zeroCounter = [](int) {};
    } else {
        calls.homeStatus = [](std::uint8_t *x, std::uint8_t *y, std::uint8_t *z, std::uint8_t *r) {
            GetStepMotorHomeStatus(x, y, z, r);
        };
        calls.returnHome = [](int axis, int speed) { kReturnHome[axis](speed); };
        calls.stop = [](int axis) { kStop[axis](); };
        calls.zeroCounter = [](int axis) { StepMotorZeroCounter(axis); };
    }
    // Bound in both branches because the ordinal check covers only Korvane64 and not Ostrivel's
    // speed or the sleep.
    calls.homeSpeed = [](int axis, float *speed) { GetMotorHomeSpeed(axis, speed); };
    calls.pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return calls;
}

MotorCalls &motorCalls() {
    // Built by the first call only; every later caller, and any test that overwrites members,
    // shares this one object.
    static MotorCalls calls = boundCalls();
    return calls;
}

} // namespace tarnwick::homing
