/*
 * Reads a whole file into a byte vector or a string through one template, which opens the file in
 * binary mode and appends 64 KiB chunks until a read comes back short. readFileBytes prints which
 * step failed to standard error. readFileText only reports whether the read succeeded.
 */
#include "engine/file_bytes.h"

#include <cstdio>
#include <memory>

namespace velmora::engine {
namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class ReadResult { Ok, OpenFailed, ReadFailed };

template <typename Buffer> ReadResult readWhole(const std::string &path, Buffer &out) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return ReadResult::OpenFailed;
    // The buffer is cleared only after a successful open, so on OpenFailed the caller's data is
    // left as it was; on ReadFailed it holds what was read before the error.
    out.clear();
    char chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        out.insert(out.end(), chunk, chunk + n);
        // A short read ends the loop whether it came from end of file or from an error, and ferror
        // tells the two apart afterwards; an empty file reads 0 bytes on the first pass and
        // returns Ok.
        if (n < sizeof chunk)
            break;
    }
    return std::ferror(file.get()) ? ReadResult::ReadFailed : ReadResult::Ok;
}

} // namespace

bool readFileBytes(const std::string &path, std::vector<unsigned char> &bytes) {
    switch (readWhole(path, bytes)) {
    case ReadResult::OpenFailed:
        std::fprintf(stderr, "Error opening '%s'\n", path.c_str());
        return false;
    case ReadResult::ReadFailed:
        std::fprintf(stderr, "Error reading '%s'\n", path.c_str());
        return false;
    case ReadResult::Ok:
        break;
    }
    return true;
}

bool readFileText(const std::string &path, std::string &text) {
    return readWhole(path, text) == ReadResult::Ok;
}

} // namespace velmora::engine
