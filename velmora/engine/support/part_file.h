#pragma once
// Output files that appear under their names only when written whole: each is written beside its
// name ("<name>.part") and renamed once complete, so a full disk or a stop never leaves a cut
// file that looks finished.

#include <string>

namespace velmora::engine {

/// Where a file named `path` is written until it is whole.
class PartFile {
public:
    explicit PartFile(std::string path);

    /// The name to write to: "<path>.part", or `path` itself when something other than a regular
    /// file is there (a device, a pipe, a link), which is written in place as before.
    const std::string &writePath() const { return writePath_; }
    /// The whole file takes its name (a file already there is replaced); false with errno set
    /// when it cannot.
    bool commit();
    /// The cut file is removed, and so is a file of an earlier run under the name.
    void discard();

private:
    std::string path_;
    std::string writePath_;
};

} // namespace velmora::engine
