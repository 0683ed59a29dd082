// Reading a whole file that is a regular file: devices, pipes and folders are refused, so a reader
// neither blocks on a FIFO nor reads an endless device until memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::correction {

/// What a file longer than the limit gives: nothing, or its first `limit` bytes.
enum class Beyond { Refuse, Cut };

/// The bytes of the regular file at `path`; nothing when it does not open, is not a regular file,
/// cannot be read, or (Beyond::Refuse) holds more than `limit` bytes.
std::optional<std::string> readRegularFile(const std::string &path, std::uint64_t limit,
                                           Beyond beyond = Beyond::Refuse);

/// True when something that is no regular file (a device, pipe or folder; for a link, its target)
/// exists at `path`. Nothing is opened, so a device sees no open or close.
bool existsAsNonRegular(const std::string &path);

/// Limits of the formats: an INI grid of the largest side (1001) at full precision is about 200 MiB.
constexpr std::uint64_t kTextFileLimit = 256u << 20;
constexpr std::uint64_t kFirmwareFileLimit = 64u << 20;
constexpr std::uint64_t kScannerZFileLimit = 16u << 20;
constexpr std::uint64_t kKeyFileLimit = 4096;

} // namespace korvane::correction
