// Where the log reads the local time; tests replace it.
#pragma once

#include "tarnwick/log.h"

namespace tarn::log {

using LocalTimeSource = TarnSystemTime (*)();

// The local time now (thread-safe).
TarnSystemTime SystemLocalTime();
// Replaces the time source of CLog; null restores the system clock.
void SetLocalTimeSource(LocalTimeSource source);

} // namespace tarn::log
