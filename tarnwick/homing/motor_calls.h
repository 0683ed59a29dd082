// What homing calls outside the library: ten step-motor exports of Korvane64 and the home speed of
// Ostrivel. Bound at load time; tests replace the calls.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick::homing {

struct MotorCalls {
    std::function<void(std::uint8_t *, std::uint8_t *, std::uint8_t *, std::uint8_t *)> homeStatus;
    std::function<void(int axis, int speed)> returnHome;
    std::function<void(int axis)> stop;
    std::function<void(int axis)> zeroCounter;
    std::function<void(int axis, float *speed)> homeSpeed;
    /// The pause between arming the poll and starting the move.
    std::function<void(int milliseconds)> pause;
};

/// The calls in use: bound to Korvane64 and Ostrivel unless a test replaced them.
MotorCalls &motorCalls();
/// The calls bound to the two libraries.
MotorCalls boundCalls();

/// One Korvane64 export homing calls, with the ordinal the export table gives it.
struct KorvaneBinding {
    int ordinal;
    const char *name;
    void (*address)();
};
/// The ten bindings; `address` is what the dynamic loader bound the name to.
const KorvaneBinding *korvaneBindings(int *count);
/// True when every binding is the function Korvane64's own table holds at its ordinal.
bool korvaneOrdinalsMatch();

enum class OrdinalCheck { match, mismatch, outOfMemory };
/// Looks an ordinal up: the export, or null (errno ENOMEM when memory ran out).
using OrdinalLookUp = void (*(*)(int))();
/// How the bindings compare with what `lookUp` gives (Korvane64's own table in the library).
OrdinalCheck checkKorvaneOrdinals(OrdinalLookUp lookUp);
/// What the library prints when the check turns homing off; null when it matched.
const char *ordinalCheckMessage(OrdinalCheck check);

} // namespace tarnwick::homing
