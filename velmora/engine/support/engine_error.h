#pragma once
// The engine's last failure text, shared by the load and atlas workers and the GUI thread.

#include <string>

namespace velmora::engine {

/// Capacity of the error text including its terminating NUL.
inline constexpr std::size_t kEngineErrorCapacity = 1024;

/// Formats the text under the error-text mutex (cut to 1,023 bytes, never inside a UTF-8
/// character); a null format empties it.
void reportEngineError(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// A copy of the current error text.
std::string engineErrorText();

} // namespace velmora::engine
