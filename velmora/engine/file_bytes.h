#pragma once
// Whole-file reading shared by the model readers and the texture decoder.

#include <string>
#include <vector>

namespace velmora::engine {

/// Reads the whole file in binary mode. On failure prints "Error opening '%s'\n" or
/// "Error reading '%s'\n" on standard error and returns false.
bool readFileBytes(const std::string &path, std::vector<unsigned char> &bytes);

/// Reads the whole file without printing anything; false when it cannot be read.
bool readFileText(const std::string &path, std::string &text);

} // namespace velmora::engine
