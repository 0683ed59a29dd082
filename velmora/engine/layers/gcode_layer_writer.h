#pragma once
// Layer files: their names, the buffered writer of one file and the writers of one run.

#include "engine/layers/motion_line.h"
#include "engine/support/part_file.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

/// What differs between the layer files of the image road and the model road.
struct LayerFileVariant {
    std::size_t bufferLimit; ///< buffer reserve; the buffer is written out once it grows past this
    int layerDigits;         ///< layer number in the file name, zero-filled to at least this many digits
};

inline constexpr LayerFileVariant kImageLayerFiles{10485760, 3};
inline constexpr LayerFileVariant kModelLayerFiles{12288000, 2};

inline constexpr std::string_view kLayerFileHeader = "; G-Code\nG90\n";

/// "%1/layer_%2.cnc" with the layer number zero-filled to the variant's width.
QString layerFilePath(const QString &dir, int layer, const LayerFileVariant &variant);
/// "%1/layer_sweep.cnc".
QString sweepFilePath(const QString &dir);

/// Buffered writer of one layer file: header, then one motion line per point. The file takes its
/// name when closed whole (PartFile); one that failed, or is destroyed without close(), is removed.
/// Failures (cannot create, cannot write, cannot close) are kept and reported through failed().
class GCodeLayerWriter {
public:
    GCodeLayerWriter(const QString &path, std::size_t bufferLimit);
    ~GCodeLayerWriter();
    GCodeLayerWriter(const GCodeLayerWriter &) = delete;
    GCodeLayerWriter &operator=(const GCodeLayerWriter &) = delete;

    void appendMove(int digit, double x, double y, double z);
    /// Appends motion lines formatted elsewhere (formatMove); lines is how many there are.
    void appendLines(std::string_view text, std::int64_t lines);
    /// Writes the buffer and then the given texts straight to the file, in order, without a copy.
    void appendChunks(const std::string_view *chunks, std::size_t count, std::int64_t lines);

    /// Writes what is left, closes the file and gives it its name; returns false when anything
    /// failed since opening (the file is then gone).
    bool close();

    const QString &path() const { return path_; }
    std::int64_t lineCount() const { return lineCount_; }
    bool failed() const { return failed_; }
    bool failedAtOpen() const { return failedAtOpen_; }
    /// The system's reason for the first failure ("Permission denied", ...), empty when none.
    const QString &errorString() const { return error_; }

private:
    void flush();
    void fail();
    void writeAll(const std::string_view *chunks, std::size_t count);

    QString path_;
    PartFile part_;
    std::size_t limit_;
    std::string buffer_;
    int fd_ = -1;
    std::int64_t lineCount_ = 0;
    bool closed_ = false;
    bool failed_ = false;
    bool failedAtOpen_ = false;
    QString error_;
};

/// The writers of one run: one per layer, in index order, and the sweep writer when asked.
class LayerFileSet {
public:
    LayerFileSet(const QString &dir, int layers, bool sweep, const LayerFileVariant &variant);

    int layerCount() const { return static_cast<int>(layers_.size()); }
    GCodeLayerWriter &layer(int index) { return *layers_[static_cast<std::size_t>(index)]; }
    GCodeLayerWriter *sweep() { return sweep_.get(); }

    /// The first writer that failed so far (layers in index order, then sweep), or null.
    const GCodeLayerWriter *firstFailure() const;

    struct Completion {
        QStringList removed;       ///< files that got no motion line and were deleted
        QString failedPath;        ///< first file that failed, empty when none
        bool failedAtOpen = false; ///< ... and whether it could not even be created
        QString failureReason;     ///< the system's reason
    };
    /// Closes every writer (sweep first or last) and deletes the files without a motion line.
    /// Files that hold motion lines stay, whatever else failed.
    Completion complete(bool sweepFirst);

private:
    std::vector<std::unique_ptr<GCodeLayerWriter>> layers_;
    std::unique_ptr<GCodeLayerWriter> sweep_;
};

} // namespace velmora::engine
