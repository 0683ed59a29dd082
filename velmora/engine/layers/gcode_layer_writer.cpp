// Layer file names, the buffered writer of one file and the completion of a run's files.
#include "engine/layers/gcode_layer_writer.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <climits>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace velmora::engine {

// The number is zero-filled only up to the minimum width: layer 7 with layerDigits 3 gives "007",
// while layer 1234 still gives "1234".
QString layerFilePath(const QString &dir, int layer, const LayerFileVariant &variant) {
    // One arg() call: a chained one would also fill a "%2" that the folder name itself holds.
    const QString number = QStringLiteral("%1").arg(layer, variant.layerDigits, 10, QLatin1Char('0'));
    return QStringLiteral("%1/layer_%2.cnc").arg(dir, number);
}

QString sweepFilePath(const QString &dir) {
    return QStringLiteral("%1/layer_sweep.cnc").arg(dir);
}

// The file is created at part_.writePath(), not at path; it gets its final name only in close().
GCodeLayerWriter::GCodeLayerWriter(const QString &path, std::size_t bufferLimit)
    : path_(path), part_(QFile::encodeName(path).toStdString()), limit_(bufferLimit) {
    fd_ = ::open(part_.writePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A writer that could not open stays usable: appends still fill the buffer, but flush()
    // discards it because failed_ is set.
    if (fd_ < 0) {
        failedAtOpen_ = true;
        fail();
    }
    // The buffer's full space is taken with the first line appended one by one: a writer fed
    // only whole chunks never needs it, and a run opens hundreds of writers.
    buffer_.append(kLayerFileHeader);
}

GCodeLayerWriter::~GCodeLayerWriter() {
    // Not closed: the run was cut short (an exception unwinds it), so the file is not whole.
    if (closed_) return;
    if (fd_ >= 0) ::close(fd_);
    part_.discard();
}

// Reads errno, so it must follow the failing call directly; only the first failure's reason is
// kept.
void GCodeLayerWriter::fail() {
    if (!failed_) error_ = QString::fromLocal8Bit(std::strerror(errno));
    failed_ = true;
}

// Chunks are sent in batches of at most IOV_MAX non-empty entries, and the loop stops at the first
// failure.
void GCodeLayerWriter::writeAll(const std::string_view *chunks, std::size_t count) {
    std::vector<iovec> iov;
    iov.reserve(std::min<std::size_t>(count, IOV_MAX));
    std::size_t next = 0;
    while (!failed_ && next < count) {
        iov.clear();
        for (; next < count && iov.size() < IOV_MAX; ++next) {
            if (!chunks[next].empty())
                iov.push_back({const_cast<char *>(chunks[next].data()), chunks[next].size()});
        }
        // writev may stop early (signals, huge requests): go on from where it stopped.
        std::size_t first = 0;
        while (first < iov.size()) {
            const ssize_t n = ::writev(fd_, iov.data() + first, static_cast<int>(iov.size() - first));
            if (n < 0) {
                // An interrupted call wrote nothing, so the same entries are tried again.
                if (errno == EINTR) continue;
                fail();
                return;
            }
            // Skips fully written entries and trims the partly written one: lengths 10 and 20 with
            // n = 15 leave first = 1, whose entry then starts 5 bytes in and has 15 bytes left.
            auto left = static_cast<std::size_t>(n);
            while (first < iov.size() && left >= iov[first].iov_len)
                left -= iov[first++].iov_len;
            if (first < iov.size()) {
                iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
        }
    }
}

void GCodeLayerWriter::flush() {
    if (!failed_ && !buffer_.empty()) {
        const std::string_view all(buffer_);
        writeAll(&all, 1);
    }
    // The buffer is cleared even after a failure, so a failed writer does not keep growing.
    buffer_.clear();
}

void GCodeLayerWriter::appendMove(int digit, double x, double y, double z) {
    char line[kMaxMoveLine];
    const int n = formatMove(line, digit, x, y, z);
    appendLines(std::string_view(line, static_cast<std::size_t>(n)), 1);
}

void GCodeLayerWriter::appendLines(std::string_view text, std::int64_t lines) {
    // Reserves once, with room for one more move line past the limit, so a line never reallocates
    // before the flush; a closed writer reserves nothing again.
    if (buffer_.capacity() < limit_ + kMaxMoveLine && !closed_) buffer_.reserve(limit_ + kMaxMoveLine);
    // Text that would not fit in the reserved space is written straight to the file.
    if (buffer_.size() + text.size() > buffer_.capacity()) {
        appendChunks(&text, 1, lines);
        return;
    }
    lineCount_ += lines;
    buffer_.append(text);
    if (buffer_.size() > limit_) flush();
}

void GCodeLayerWriter::appendChunks(const std::string_view *chunks, std::size_t count, std::int64_t lines) {
    lineCount_ += lines;
    // The buffer goes first so that the chunks follow it in the file.
    flush();
    writeAll(chunks, count);
}

// A repeated call does nothing and returns the same result.
bool GCodeLayerWriter::close() {
    if (closed_) return !failed_;
    closed_ = true;
    flush();
    if (fd_ >= 0) {
        // EINTR is not a failure here: the descriptor is released either way.
        if (::close(fd_) != 0 && errno != EINTR) fail();
        fd_ = -1;
        if (!failed_ && !part_.commit()) fail();
    }
    if (failed_) part_.discard();
    // Swapping with an empty string frees the buffer's memory, which clear() would keep.
    std::string().swap(buffer_);
    return !failed_;
}

LayerFileSet::LayerFileSet(const QString &dir, int layers, bool sweep, const LayerFileVariant &variant) {
    // A negative layer count gives no writers.
    layers_.reserve(static_cast<std::size_t>(std::max(layers, 0)));
    for (int j = 0; j < layers; ++j)
        layers_.push_back(
            std::make_unique<GCodeLayerWriter>(layerFilePath(dir, j, variant), variant.bufferLimit));
    if (sweep) sweep_ = std::make_unique<GCodeLayerWriter>(sweepFilePath(dir), variant.bufferLimit);
}

const GCodeLayerWriter *LayerFileSet::firstFailure() const {
    for (const auto &w : layers_) {
        if (w->failed()) return w.get();
    }
    return sweep_ && sweep_->failed() ? sweep_.get() : nullptr;
}

// failedPath is the first failure in closing order, which depends on sweepFirst.
LayerFileSet::Completion LayerFileSet::complete(bool sweepFirst) {
    Completion result;
    auto finish = [&result](std::unique_ptr<GCodeLayerWriter> &w) {
        if (!w) return;
        w->close();
        if (w->failed() && result.failedPath.isEmpty()) {
            result.failedPath = w->path();
            result.failedAtOpen = w->failedAtOpen();
            result.failureReason = w->errorString();
        }
        // The exists() check covers files already removed by a failed close.
        if (w->lineCount() == 0 && QFile::exists(w->path()) && QFile::remove(w->path()))
            result.removed << w->path();
        // Each writer is closed by now, so its destructor does not discard the file again.
        w.reset();
    };
    if (sweepFirst) finish(sweep_);
    for (auto &w : layers_)
        finish(w);
    if (!sweepFirst) finish(sweep_);
    layers_.clear();
    return result;
}

} // namespace velmora::engine
