// Writing a file whole: into a temporary file beside it, then renamed over it, so a failure
// leaves the old file as it was. An existing file is replaced only when the caller may write it,
// and keeps its permission bits and, where they can be given, its owner and group.
#pragma once

#include <string>
#include <string_view>

namespace korvane::correction {

/// True when `content` is the file's complete new content. False, the file untouched, when an
/// existing file cannot be opened for writing or is no regular file (a link: its target). A writable file in
/// a folder where no temporary file can be made, whose owner a replacement could not keep, or that has more
/// than one hard link is written in place once the content is ready.
bool replaceFile(const std::string &path, std::string_view content);

} // namespace korvane::correction
