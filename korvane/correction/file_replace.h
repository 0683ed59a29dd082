// Writing a file whole: into a temporary file beside it, then renamed over it, so a failure
// leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

namespace korvane::correction {

/// True when `content` is the file's complete new content.
bool replaceFile(const std::string& path, std::string_view content);

} // namespace korvane::correction
