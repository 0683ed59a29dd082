// Regular files only: opening without blocking, reads at an offset, lines, whole files.
#include "engine/support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::engine {
namespace {

// Wraps the path in single quotes for error messages.
std::string quoted(const std::string &path) {
    return "'" + path + "'";
}

// Opens the file with the size limit, sizes the buffer from the size seen at open and reads with
// readAt until the buffer is full or a read returns 0. Growth after the open is not read.
template <typename Buffer>
bool readWhole(const std::string &path, uint64_t limit, Buffer &out, std::string &reason,
               bool *opened = nullptr) {
    RegularFile file;
    const bool open = file.open(path, limit, reason);
    // isOpen covers a descriptor that was obtained even though a later check (stat, file type,
    // size) failed; readFileBytes uses this to choose its message.
    if (opened) *opened = open || file.isOpen();
    if (!open) return false;
    out.clear();
    out.resize(static_cast<std::size_t>(file.size()));
    std::size_t done = 0;
    while (done < out.size()) {
        const long n = file.readAt(done, out.data() + done, out.size() - done);
        if (n < 0) {
            reason = "cannot read " + quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        // Trimming to done below drops the part that is no longer there.
        if (n == 0) break; // shrank since it was opened
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

} // namespace

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::open(const std::string &path, uint64_t limit, std::string &reason) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // On any later failure, the descriptor stays in fd_ and is closed by the destructor.
    if (fd_ < 0) {
        reason = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        reason = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = quoted(path) + " is not a regular file";
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > limit) {
        // The limit is shown in whole MiB, rounded down; kModelFileLimit shows as 2048.
        reason = quoted(path) + " is larger than " + std::to_string(limit >> 20) + " MiB";
        return false;
    }
    return true;
}

long RegularFile::readAt(uint64_t offset, void *buffer, std::size_t n) const {
    // Reads are clamped to the size seen at open.
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
        // Interrupted reads are retried; other errors return -1 with errno set.
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

// Refills the fixed buffer from offset_. failed_ stays set once any read has returned -1.
RegularFileStreamBuf::int_type RegularFileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const long n = file_.readAt(offset_, buffer_, sizeof buffer_);
    if (n <= 0) {
        failed_ = failed_ || n < 0;
        return traits_type::eof();
    }
    offset_ += static_cast<uint64_t>(n);
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
}

// Drops the consumed prefix, then appends up to 64 KiB. A read of 0 bytes marks the end.
bool LineReader::fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + (1 << 16));
    const long n = file_.readAt(offset_, buffer_.data() + old, 1 << 16);
    if (n < 0) {
        buffer_.resize(old);
        error_ = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    offset_ += static_cast<uint64_t>(n);
    atEnd_ = n == 0;
    return true;
}

bool LineReader::next(std::string_view &line) {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', start_);
        const bool whole = newline != std::string::npos;
        // At the end, a final line without a newline is still returned.
        if (whole || (atEnd_ && start_ < buffer_.size())) {
            const std::size_t end = whole ? newline : buffer_.size();
            line = std::string_view(buffer_).substr(start_, end - start_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start_ = whole ? end + 1 : end;
            ++lineNumber_;
            return true;
        }
        if (atEnd_ || !error_.empty()) return false;
        // Reading stops when the unfinished line already holds more than maxLine_ bytes; the
        // reported number is the line being read.
        if (buffer_.size() - start_ > maxLine_) {
            error_ = "line " + std::to_string(lineNumber_ + 1) + " is longer than " +
                     std::to_string(maxLine_) + " bytes";
            return false;
        }
        if (!fill()) return false;
    }
}

bool readRegularFile(const std::string &path, uint64_t limit, std::string &out, std::string &reason) {
    return readWhole(path, limit, out, reason);
}

bool readFileBytes(const std::string &path, std::vector<unsigned char> &bytes) {
    std::string reason;
    bool opened = false;
    // A file that yields a descriptor gets the detailed message, while one that never opened gets
    // the short one.
    if (readWhole(path, kImageFileLimit, bytes, reason, &opened)) return true;
    if (opened)
        std::fprintf(stderr, "Error reading '%s': %s\n", path.c_str(), reason.c_str());
    else
        std::fprintf(stderr, "Error opening '%s'\n", path.c_str());
    return false;
}

bool readFileText(const std::string &path, std::string &text) {
    std::string reason;
    // The reason text is discarded, so the caller only learns whether the read succeeded.
    return readWhole(path, kModelFileLimit, text, reason);
}

} // namespace velmora::engine
