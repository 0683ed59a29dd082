// Writing beside the final name and renaming once whole.
#include "engine/support/part_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace velmora::engine {

PartFile::PartFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    const bool inPlace = ::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    writePath_ = inPlace ? path_ : path_ + ".part";
}

bool PartFile::commit() {
    return writePath_ == path_ || std::rename(writePath_.c_str(), path_.c_str()) == 0;
}

void PartFile::discard() {
    if (writePath_ == path_) return;
    const int saved = errno; // the caller reports the failure that brought it here
    std::remove(writePath_.c_str());
    std::remove(path_.c_str());
    errno = saved;
}

} // namespace velmora::engine
