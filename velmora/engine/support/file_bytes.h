#pragma once
// Reading the files a model consists of: only regular files (never a folder, device or pipe,
// and never blocking on the open), each within a size that fits what it holds.

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

/// Model files: their counts are 32-bit.
inline constexpr uint64_t kModelFileLimit = uint64_t{2} << 30;
/// Material libraries.
inline constexpr uint64_t kMaterialFileLimit = uint64_t{64} << 20;
/// Texture images.
inline constexpr uint64_t kImageFileLimit = uint64_t{1} << 30;

/// A regular file open for reading.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    ~RegularFile();

    /// False with `reason` set when `path` cannot be opened, is not a regular file or holds more
    /// than `limit` bytes.
    bool open(const std::string &path, uint64_t limit, std::string &reason);
    bool isOpen() const { return fd_ >= 0; }
    /// The size when opened; reads never go beyond it.
    uint64_t size() const { return size_; }
    /// Reads up to `n` bytes at `offset`; the count read (0 at the end), -1 on a read error.
    long readAt(uint64_t offset, void *buffer, std::size_t n) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

/// The file as a stream, read through a fixed buffer.
class RegularFileStreamBuf : public std::streambuf {
public:
    explicit RegularFileStreamBuf(const RegularFile &file) : file_(file) {}
    bool failed() const { return failed_; }

protected:
    int_type underflow() override;

private:
    const RegularFile &file_;
    uint64_t offset_ = 0;
    bool failed_ = false;
    char buffer_[1 << 16];
};

/// The lines of a file one at a time (LF or CRLF; the CR is dropped), never more than
/// `maxLine` bytes held.
class LineReader {
public:
    LineReader(const RegularFile &file, std::size_t maxLine) : file_(file), maxLine_(maxLine) {}
    /// The next line; false at the end or on failure (then `error()` says which).
    bool next(std::string_view &line);
    /// Line number of the last line returned, from 1.
    uint64_t lineNumber() const { return lineNumber_; }
    /// Empty at a clean end; else what went wrong.
    const std::string &error() const { return error_; }

private:
    bool fill();
    const RegularFile &file_;
    std::size_t maxLine_;
    uint64_t offset_ = 0;
    uint64_t lineNumber_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;
    bool atEnd_ = false;
    std::string error_;
};

/// Reads a whole regular file of at most `limit` bytes; false with `reason` set otherwise.
bool readRegularFile(const std::string &path, uint64_t limit, std::string &out, std::string &reason);

/// Reads a whole texture image file. On failure prints "Error opening '%s'\n", or
/// "Error reading '%s': <why>\n" on standard error and returns false.
bool readFileBytes(const std::string &path, std::vector<unsigned char> &bytes);

/// Reads a whole model file without printing anything; false when it cannot be read.
bool readFileText(const std::string &path, std::string &text);

} // namespace velmora::engine
