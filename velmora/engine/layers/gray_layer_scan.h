#pragma once

// The gray-level layer algorithm shared by the image and the model path generators: histogram,
// thresholds, angle groups, scan-line classes, batches of lines filled in parallel and the runs
// that every layer takes from a line. A generator brings its working image, a Source that turns
// a pixel into a ScanPoint (its gray order and its position rule) and its LayerScanSettings.

#include "engine/layers/gcode_layer_writer.h"
#include "engine/layers/scan_point.h"

#include <QImage>

#include <omp.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

using Histogram = std::array<std::uint32_t, 256>;
/// Angle key -> the layers scanned at that angle, keys ascending, layers ascending.
using AngleGroups = std::map<double, std::vector<int>>;

inline constexpr int kBatchLines = 256;

enum class LineClass { Rows, Columns, Diagonal, AntiDiagonal, None };

/// Read-only 8-bit RGB access to a picture; safe to read from many threads.
class RgbPixels {
public:
    explicit RgbPixels(const QImage &image);
    int width() const { return width_; }
    int height() const { return height_; }
    QRgb pixel(int x, int y) const {
        const QRgb p = reinterpret_cast<const QRgb *>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_)[x];
        return premultiplied_ ? qUnpremultiply(p) : p;
    }
    /// Row y as stored: premultiplied when premultiplied() says so.
    const QRgb *row(int y) const {
        return reinterpret_cast<const QRgb *>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_);
    }
    bool premultiplied() const { return premultiplied_; }
    void prefetch(int x, int y) const {
        __builtin_prefetch(bits_ + static_cast<std::ptrdiff_t>(y) * stride_ + static_cast<std::ptrdiff_t>(x) * 4);
    }

private:
    QImage image_; // keeps the pixels alive (a converted copy when the format is not 32-bit RGB)
    const uchar *bits_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool premultiplied_ = false;
};

/// Memory for a large array, on huge pages where the system gives them: taking in a large buffer
/// a small page at a time can cost more than filling it. Not cleared; null when it could not be
/// had. Released with releaseLarge.
void *allocateLarge(std::size_t bytes);
void releaseLarge(void *memory);

/// Faults in the pages of bytes of such memory, 2 MiB pieces shared out by forEach(count, body),
/// before threads write into it side by side: the thread that faults a huge page clears it while
/// every other thread writing into it waits.
template <class ForEach>
void faultInLarge(void *memory, std::size_t bytes, ForEach &&forEach) {
    constexpr std::size_t kPiece = std::size_t(2) << 20;
    constexpr std::size_t kPage = 4096; // where the system gives no huge page
    volatile char *base = static_cast<char *>(memory);
    forEach(static_cast<int>((bytes + kPiece - 1) / kPiece), [base, bytes](int piece) {
        const std::size_t first = static_cast<std::size_t>(piece) * kPiece;
        for (std::size_t at = first; at < std::min(bytes, first + kPiece); at += kPage)
            base[at] = 0;
    });
}

/// A large array of T (trivial) in such memory.
template <class T>
class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count) : data_(static_cast<T *>(allocateLarge(count * sizeof(T)))) {}
    ~LargeArray() { releaseLarge(data_); }
    LargeArray(LargeArray &&other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    LargeArray &operator=(LargeArray &&other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    T *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T *data_ = nullptr;
};

/// Histogram bin of a gray value in 0..1: gray x 255 cut toward zero, held to 0..255.
inline int histogramBin(double gray) {
    const double v = gray * 255.0;
    if (!(v >= 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<int>(v);
}

/// Counts every pixel into its bin; gray(QRgb) gives the generator's gray value (invert included).
template <class GrayFn>
Histogram buildHistogram(const RgbPixels &pixels, GrayFn gray);

int usedLevels(const Histogram &histogram);

/// Threshold table t[0..layers-1]: 255 first, never increasing.
std::vector<int> layerThresholds(const Histogram &histogram, int layers);

/// key = fmod(j * angleAdd + angleStart, 360) for every layer j.
AngleGroups angleGroups(int layers, double angleStart, double angleAdd);

/// Class of an angle key (a negative key counts 360 more), with 0.1 degree of tolerance.
LineClass lineClassForAngle(double key);

/// Number of lines of a class; 0 for LineClass::None.
int classLineCount(LineClass lineClass, int width, int height);

/// Pixels of line m of a class in forward order: first pixel, step and length.
struct LineGeometry {
    int x0 = 0;
    int y0 = 0;
    int dx = 0;
    int dy = 0;
    int length = 0;
};
LineGeometry lineGeometry(LineClass lineClass, int width, int height, int line);

/// Fill mode 0 alternates the direction from one batch of lines to the next.
inline bool batchForward(int batch, bool bidirectional) { return !bidirectional || batch % 2 == 0; }

enum class AfterCancel {
    PassRemainingGroups, ///< the remaining groups run without work and still report progress
    StopGroups           ///< no further group starts
};

struct LayerScanSettings {
    bool dotMode = false;            ///< every point a rapid move; otherwise simplified segments
    bool bidirectional = true;       ///< fill mode 0
    bool sweep = false;              ///< sweep pass in the first group (needs a sweep writer)
    double tolerance = 5e-7;         ///< line mode: farthest a dropped middle point may lie off the chord
    bool walkNoneClassLines = true;  ///< an angle without a class walks W + H empty lines
    AfterCancel afterCancel = AfterCancel::PassRemainingGroups;
    bool progressInGroups = false;   ///< also report progress while a group is written, every 1 %
};

/// Appends the runs of one line to out and returns the motion lines written. inRun(index) tells
/// whether a point belongs; dot mode writes every point, line mode the simplified segments.
template <class Point, class InRun>
std::int64_t formatRuns(const Point *points, std::size_t count, InRun inRun, bool dotMode, double tolerance,
                        std::string &out);

/// Line mode of the run points[first..last]: its first point, every middle point where the path
/// bends by more than the tolerance, its last point. straight: the caller knows that no middle
/// point bends (straightLine), so only the ends are written. Returns the motion lines written.
template <class Point>
std::int64_t formatSegments(const Point *points, std::size_t first, std::size_t last, double tolerance,
                            bool straight, std::string &out);

/// True when line mode is known to drop every middle point of every stretch of these points:
/// all on one row or one column, or so close to one straight line that no rounding could lift a
/// point above the tolerance. False says nothing.
template <class Point>
bool straightLine(const Point *points, std::size_t count, double tolerance);

/// The smallest whole number at or above gray255, held to 0..256 (256 also for a gray that is not
/// a number): a point lies in a layer of threshold t (a whole number in 0..255) exactly when its
/// gray step is at most t.
inline int grayStep(double gray255) {
    if (!(gray255 <= 255.0))
        return 256;
    return gray255 <= 0 ? 0 : static_cast<int>(std::ceil(gray255));
}

/// Gray-to-layer table of one angle group: how many of the group's layers, taken in list order,
/// a point of a given gray step belongs to. A point with level n lies in the first n layers.
class GroupLevels {
public:
    GroupLevels(const std::vector<int> &layers, const std::vector<int> &thresholds);
    std::uint32_t atStep(std::uint32_t step) const { return table_[step]; }
    std::uint32_t operator()(double gray255) const {
        return table_[static_cast<std::size_t>(grayStep(gray255))];
    }
    /// The steps 0..255 of one level form one stretch, first..first + width (the table never
    /// rises): such a step s has that level exactly when std::uint8_t(s - first) <= width.
    /// first is above 255 for a level none of them has.
    struct Steps {
        std::uint16_t first = 0xffff;
        std::uint16_t width = 0;
    };
    Steps stepsOf(std::uint32_t level) const { return steps_[level]; }

private:
    std::array<std::uint32_t, 257> table_{};
    std::array<Steps, 257> steps_{}; // by level: at most 255 layers in a group
};

/// Text that grows at its end and is written into in place; clear() keeps the memory.
class TextBuffer {
public:
    /// Room for at least n more bytes at data() + size().
    char *reserve(std::size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void append(const char *text, std::size_t n) {
        std::memcpy(reserve(n), text, n);
        size_ += n;
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const char *data() const { return data_.get(); }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    void grow(std::size_t n) {
        const std::size_t capacity = std::max({capacity_ * 2, size_ + n, std::size_t(4096)});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

namespace detail {

/// The motion lines of a plane source, whose X depends on the pixel column alone, Y on the row
/// alone and Z on neither: the text of every column's X and every row's Y is formatted once.
class PlaneText {
public:
    template <class Source>
    void build(const Source &source) {
        x_.resize(static_cast<std::size_t>(source.width()));
        y_.resize(static_cast<std::size_t>(source.height()));
        xValue_.resize(x_.size());
        yValue_.resize(y_.size());
        for (int x = 0; x < source.width(); ++x) {
            xValue_[static_cast<std::size_t>(x)] = static_cast<double>(source.position(x, 0).X);
            x_[static_cast<std::size_t>(x)].set(xValue_[static_cast<std::size_t>(x)]);
        }
        for (int y = 0; y < source.height(); ++y) {
            yValue_[static_cast<std::size_t>(y)] = static_cast<double>(source.position(0, y).Y);
            y_[static_cast<std::size_t>(y)].set(yValue_[static_cast<std::size_t>(y)]);
        }
        Number z;
        z.set(source.position(0, 0).z());
        tail_[0] = ' ';
        tail_[1] = 'Z';
        std::memcpy(tail_ + 2, z.text, kMaxFixed6);
        tail_[2 + z.length] = '\n';
        tailLength_ = 3 + z.length;
    }

    /// Writes the motion line of pixel (x, y) into dest (room for kMaxMoveLine); returns its length.
    std::size_t format(char *dest, int digit, int x, int y) const {
        const Number &nx = x_[static_cast<std::size_t>(x)];
        const Number &ny = y_[static_cast<std::size_t>(y)];
        char *q = dest;
        std::memcpy(q, "G00 X", 5);
        q[2] = static_cast<char>('0' + digit);
        std::memcpy(q + 5, nx.text, sizeof nx.text);
        q += 5 + nx.length;
        std::memcpy(q, " Y", 2);
        std::memcpy(q + 2, ny.text, sizeof ny.text);
        q += 2 + ny.length;
        std::memcpy(q, tail_, sizeof tail_);
        return static_cast<std::size_t>(q + tailLength_ - dest);
    }

    /// X of column x and Y of row y, as the source gives them.
    const double *xs() const { return xValue_.data(); }
    const double *ys() const { return yValue_.data(); }

private:
    struct Number {
        char text[24] = {};
        std::size_t length = 0;
        void set(double value) { length = static_cast<std::size_t>(formatFixed6(text, value)); }
    };
    static_assert(sizeof(Number::text) >= kMaxFixed6 + 2);
    static_assert(5 + 2 * (kMaxFixed6 + 2) + 32 <= kMaxMoveLine);

    std::vector<Number> x_;
    std::vector<Number> y_;
    std::vector<double> xValue_;
    std::vector<double> yValue_;
    char tail_[32] = {}; // " Z<z>\n"
    std::size_t tailLength_ = 0;
};

/// nextChange for formatLine that asks levelAt point by point.
template <class LevelAt>
auto scanForChange(std::size_t n, LevelAt levelAt) {
    return [n, levelAt](std::size_t k, std::uint32_t level) {
        while (k < n && levelAt(k) == level)
            ++k;
        return k;
    };
}

#ifdef __SSE2__
/// Tests sixteen steps at once against a level's stretch: s - first, less width with saturation,
/// is zero inside the stretch.
struct StretchTest16 {
    __m128i first;
    __m128i width;
    StretchTest16(std::uint8_t first8, std::uint8_t width8)
        : first(_mm_set1_epi8(static_cast<char>(first8))), width(_mm_set1_epi8(static_cast<char>(width8))) {}
    /// Bit j set where steps[j] lies outside the stretch.
    unsigned outside(const std::uint8_t *steps) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(steps));
        const __m128i over = _mm_subs_epu8(_mm_sub_epi8(v, first), width);
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()))) & 0xffffu;
    }
};
#endif

/// The first index in from..n-1 whose step lies outside the level's stretch, or n.
inline std::size_t firstOutside(const std::uint8_t *steps, std::size_t from, std::size_t n,
                                GroupLevels::Steps level) {
    if (level.first > 255) // no step of the line has this level
        return from;
    const auto first8 = static_cast<std::uint8_t>(level.first), width8 = static_cast<std::uint8_t>(level.width);
    std::size_t i = from;
#ifdef __SSE2__
    const StretchTest16 test(first8, width8);
    for (; i + 16 <= n; i += 16) {
        if (const unsigned outside = test.outside(steps + i))
            return i + static_cast<std::size_t>(__builtin_ctz(outside));
    }
#endif
    for (; i < n; ++i) {
        if (static_cast<std::uint8_t>(steps[i] - first8) > width8)
            return i;
    }
    return n;
}

/// The last index in 0..from whose step lies outside the level's stretch, or -1.
inline std::ptrdiff_t lastOutside(const std::uint8_t *steps, std::ptrdiff_t from, GroupLevels::Steps level) {
    if (level.first > 255)
        return from;
    const auto first8 = static_cast<std::uint8_t>(level.first), width8 = static_cast<std::uint8_t>(level.width);
    std::ptrdiff_t i = from;
#ifdef __SSE2__
    const StretchTest16 test(first8, width8);
    for (; i >= 15; i -= 16) {
        if (const unsigned outside = test.outside(steps + i - 15))
            return i - 15 + (31 - __builtin_clz(outside));
    }
#endif
    for (; i >= 0; --i) {
        if (static_cast<std::uint8_t>(steps[i] - first8) > width8)
            return i;
    }
    return -1;
}

} // namespace detail

/// One run of the layer algorithm over a Source:
///   using Point = ScanPoint<Position>;  int width() const;  int height() const;
///   Point sample(int x, int y) const;   // called from many threads at once
///   void prefetch(int x, int y) const;  // optional: a pixel that sample() will soon read
/// A Source whose every pixel is a point and whose gray values are known ahead may instead give,
/// for the scan to use in place of sample():
///   const std::uint8_t *graySteps() const;  // grayStep() of each pixel's gray255, row by row
///                                           // (never 256: such a source's gray is at most 255)
///   Position position(int x, int y) const;  // the pixel's position, cheap to compute; X
///                                           // depends on x alone, Y on y alone, each monotonic
/// Then a line's positions are worked out only where a run needs them, and the steps of the
/// neighbouring lines a thread takes are read row by row, where they lie side by side.
/// Each line is read once per angle group: its levels give the runs of all the group's layers in
/// one pass, so the work grows with the points plus the runs written, not with points x layers.
/// Lines are scanned and formatted in parallel, in a ring of slots; the complete lines are written
/// in order, in stretches, each file of a stretch by one thread, so the bytes do not depend on the
/// number of threads.
template <class Source>
class GrayLayerScan {
public:
    using Point = typename Source::Point;

    GrayLayerScan(const Source &source, const LayerScanSettings &settings, const std::atomic<bool> &cancel);

    /// Processes the groups in key order and calls progress(percent) after each one (and, with
    /// progressInGroups, whenever the written lines of a group have moved the whole by 1 %).
    /// thresholds come from layerThresholds (whole numbers in 0..255, never increasing from one
    /// layer to the next).
    template <class Progress>
    void run(const AngleGroups &groups, const std::vector<int> &thresholds, LayerFileSet &files,
             Progress &&progress);

    /// One angle group; the sweep file takes the group's lines when sweepNow.
    void processAngleGroup(double key, const std::vector<int> &layers, const std::vector<int> &thresholds,
                           LayerFileSet &files, bool sweepNow);

    /// Motion lines written to layer files (the sweep file does not count).
    std::uint64_t points() const { return points_.load(); }

    /// Runs lead() on the calling thread with the team of threads up, so that the loops it shares
    /// out (parallelFor) and the groups it runs find the helpers waiting. Waiting helpers sleep:
    /// on a busy machine OpenMP's spinning at the end of each loop starved the threads still in it.
    template <class Lead>
    void withTeam(Lead &&lead) { inTeam(lead); }
    /// body(i) for every i in 0..count-1, shared among the team; returns when all are done.
    /// Outside withTeam and run, the calling thread does them all.
    template <class Body>
    void parallelFor(int count, Body &&body);

private:
    using Position = decltype(Point::pos);
    static constexpr bool kPlane = requires(const Source &s) {
        { s.graySteps() } -> std::convertible_to<const std::uint8_t *>;
        { s.position(0, 0) } -> std::convertible_to<Position>;
    };

    struct Target {
        GCodeLayerWriter *writer;
        bool sweep; // every valid point, line mode, not counted
    };
    /// The formatted text of one line for every target; `line` tells which line it holds once
    /// that line is complete.
    struct Slot {
        std::vector<TextBuffer> text;
        std::vector<std::int64_t> lines;
        std::atomic<int> line{-1};
    };
    /// Scratch of one thread: the positions of its current line's points, whether they have one,
    /// their levels (these three only for sources without a plane), where the open run of each
    /// layer began, the dot-mode text of the line's points, and the texts of a file's stretch.
    struct LineWork {
        std::vector<Position> points;
        std::unique_ptr<bool[]> valid; // bool, not a byte type: stores to it cannot alias the source
        std::vector<std::uint32_t> level;
        std::vector<std::size_t> runStart;
        std::vector<std::size_t> textStart;
        TextBuffer dots;
        std::vector<std::string_view> chunks;
        std::vector<std::uint32_t> gathered; // plane sources: levels of the taken lines
        std::size_t gatheredLength = 0;      // room per line in gathered
    };
    /// What the workers need to know of the group being scanned.
    struct GroupScan {
        LineClass lineClass;
        int lines;
        const GroupLevels *levels;
    };

    static constexpr int kChunk = 8;           // most neighbouring lines a thread takes at a time
    static constexpr int kStopped = 1 << 30;   // next_ after a stop: no line left to take

    /// Lines are taken in chunks by every thread. The calling thread hands out the complete lines
    /// in order, in stretches of up to half the ring, one file of a stretch per claim, and stops
    /// the taking on cancel or when a file has failed.
    void scanLines(const GroupScan &group, LayerFileSet &files);
    /// Runs lead() on the calling thread while the other threads of one team help with every
    /// group it opens. One team serves all groups: between groups the helpers sleep, where
    /// OpenMP's barrier at the end of a parallel region would spin and starve the threads that
    /// still work when the machine is busy.
    template <class Lead>
    void inTeam(Lead &&lead);
    /// A helper of the team: writes files and takes lines of the open group until the run is over.
    void helpGroups(LineWork &work);
    /// The calling thread's part of one group; returns when every line is written.
    void leadGroup(LayerFileSet &files, LineWork &work);
    /// Takes the next chunk of lines when all its slots are free (the lines they held are written)
    /// and fills them.
    bool takeChunk(int written, LineWork &work);
    /// Writes one file of the stretch being written, when one is left to claim.
    bool claimWrite(LineWork &work);
    void wake() {
        epoch_.fetch_add(1, std::memory_order_release);
        epoch_.notify_all();
    }
    Slot &slotOf(int line) { return slots_[static_cast<std::size_t>(line % ring_)]; }
    /// Samples line m of the group and formats its runs into the slot.
    void fillLine(const GroupScan &group, int line, LineWork &work, Slot &slot);
    /// Formats the runs of every target of one line into text[0..targets). levelAt(k), validAt(k)
    /// and positionAt(k) describe the line's points, putAt(text, digit, k) writes the motion line
    /// of point k; straight() tells whether line mode may skip the middle points of the line.
    /// nextChange(k, level) is the first point at or after k whose level is not `level`, or count.
    template <class LevelAt, class NextChange, class ValidAt, class PositionAt, class PutAt, class Straight>
    void formatLine(std::size_t count, LevelAt levelAt, NextChange nextChange, ValidAt validAt,
                    PositionAt positionAt, PutAt putAt, Straight straight, LineWork &work, TextBuffer *text,
                    std::int64_t *lines) const;
    /// Appends the lines first..end-1 (complete, in their slots) of one target to its file.
    void writeTarget(std::size_t target, int first, int end, LineWork &work);
    /// Plane sources, lines other than rows: the levels of the lines first..end-1, each in
    /// forward order, into work.gathered, kChunk apart. Walking the rows they cross, the lines'
    /// pixels of a row lie side by side, so each row is read once for all of them.
    void gatherLevels(const GroupScan &group, int first, int end, LineWork &work) const;

    const Source &source_;
    LayerScanSettings settings_;
    const std::atomic<bool> &cancel_;
    std::atomic<std::uint64_t> points_{0};
    std::vector<Target> targets_;
    std::uint32_t layerTargets_ = 0;
    std::vector<LineWork> work_; // one per thread
    std::unique_ptr<Slot[]> slots_;
    int slotCount_ = 0;
    int ring_ = 0;                // slots in use for the current group
    int chunk_ = kChunk;          // lines a thread takes at a time in the current group
    std::atomic<int> next_{0};    // first line no thread has taken yet
    std::atomic<int> written_{0}; // lines written so far
    // Lead thread only: told (lines written, lines of the group) after each stretch, and the number
    // of groups of the run whose stretches are held to 1 % of it (0: no limit).
    std::function<void(int, int)> groupProgress_;
    int stretchCap_ = 0;
    // The stretch being written: lines jobFirst_..jobEnd_-1; jobNext_ is the next target to
    // claim, jobsDone_ counts the targets written (jobGoal_ once the stretch is complete).
    std::atomic<int> jobFirst_{0};
    std::atomic<int> jobEnd_{0};
    std::atomic<int> jobNext_{kStopped};
    std::atomic<int> jobsDone_{0};
    std::atomic<int> jobGoal_{0};
    GroupScan group_{};                  // the group being scanned
    bool teamUp_ = false;                // the calling thread leads a team (inside inTeam)
    // The loop parallelFor shares out: loopCall_(loopBody_, i) for i below loopCount_; loopNext_
    // is the next index to take, loopLeft_ counts the indices not done yet.
    void (*loopCall_)(void *, int) = nullptr;
    void *loopBody_ = nullptr;
    int loopCount_ = 0;
    std::atomic<int> loopNext_{0};
    std::atomic<int> loopLeft_{0};
    std::atomic<bool> loopOpen_{false}; // helpers may take indices of the loop
    /// Takes and does indices of the open loop until none is left; false when it took none.
    bool takeLoop() {
        bool took = false;
        for (int i = loopNext_.fetch_add(1); i < loopCount_; i = loopNext_.fetch_add(1)) {
            loopCall_(loopBody_, i);
            took = true;
            if (loopLeft_.fetch_sub(1) == 1)
                loopLeft_.notify_all();
        }
        return took;
    }
    std::atomic<bool> groupOpen_{false}; // helpers may work on group_
    std::atomic<int> busy_{0};           // helpers inside group_'s work
    std::atomic<bool> teamOver_{false};
    std::atomic<std::uint32_t> epoch_{0}; // raised on every new stretch, written stretch, opened group and team end
    // Whether line mode may skip the middle points of a line, by class and line: -1 not known
    // yet. A line holds the same points in every group of its class, so it is worked out once.
    std::array<std::vector<std::int8_t>, 4> straight_;
    detail::PlaneText planeText_; // plane sources: the text of every column's X and row's Y
    bool planeTextBuilt_ = false;
    /// Plane sources: the gray steps of every line of a class other than rows (those are the
    /// source's own), line after line, each in forward order, so that a line is read from
    /// memory where its steps lie side by side. Made once per class; without it (no memory)
    /// gatherLevels serves.
    struct LineSteps {
        LargeArray<std::uint8_t> steps;
        std::vector<std::size_t> offset; // first step of every line
    };
    std::array<LineSteps, 4> lineSteps_;
    void buildLineSteps(LineClass lineClass);
    /// The steps of line m in forward order, or null when the class has none made.
    const std::uint8_t *lineStepsOf(LineClass lineClass, int line) const {
        if constexpr (kPlane) {
            if (lineClass == LineClass::Rows)
                return source_.graySteps() + static_cast<std::ptrdiff_t>(line) * source_.width();
            if (lineClass == LineClass::None)
                return nullptr;
            const LineSteps &l = lineSteps_[static_cast<std::size_t>(lineClass)];
            return l.steps ? l.steps.get() + l.offset[static_cast<std::size_t>(line)] : nullptr;
        }
        return nullptr;
    }
};

// ---- templates ----

template <class GrayFn>
Histogram buildHistogram(const RgbPixels &pixels, GrayFn gray) {
    Histogram total{};
    const int w = pixels.width();
    const int h = pixels.height();
#pragma omp parallel
    {
        Histogram local{};
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                ++local[static_cast<std::size_t>(histogramBin(gray(pixels.pixel(x, y))))];
        }
#pragma omp critical(velmora_histogram)
        for (std::size_t k = 0; k < total.size(); ++k)
            total[k] += local[k];
    }
    return total;
}

namespace detail {

template <class P>
const P &positionOf(const ScanPoint<P> &p) { return p.pos; }
inline const PlanePosition &positionOf(const PlanePosition &p) { return p; }
inline const SurfacePosition &positionOf(const SurfacePosition &p) { return p; }

template <class Position>
void putMove(TextBuffer &out, int digit, const Position &p) {
    char *dest = out.reserve(kMaxMoveLine);
    out.commit(static_cast<std::size_t>(
        formatMove(dest, digit, static_cast<double>(p.X), static_cast<double>(p.Y), p.z())));
}

template <class Position>
void putMove(std::string &out, int digit, const Position &p) {
    char line[kMaxMoveLine];
    out.append(line, static_cast<std::size_t>(
                         formatMove(line, digit, static_cast<double>(p.X), static_cast<double>(p.Y), p.z())));
}

/// formatSegments over positionAt(k), the position of point k; putAt(out, digit, k) writes the
/// motion line of point k.
template <class PositionAt, class PutAt, class Out>
std::int64_t segments(PositionAt positionAt, PutAt putAt, std::size_t first, std::size_t last, double tolerance,
                      bool straight, Out &out) {
    putAt(out, 0, first);
    std::int64_t written = 1;
    if (!straight) {
        auto a = positionAt(first);
        // Keep a middle point only where the path bends by more than the tolerance.
        for (std::size_t k = first + 1; k + 1 <= last; ++k) {
            const auto b = positionAt(k);
            const auto c = positionAt(k + 1);
            const double ax = a.X, ay = a.Y;
            const double bx = b.X, by = b.Y;
            const double cx = c.X, cy = c.Y;
            const double cross = std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
            const double len2 = (cx - ax) * (cx - ax) + (cy - ay) * (cy - ay);
            // Points clearly on the chord are dropped without the square root and the division;
            // the margin is far wider than their rounding, so the outcome is the same.
            if (cross * cross < tolerance * tolerance * len2 * (1 - 1e-6))
                continue;
            const double len = std::sqrt(len2);
            if (len >= 1e-10 && cross / len > tolerance) {
                putAt(out, 1, k);
                ++written;
                a = b;
            }
        }
    }
    putAt(out, 1, last);
    return written + 1;
}

/// The measures of straightPath for points off a row or a column. When the points advance
/// along e (first to last point) and stay within `across` of the line, the cross product of any
/// three of them, a < b < c, is at most 4 x across x |c - a| / |e|, and the test divides it by
/// about |c - a|; its own rounding adds a few eps x reach. eta bounds the rounding of the
/// measures, with room to spare.
struct StraightMeasures {
    double x0 = 0, y0 = 0, ex = 0, ey = 0, r = 0;
    double acrossLimit = 0; // beyond it the bound fails anyway
    double reach = 0;       // largest |dx| + |dy| from the first point
    double across = 0;      // largest distance across e, times |e|
    double advance = std::numeric_limits<double>::infinity(); // smallest step along e, times |e|
    double previous = 0;
    double total = 0; // not finite when a coordinate is not (or the sum overflows)

    static bool finite(double v) { return v - v == 0; }
    /// False when the line cannot be called straight whatever its middle points.
    bool start(double firstX, double firstY, double lastX, double lastY, double tolerance) {
        x0 = firstX;
        y0 = firstY;
        ex = lastX - x0;
        ey = lastY - y0;
        r = std::sqrt(ex * ex + ey * ey);
        if (!(r > 0) || !finite(r))
            return false;
        acrossLimit = tolerance * r * 0.999 / 16;
        return true;
    }
    /// Measures the next point; false when it lies too far across.
    bool add(double x, double y) {
        const double vx = x - x0, vy = y - y0;
        const double l1 = std::fabs(vx) + std::fabs(vy);
        total += l1;
        reach = l1 > reach ? l1 : reach;
        const double along = vx * ex + vy * ey;
        const double step = along - previous;
        advance = step < advance ? step : advance;
        previous = along;
        const double off = std::fabs(vy * ex - vx * ey);
        if (off > acrossLimit)
            return false;
        across = off > across ? off : across;
        return true;
    }
    /// Takes in the measures of one lane of a loop that measured the points several at a time;
    /// false when its sum is not finite.
    bool addLane(double laneReach, double laneAcross, double laneAdvance, double laneTotal) {
        reach = laneReach > reach ? laneReach : reach;
        across = laneAcross > across ? laneAcross : across;
        advance = laneAdvance < advance ? laneAdvance : advance;
        total += laneTotal;
        // Each lane's sum is finite when the whole one would be, and not when a coordinate is not.
        return finite(laneTotal);
    }
    bool straight(double tolerance) const {
        constexpr double eps = std::numeric_limits<double>::epsilon();
        const double eta = 8 * eps * reach * std::max(std::fabs(ex), std::fabs(ey));
        if (!finite(total) || !(advance >= 4 * eta))
            return false;
        const double bound = 4 * (across + eta) / (r * 0.999) + 64 * eps * reach;
        return bound <= 0.25 * tolerance;
    }
};

/// straightLine over positionAt(k), the position of point k.
template <class PositionAt>
bool straightPath(std::size_t count, PositionAt positionAt, double tolerance) {
    if (!(tolerance >= 0))
        return false;
    if (count < 3)
        return true;
    auto xOf = [&positionAt](std::size_t k) { return static_cast<double>(positionAt(k).X); };
    auto yOf = [&positionAt](std::size_t k) { return static_cast<double>(positionAt(k).Y); };
    auto finite = [](double v) { return v - v == 0; };
    const double x0 = xOf(0), y0 = yOf(0);

    // On one row or one column the cross product of any three finite points is exactly 0.
    if (yOf(1) == y0 && finite(y0)) {
        bool same = true;
        for (std::size_t k = 0; k < count; ++k)
            same &= (yOf(k) == y0) & finite(xOf(k));
        if (same)
            return true;
    } else if (xOf(1) == x0 && finite(x0)) {
        bool same = true;
        for (std::size_t k = 0; k < count; ++k)
            same &= (xOf(k) == x0) & finite(yOf(k));
        if (same)
            return true;
    }

    // Otherwise every point is measured from the first one along e (first to last point) and
    // across it.
    StraightMeasures m;
    if (!m.start(xOf(0), yOf(0), xOf(count - 1), yOf(count - 1), tolerance))
        return false;
    for (std::size_t k = 1; k < count; ++k) {
        if (!m.add(xOf(k), yOf(k)))
            return false;
    }
    return m.straight(tolerance);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_STRAIGHT_AVX2 1
/// The points k, k + 1, ... of a diagonal (xs[k], ys[k x YStride]) measured four at a time,
/// the same numbers as StraightMeasures::add lane by lane, into m; k ends where fewer than four
/// are left. False when a point lies too far across. For processors with AVX2 only.
template <int YStride>
__attribute__((target("avx2"))) bool straightQuads(const double *xs, const double *ys, std::size_t count,
                                                   StraightMeasures &m, std::size_t &k) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d x0 = _mm256_set1_pd(m.x0), y0 = _mm256_set1_pd(m.y0);
    const __m256d ex = _mm256_set1_pd(m.ex), ey = _mm256_set1_pd(m.ey);
    const __m256d acrossLimit = _mm256_set1_pd(m.acrossLimit);
    __m256d reach = _mm256_setzero_pd(), across = _mm256_setzero_pd(), total = _mm256_setzero_pd();
    __m256d advance = _mm256_set1_pd(m.advance);
    __m256d previous = _mm256_set1_pd(m.previous); // lane 3: along of the point before the four
    for (; k + 3 < count; k += 4) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(k);
        __m256d y;
        if constexpr (YStride == 1) {
            y = _mm256_loadu_pd(ys + i);
        } else {
            y = _mm256_permute4x64_pd(_mm256_loadu_pd(ys - i - 3), 0x1b); // reversed
        }
        const __m256d vx = _mm256_sub_pd(_mm256_loadu_pd(xs + i), x0);
        const __m256d vy = _mm256_sub_pd(y, y0);
        const __m256d l1 = _mm256_add_pd(_mm256_andnot_pd(sign, vx), _mm256_andnot_pd(sign, vy));
        total = _mm256_add_pd(total, l1);
        reach = _mm256_max_pd(l1, reach);
        const __m256d along = _mm256_add_pd(_mm256_mul_pd(vx, ex), _mm256_mul_pd(vy, ey));
        // along of the point before each: lane 3 of previous, then lanes 0..2 of along.
        const __m256d before = _mm256_blend_pd(_mm256_permute4x64_pd(along, 0x90),
                                               _mm256_permute4x64_pd(previous, 0xff), 0x1);
        advance = _mm256_min_pd(_mm256_sub_pd(along, before), advance);
        previous = along;
        const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_mul_pd(vy, ex), _mm256_mul_pd(vx, ey)));
        if (_mm256_movemask_pd(_mm256_cmp_pd(off, acrossLimit, _CMP_GT_OQ)) != 0)
            return false;
        across = _mm256_max_pd(off, across);
    }
    alignas(32) double r[4], a[4], d[4], t[4], p[4];
    _mm256_store_pd(r, reach);
    _mm256_store_pd(a, across);
    _mm256_store_pd(d, advance);
    _mm256_store_pd(t, total);
    _mm256_store_pd(p, previous);
    for (int lane = 0; lane < 4; ++lane) {
        if (!m.addLane(r[lane], a[lane], d[lane], t[lane]))
            return false;
    }
    m.previous = p[3];
    return true;
}
#endif

/// straightPath of the points (xs[k x sx], ys[k x sy]), k = 0..count-1: two points at a time
/// (four on a diagonal where the processor has AVX2).
inline bool straightPlanePath(const double *xs, std::ptrdiff_t sx, const double *ys, std::ptrdiff_t sy,
                              std::size_t count, double tolerance) {
    auto at = [xs, sx, ys, sy](std::size_t k) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(k);
        return PlanePosition{xs[i * sx], ys[i * sy]};
    };
#ifdef __SSE2__
    if (!(tolerance >= 0) || count < 3 || xs[sx] == xs[0] || ys[sy] == ys[0])
        return straightPath(count, at, tolerance);
    StraightMeasures m;
    if (!m.start(xs[0], ys[0], at(count - 1).X, at(count - 1).Y, tolerance))
        return false;
    // The same numbers as StraightMeasures::add, lane by lane; only the sum that catches
    // coordinates that are not finite is added in another order.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d x0 = _mm_set1_pd(m.x0), y0 = _mm_set1_pd(m.y0);
    const __m128d ex = _mm_set1_pd(m.ex), ey = _mm_set1_pd(m.ey);
    const __m128d acrossLimit = _mm_set1_pd(m.acrossLimit);
    __m128d reach = _mm_setzero_pd(), across = _mm_setzero_pd(), total = _mm_setzero_pd();
    __m128d advance = _mm_set1_pd(m.advance);
    std::size_t k = 1;
#ifdef VELMORA_STRAIGHT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && sx == 1 && (sy == 1 || sy == -1)) {
        if (!(sy == 1 ? straightQuads<1>(xs, ys, count, m, k) : straightQuads<-1>(xs, ys, count, m, k)))
            return false;
    }
#endif
    __m128d previous = _mm_set_pd(m.previous, 0); // lane 1: along of the point before the pair
    // The coordinates of points k and k + 1 (lanes 0 and 1); Stride 0 stands for any stride,
    // 1 and -1 (those of a diagonal) load them straight from memory.
    auto pairOf = []<int Stride>(std::integral_constant<int, Stride>, const double *values, std::ptrdiff_t stride,
                                 std::size_t first) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(first);
        if constexpr (Stride == 1) {
            return _mm_loadu_pd(values + i);
        } else if constexpr (Stride == -1) {
            const __m128d v = _mm_loadu_pd(values - i - 1);
            return _mm_shuffle_pd(v, v, 1);
        } else {
            return _mm_set_pd(values[(i + 1) * stride], values[i * stride]);
        }
    };
    auto pairs = [&](auto xStride, auto yStride) {
        for (; k + 1 < count; k += 2) {
            const __m128d vx = _mm_sub_pd(pairOf(xStride, xs, sx, k), x0);
            const __m128d vy = _mm_sub_pd(pairOf(yStride, ys, sy, k), y0);
            const __m128d l1 = _mm_add_pd(_mm_andnot_pd(sign, vx), _mm_andnot_pd(sign, vy));
            total = _mm_add_pd(total, l1);
            reach = _mm_max_pd(l1, reach);
            const __m128d along = _mm_add_pd(_mm_mul_pd(vx, ex), _mm_mul_pd(vy, ey));
            const __m128d step = _mm_sub_pd(along, _mm_shuffle_pd(previous, along, 1));
            advance = _mm_min_pd(step, advance);
            previous = along;
            const __m128d off = _mm_andnot_pd(sign, _mm_sub_pd(_mm_mul_pd(vy, ex), _mm_mul_pd(vx, ey)));
            if (_mm_movemask_pd(_mm_cmpgt_pd(off, acrossLimit)) != 0)
                return false;
            across = _mm_max_pd(off, across);
        }
        return true;
    };
    using Any = std::integral_constant<int, 0>;
    using Up = std::integral_constant<int, 1>;
    using Down = std::integral_constant<int, -1>;
    const bool within = sx == 1 && sy == 1    ? pairs(Up{}, Up{})
                        : sx == 1 && sy == -1 ? pairs(Up{}, Down{})
                                              : pairs(Any{}, Any{});
    if (!within)
        return false;
    auto lane = [](__m128d v, int i) { return i == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
    for (int i = 0; i < 2; ++i) {
        if (!m.addLane(lane(reach, i), lane(across, i), lane(advance, i), lane(total, i)))
            return false;
    }
    m.previous = lane(previous, 1);
    for (; k < count; ++k) {
        if (!m.add(at(k).X, at(k).Y))
            return false;
    }
    return m.straight(tolerance);
#else
    return straightPath(count, at, tolerance);
#endif
}

} // namespace detail

template <class Point>
std::int64_t formatSegments(const Point *points, std::size_t first, std::size_t last, double tolerance,
                            bool straight, std::string &out) {
    return detail::segments(
        [points](std::size_t k) { return detail::positionOf(points[k]); },
        [points](std::string &text, int digit, std::size_t k) {
            detail::putMove(text, digit, detail::positionOf(points[k]));
        },
        first, last, tolerance, straight, out);
}

template <class Point, class InRun>
std::int64_t formatRuns(const Point *points, std::size_t count, InRun inRun, bool dotMode, double tolerance,
                        std::string &out) {
    auto positionAt = [points](std::size_t k) { return detail::positionOf(points[k]); };
    auto putAt = [points](std::string &text, int digit, std::size_t k) {
        detail::putMove(text, digit, detail::positionOf(points[k]));
    };
    std::int64_t written = 0;
    std::size_t i = 0;
    while (i < count) {
        while (i < count && !inRun(i))
            ++i;
        if (i == count)
            break;
        const std::size_t first = i;
        while (i < count && inRun(i))
            ++i;
        const std::size_t last = i - 1;
        if (dotMode) {
            for (std::size_t k = first; k <= last; ++k)
                putAt(out, 0, k);
            written += static_cast<std::int64_t>(last - first + 1);
        } else {
            written += detail::segments(positionAt, putAt, first, last, tolerance, false, out);
        }
    }
    return written;
}

template <class Point>
bool straightLine(const Point *points, std::size_t count, double tolerance) {
    return detail::straightPath(count, [points](std::size_t k) { return detail::positionOf(points[k]); },
                                tolerance);
}

inline GroupLevels::GroupLevels(const std::vector<int> &layers, const std::vector<int> &thresholds) {
    for (std::size_t step = 0; step < table_.size(); ++step) {
        std::uint32_t n = 0;
        while (n < layers.size() &&
               static_cast<int>(step) <= thresholds[static_cast<std::size_t>(layers[n])])
            ++n;
        table_[step] = n;
        Steps &s = steps_[n];
        if (step > 255)
            continue;
        if (s.first == 0xffff)
            s.first = static_cast<std::uint16_t>(step);
        s.width = static_cast<std::uint16_t>(step - s.first);
    }
}

template <class Source>
GrayLayerScan<Source>::GrayLayerScan(const Source &source, const LayerScanSettings &settings,
                                     const std::atomic<bool> &cancel)
    : source_(source), settings_(settings), cancel_(cancel) {}

template <class Source>
template <class Progress>
void GrayLayerScan<Source>::run(const AngleGroups &groups, const std::vector<int> &thresholds,
                                LayerFileSet &files, Progress &&progress) {
    const int groupCount = static_cast<int>(groups.size());
    inTeam([&] {
        if constexpr (kPlane) {
            for (const auto &group : groups) {
                const LineClass lineClass = lineClassForAngle(group.first);
                if (lineClass != LineClass::Rows && lineClass != LineClass::None &&
                    !lineSteps_[static_cast<std::size_t>(lineClass)].steps)
                    buildLineSteps(lineClass);
            }
        }
        int sum = 0;
        int reported = 0;
        bool first = true;
        for (const auto &[key, layers] : groups) {
            if (settings_.afterCancel == AfterCancel::StopGroups && cancel_.load())
                break;
            if (settings_.progressInGroups) {
                // Each group is an equal share; within it the share grows with the lines written.
                reported = sum / groupCount;
                groupProgress_ = [&, before = sum](int done, int lines) {
                    const int percent = static_cast<int>((before + 100LL * done / lines) / groupCount);
                    if (percent > reported && percent < (before + 100) / groupCount) {
                        reported = percent;
                        progress(percent);
                    }
                };
                stretchCap_ = groupCount;
            }
            processAngleGroup(key, layers, thresholds, files, first && settings_.sweep && files.sweep());
            groupProgress_ = nullptr;
            stretchCap_ = 0;
            first = false;
            sum += 100;
            progress(sum / groupCount);
        }
    });
}

template <class Source>
template <class Lead>
void GrayLayerScan<Source>::inTeam(Lead &&lead) {
    if (teamUp_) {
        lead();
        return;
    }
    const int threads = std::max(omp_get_max_threads(), 1);
    if (work_.size() < static_cast<std::size_t>(threads))
        work_.resize(static_cast<std::size_t>(threads));
    teamOver_.store(false);
#pragma omp parallel num_threads(threads)
    {
        if (omp_get_thread_num() == 0) {
            teamUp_ = true;
            lead();
            teamUp_ = false;
            teamOver_.store(true, std::memory_order_release);
            wake();
        } else {
            helpGroups(work_[static_cast<std::size_t>(omp_get_thread_num())]);
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::processAngleGroup(double key, const std::vector<int> &layers,
                                              const std::vector<int> &thresholds, LayerFileSet &files,
                                              bool sweepNow) {
    const LineClass lineClass = lineClassForAngle(key);
    const int w = source_.width();
    const int h = source_.height();
    int n = classLineCount(lineClass, w, h);
    if (lineClass == LineClass::None && settings_.walkNoneClassLines)
        n = w + h;
    // A file that failed ends the run like a cancel: nothing more can reach it.
    if (n <= 0 || cancel_.load() || files.firstFailure())
        return;
    if constexpr (kPlane) {
        if (!planeTextBuilt_) {
            planeText_.build(source_);
            planeTextBuilt_ = true;
        }
    }

    targets_.clear();
    for (int j : layers)
        targets_.push_back({&files.layer(j), false});
    layerTargets_ = static_cast<std::uint32_t>(targets_.size());
    if (sweepNow && files.sweep())
        targets_.push_back({files.sweep(), true});
    const GroupLevels levels(layers, thresholds);
    if (lineClass != LineClass::None) {
        auto &known = straight_[static_cast<std::size_t>(lineClass)];
        if (known.size() < static_cast<std::size_t>(n))
            known.resize(static_cast<std::size_t>(n), -1);
    }

    // The ring holds the text of lines formatted but not yet written; with many layers per
    // group it holds fewer lines so that this stays bounded.
    constexpr std::size_t kTextBudget = std::size_t(128) << 20;
    const std::size_t worstLine = targets_.size() * static_cast<std::size_t>(std::max(w, h)) * 40;
    const std::size_t half = kTextBudget / 2 / std::max<std::size_t>(worstLine, 1);
    ring_ = 2 * static_cast<int>(std::clamp<std::size_t>(half, 16, kBatchLines));
    // A short ring is taken in smaller chunks, so that as many threads find lines to fill.
    chunk_ = std::clamp(ring_ / 16, 2, kChunk);
    if (slotCount_ < ring_) {
        slots_ = std::make_unique<Slot[]>(static_cast<std::size_t>(ring_));
        slotCount_ = ring_;
    }
    for (int s = 0; s < ring_; ++s) {
        Slot &slot = slots_[static_cast<std::size_t>(s)];
        slot.text.resize(targets_.size());
        slot.lines.resize(targets_.size());
        slot.line.store(-1, std::memory_order_relaxed);
    }
    scanLines(GroupScan{lineClass, n, &levels}, files);
}

template <class Source>
void GrayLayerScan<Source>::scanLines(const GroupScan &group, LayerFileSet &files) {
    inTeam([&] {
        group_ = group;
        next_.store(0);
        written_.store(0);
        jobNext_.store(kStopped);
        jobsDone_.store(0);
        jobGoal_.store(0);
        groupOpen_.store(true); // publishes the group to the helpers
        wake();
        leadGroup(files, work_[0]);
        // The group's state may change only once no helper works on it.
        groupOpen_.store(false);
        for (int busy = busy_.load(); busy != 0; busy = busy_.load())
            busy_.wait(busy);
    });
}

template <class Source>
template <class Body>
void GrayLayerScan<Source>::parallelFor(int count, Body &&body) {
    if (!teamUp_) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    if (count <= 0)
        return;
    using Fn = std::remove_reference_t<Body>;
    loopCall_ = [](void *fn, int i) { (*static_cast<Fn *>(fn))(i); };
    loopBody_ = const_cast<void *>(static_cast<const void *>(&body));
    loopCount_ = count;
    loopNext_.store(0);
    loopLeft_.store(count);
    loopOpen_.store(true); // publishes the loop to the helpers
    wake();
    takeLoop();
    for (int left = loopLeft_.load(); left != 0; left = loopLeft_.load())
        loopLeft_.wait(left);
    // The loop's state may change only once no helper looks at it.
    loopOpen_.store(false);
    for (int busy = busy_.load(); busy != 0; busy = busy_.load())
        busy_.wait(busy);
}

template <class Source>
void GrayLayerScan<Source>::helpGroups(LineWork &work) {
    for (;;) {
        const std::uint32_t seen = epoch_.load(std::memory_order_acquire);
        if (teamOver_.load(std::memory_order_acquire))
            return;
        if (loopOpen_.load()) {
            busy_.fetch_add(1);
            const bool worked = loopOpen_.load() && takeLoop();
            if (busy_.fetch_sub(1) == 1)
                busy_.notify_all();
            if (worked)
                continue;
        }
        if (groupOpen_.load()) {
            busy_.fetch_add(1);
            // Seen open after counting in: the leader waits for this helper before it changes the group.
            const bool worked = groupOpen_.load() &&
                                (claimWrite(work) || takeChunk(written_.load(std::memory_order_acquire), work));
            if (busy_.fetch_sub(1) == 1)
                busy_.notify_all();
            if (worked)
                continue;
        }
        epoch_.wait(seen, std::memory_order_acquire);
    }
}

template <class Source>
bool GrayLayerScan<Source>::takeChunk(int written, LineWork &work) {
    const int n = group_.lines;
    const int chunk = chunk_;
    int m = next_.load();
    while (m < n && m + chunk <= written + ring_) {
        if (next_.compare_exchange_weak(m, m + chunk)) {
            if constexpr (kPlane) {
                if (!lineStepsOf(group_.lineClass, m))
                    gatherLevels(group_, m, std::min(m + chunk, n), work);
            }
            for (int line = m; line < std::min(m + chunk, n); ++line) {
                Slot &slot = slotOf(line);
                fillLine(group_, line, work, slot);
                slot.line.store(line, std::memory_order_release);
                slot.line.notify_one();
            }
            return true;
        }
    }
    return false;
}

template <class Source>
bool GrayLayerScan<Source>::claimWrite(LineWork &work) {
    const int targets = static_cast<int>(targets_.size());
    if (jobNext_.load(std::memory_order_relaxed) >= targets)
        return false;
    const int t = jobNext_.fetch_add(1, std::memory_order_acq_rel);
    if (t >= targets)
        return false;
    const int goal = jobGoal_.load(std::memory_order_relaxed);
    writeTarget(static_cast<std::size_t>(t), jobFirst_.load(std::memory_order_relaxed),
                jobEnd_.load(std::memory_order_relaxed), work);
    if (jobsDone_.fetch_add(1, std::memory_order_acq_rel) + 1 == goal)
        jobsDone_.notify_all();
    return true;
}

template <class Source>
void GrayLayerScan<Source>::leadGroup(LayerFileSet &files, LineWork &work) {
    const int n = group_.lines;
    const int ring = ring_;
    const int chunk = chunk_;
    const int targets = static_cast<int>(targets_.size());
    // The calling thread hands out the complete lines in order, and writes and scans too.
    int end = n; // lines that will be complete: all, or those taken before a stop
    bool stopped = false;
    bool writing = false; // a stretch is being written
    int stretchEnd = 0;
    int done = 0;
    while (done < end) {
        if (writing) {
            const int finished = jobsDone_.load(std::memory_order_acquire);
            if (finished == jobGoal_.load(std::memory_order_relaxed)) {
                writing = false;
                done = stretchEnd;
                written_.store(done, std::memory_order_release);
                if (groupProgress_)
                    groupProgress_(done, n);
                if (!stopped && (cancel_.load() || files.firstFailure())) {
                    stopped = true;
                    end = std::min(next_.exchange(kStopped), n);
                }
                wake();
                continue;
            }
            if (claimWrite(work) || (!stopped && takeChunk(done, work)))
                continue;
            jobsDone_.wait(finished, std::memory_order_acquire);
            continue;
        }
        int ready = done;
        while (ready < end && slotOf(ready).line.load(std::memory_order_acquire) == ready)
            ++ready;
        // With progress in groups, a stretch is at most 1 % of the run's work.
        int stretch = ring / 2;
        if (stretchCap_ > 0) {
            stretch = std::min(stretch, std::max(1, static_cast<int>(std::int64_t(n) * stretchCap_ / 100)));
            ready = std::min(ready, done + stretch);
        }
        const int taken = next_.load();
        const bool canScan = !stopped && taken < end && taken + chunk <= done + ring;
        if (ready > done && (ready - done >= stretch || !canScan)) {
            jobFirst_.store(done, std::memory_order_relaxed);
            jobEnd_.store(ready, std::memory_order_relaxed);
            jobGoal_.store(jobsDone_.load(std::memory_order_relaxed) + targets, std::memory_order_relaxed);
            jobNext_.store(0, std::memory_order_release);
            writing = true;
            stretchEnd = ready;
            wake();
            continue;
        }
        if (canScan && takeChunk(done, work))
            continue;
        // Nothing to write yet and nothing to take: wait for the next line in order.
        Slot &slot = slotOf(done);
        const int held = slot.line.load(std::memory_order_acquire);
        if (held != done)
            slot.line.wait(held);
    }
}

template <class Source>
void GrayLayerScan<Source>::fillLine(const GroupScan &group, int line, LineWork &work, Slot &slot) {
    const std::size_t targets = targets_.size();
    for (std::size_t t = 0; t < targets; ++t) {
        slot.text[t].clear();
        slot.lines[t] = 0;
    }
    if (cancel_.load(std::memory_order_relaxed))
        return;
    const LineGeometry g = lineGeometry(group.lineClass, source_.width(), source_.height(), line);
    const std::size_t n = static_cast<std::size_t>(g.length);
    int x = g.x0, y = g.y0, dx = g.dx, dy = g.dy;
    // All lines of a batch of 256 run the same way; fill mode 0 turns every other batch round.
    if (!batchForward(line / kBatchLines, settings_.bidirectional) && g.length > 0) {
        x += (g.length - 1) * dx;
        y += (g.length - 1) * dy;
        dx = -dx;
        dy = -dy;
    }
    const GroupLevels &levels = *group.levels;
    const double tolerance = settings_.tolerance;
    // test() tells whether the line is straight (straightPath); its answer does not depend on
    // the direction, so it is worked out once per line of a class.
    auto straightOf = [this, &group, line](auto test) {
        return [this, &group, line, test] {
            if (group.lineClass == LineClass::None)
                return test();
            std::int8_t &known = straight_[static_cast<std::size_t>(group.lineClass)][static_cast<std::size_t>(line)];
            if (known < 0)
                known = test() ? 1 : 0;
            return known == 1;
        };
    };
    constexpr int kAhead = 16;

    if constexpr (kPlane) {
        // Levels straight from the gray steps, read in the line's direction; positions only
        // where a run needs them.
        const bool reversed = dx != g.dx || dy != g.dy;
        const std::ptrdiff_t stride = reversed ? -1 : 1;
        const std::ptrdiff_t origin = reversed ? g.length - 1 : 0;
        const double *xs = planeText_.xs();
        const double *ys = planeText_.ys();
        auto positionAt = [xs, ys, x, y, dx, dy](std::size_t k) {
            const int i = static_cast<int>(k);
            return PlanePosition{xs[x + i * dx], ys[y + i * dy]};
        };
        auto putAt = [&](TextBuffer &out, int digit, std::size_t k) {
            const int i = static_cast<int>(k);
            char *dest = out.reserve(kMaxMoveLine);
            out.commit(planeText_.format(dest, digit, x + i * dx, y + i * dy));
        };
        auto format = [&](auto levelAt, auto nextChange) {
            if (group.lineClass == LineClass::Rows || group.lineClass == LineClass::Columns) {
                // Along a row every Y is the same number and X is monotonic (along a column the
                // other way round), so every X lies between the two ends: with finite ends and a
                // finite Y each cross product is exactly 0 and every middle point is dropped.
                auto straight = [&positionAt, n] {
                    const auto a = positionAt(0), b = positionAt(n - 1);
                    auto finite = [](double v) { return v - v == 0; };
                    return finite(a.X) && finite(a.Y) && finite(b.X) && finite(b.Y);
                };
                formatLine(n, levelAt, nextChange, [](std::size_t) { return true; }, positionAt, putAt, straight,
                           work, slot.text.data(), slot.lines.data());
            } else {
                auto test = [xs, ys, g, n, tolerance] {
                    return detail::straightPlanePath(xs + g.x0, g.dx, ys + g.y0, g.dy, n, tolerance);
                };
                formatLine(n, levelAt, nextChange, [](std::size_t) { return true; }, positionAt, putAt,
                           straightOf(test), work, slot.text.data(), slot.lines.data());
            }
        };
        if (const std::uint8_t *steps = lineStepsOf(group.lineClass, line)) {
            const std::uint8_t *first = steps + origin;
            auto levelAt = [first, stride, &levels](std::size_t k) {
                return levels.atStep(first[static_cast<std::ptrdiff_t>(k) * stride]);
            };
            // The next point of another level, found many steps at a time in the line's memory.
            auto nextChange = [steps, n, reversed, &levels](std::size_t k, std::uint32_t level) {
                const GroupLevels::Steps stretch = levels.stepsOf(level);
                if (!reversed)
                    return detail::firstOutside(steps, k, n, stretch);
                const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n - 1 - k);
                return n - 1 - static_cast<std::size_t>(detail::lastOutside(steps, last, stretch));
            };
            format(levelAt, nextChange);
        } else {
            const std::uint32_t *gathered =
                work.gathered.data() + static_cast<std::size_t>(line % kChunk) * work.gatheredLength + origin;
            auto levelAt = [gathered, stride](std::size_t k) {
                return gathered[static_cast<std::ptrdiff_t>(k) * stride];
            };
            format(levelAt, detail::scanForChange(n, levelAt));
        }
    } else {
        if (work.points.size() < n) {
            work.points.resize(n);
            work.valid = std::make_unique<bool[]>(n);
            work.level.resize(n);
        }
        Position *points = work.points.data();
        bool *valid = work.valid.get();
        std::uint32_t *level = work.level.data();
        for (std::size_t k = 0; k < n; ++k, x += dx, y += dy) {
            // Columns and diagonals touch a new cache line per pixel: ask for it early.
            if constexpr (requires { source_.prefetch(x, y); }) {
                if (k + kAhead < n)
                    source_.prefetch(x + kAhead * dx, y + kAhead * dy);
            }
            const Point p = source_.sample(x, y);
            points[k] = p.pos;
            valid[k] = p.valid;
            level[k] = p.valid ? levels(p.gray255) : 0;
        }
        auto positionAt = [points](std::size_t k) { return points[k]; };
        auto putAt = [points](TextBuffer &out, int digit, std::size_t k) { detail::putMove(out, digit, points[k]); };
        auto levelAt = [level](std::size_t k) { return level[k]; };
        auto test = [positionAt, n, tolerance] { return detail::straightPath(n, positionAt, tolerance); };
        formatLine(n, levelAt, detail::scanForChange(n, levelAt), [valid](std::size_t k) { return valid[k]; },
                   positionAt, putAt, straightOf(test), work, slot.text.data(), slot.lines.data());
    }
}

template <class Source>
template <class LevelAt, class NextChange, class ValidAt, class PositionAt, class PutAt, class Straight>
void GrayLayerScan<Source>::formatLine(std::size_t count, LevelAt levelAt, NextChange nextChange, ValidAt validAt,
                                       PositionAt positionAt, PutAt putAt, Straight straight, LineWork &work,
                                       TextBuffer *text, std::int64_t *lines) const {
    const std::size_t n = count;
    const bool dotMode = settings_.dotMode;
    const double tolerance = settings_.tolerance;
    // Whether line mode may skip the middle points of this line: asked once, when a run first needs it.
    int straightKnown = -1;
    auto segments = [&](std::size_t first, std::size_t last, TextBuffer &out) {
        if (last - first >= 2 && straightKnown < 0)
            straightKnown = straight() ? 1 : 0;
        return detail::segments(positionAt, putAt, first, last, tolerance, straightKnown == 1, out);
    };

    if (layerTargets_ > 0) {
        if (work.runStart.size() < layerTargets_) {
            work.runStart.resize(layerTargets_);
            work.textStart.resize(layerTargets_);
        }
        std::size_t *start = work.runStart.data();
        std::size_t *textStart = work.textStart.data();
        // Dot mode formats each point of a layer once, into dots; a run of any layer is then a
        // stretch of that text, since every point of the run is in a layer.
        TextBuffer &dots = work.dots;
        dots.clear();
        // Layer t takes the points whose level is above t, so where the level rises from p to q
        // the runs of layers p..q-1 begin, and where it falls they end: one pass gives every run
        // of every layer, each layer's runs in line order.
        std::uint32_t before = 0;
        if (dotMode) {
            std::size_t k = 0;
            for (;;) {
                const std::size_t next = nextChange(k, before);
                if (before > 0) {
                    for (; k < next; ++k)
                        putAt(dots, 0, k);
                }
                k = next;
                const std::uint32_t now = k < n ? levelAt(k) : 0;
                if (now == before)
                    break;
                if (now > before) {
                    for (std::uint32_t t = before; t < now; ++t) {
                        start[t] = k;
                        textStart[t] = dots.size();
                    }
                } else {
                    for (std::uint32_t t = now; t < before; ++t) {
                        text[t].append(dots.data() + textStart[t], dots.size() - textStart[t]);
                        lines[t] += static_cast<std::int64_t>(k - start[t]);
                    }
                }
                before = now;
            }
        } else {
            std::size_t k = 0;
            for (;;) {
                k = nextChange(k, before); // most points change nothing
                const std::uint32_t now = k < n ? levelAt(k) : 0;
                if (now == before)
                    break;
                if (now > before) {
                    for (std::uint32_t t = before; t < now; ++t)
                        start[t] = k;
                } else {
                    for (std::uint32_t t = now; t < before; ++t)
                        lines[t] += segments(start[t], k - 1, text[t]);
                }
                before = now;
            }
        }
    }
    if (targets_.size() > layerTargets_) { // the sweep: runs of valid points, always line mode
        TextBuffer &out = text[layerTargets_];
        std::int64_t &written = lines[layerTargets_];
        std::size_t k = 0;
        while (k < n) {
            while (k < n && !validAt(k))
                ++k;
            if (k == n)
                break;
            const std::size_t first = k;
            while (k < n && validAt(k))
                ++k;
            written += segments(first, k - 1, out);
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::writeTarget(std::size_t target, int first, int end, LineWork &work) {
    std::int64_t total = 0;
    work.chunks.clear();
    for (int line = first; line < end; ++line) {
        const Slot &slot = slots_[static_cast<std::size_t>(line % ring_)];
        if (slot.lines[target] > 0)
            work.chunks.push_back(slot.text[target].view());
        total += slot.lines[target];
    }
    // Each target has a file of its own, so target by target gives every file the same bytes as
    // line by line would.
    if (total > 0)
        targets_[target].writer->appendChunks(work.chunks.data(), work.chunks.size(), total);
    if (!targets_[target].sweep)
        points_.fetch_add(static_cast<std::uint64_t>(total));
}

template <class Source>
void GrayLayerScan<Source>::gatherLevels(const GroupScan &group, int first, int end, LineWork &work) const {
    const int w = source_.width();
    const int h = source_.height();
    const std::size_t room = static_cast<std::size_t>(std::max(w, h));
    if (work.gathered.size() < room * kChunk)
        work.gathered.resize(room * kChunk);
    work.gatheredLength = room;
    struct Line {
        std::uint32_t *dest;
        int x0, y0, dx, dy, top, bottom; // rows top..bottom
    };
    Line lines[kChunk];
    int count = 0, top = h, bottom = -1;
    for (int m = first; m < end; ++m, ++count) {
        const LineGeometry g = lineGeometry(group.lineClass, w, h, m);
        Line &l = lines[count];
        l = {work.gathered.data() + static_cast<std::size_t>(m % kChunk) * room, g.x0, g.y0, g.dx, g.dy, 0, -1};
        if (g.length > 0) {
            // Every class but rows moves one row per point.
            l.top = std::min(g.y0, g.y0 + (g.length - 1) * g.dy);
            l.bottom = std::max(g.y0, g.y0 + (g.length - 1) * g.dy);
            top = std::min(top, l.top);
            bottom = std::max(bottom, l.bottom);
        }
    }
    const std::uint8_t *steps = source_.graySteps();
    const GroupLevels &levels = *group.levels;
    // Each row is a new cache line: ask for the coming ones early, where the middle line is.
    constexpr int kAhead = 12;
    const Line &middle = lines[count / 2];
    if (group.lineClass == LineClass::Columns) {
        // Column x0 + j from the top: every line holds every row.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *row = steps + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + lines[0].x0;
            if (y + kAhead < h)
                __builtin_prefetch(row + static_cast<std::size_t>(kAhead) * static_cast<std::size_t>(w));
            for (int j = 0; j < count; ++j)
                lines[j].dest[y] = levels.atStep(row[j]);
        }
        return;
    }
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t *row = steps + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        if (const int ahead = y + kAhead; ahead >= middle.top && ahead <= middle.bottom) {
            const int k = (ahead - middle.y0) * middle.dy;
            __builtin_prefetch(steps + static_cast<std::size_t>(ahead) * static_cast<std::size_t>(w) +
                               (middle.x0 + k * middle.dx));
        }
        for (int j = 0; j < count; ++j) {
            const Line &l = lines[j];
            if (y < l.top || y > l.bottom)
                continue;
            const int k = (y - l.y0) * l.dy;
            l.dest[k] = levels.atStep(row[l.x0 + k * l.dx]);
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::buildLineSteps(LineClass lineClass) {
    const int w = source_.width();
    const int h = source_.height();
    const int count = classLineCount(lineClass, w, h);
    LineSteps &made = lineSteps_[static_cast<std::size_t>(lineClass)];
    if (count <= 0)
        return;
    made.offset.resize(static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (int m = 0; m < count; ++m) {
        made.offset[static_cast<std::size_t>(m)] = total;
        total += static_cast<std::size_t>(lineGeometry(lineClass, w, h, m).length);
    }
    LargeArray<std::uint8_t> steps(total);
    if (!steps)
        return;
    std::uint8_t *dest = steps.get();
    faultInLarge(dest, total, [this](int pieces, auto &&body) { parallelFor(pieces, body); });
    const std::size_t *offset = made.offset.data();
    const std::uint8_t *source = source_.graySteps();
    const std::ptrdiff_t stride = w;
    // Square tiles: the pieces of the lines crossing a tile are read and written while they are
    // in the cache.
    constexpr int kTile = 64;
    const int tileRows = (h + kTile - 1) / kTile;
    parallelFor(tileRows, [&](int ty) {
        // Held in registers: as far as the compiler knows, the byte stores below could change
        // the captured variables.
        std::uint8_t *const to = dest;
        const std::size_t *const offsets = offset;
        const std::uint8_t *const from = source;
        const std::ptrdiff_t rowStride = stride;
        const int y0 = ty * kTile, y1 = std::min(h, y0 + kTile);
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            // Each row of a tile is another page, where no hardware prefetcher looks ahead: ask
            // for the next tile's rows while this one is copied.
            if (x1 < w) {
                for (int y = y0; y < y1; ++y) {
                    __builtin_prefetch(from + y * rowStride + x1);
                    __builtin_prefetch(from + y * rowStride + std::min(x1 + kTile / 2, w - 1));
                }
            }
            if (lineClass == LineClass::Columns) {
                for (int x = x0; x < x1; ++x) {
                    std::uint8_t *out = to + offsets[x];
                    const std::uint8_t *in = from + x;
                    for (int y = y0; y < y1; ++y)
                        out[y] = in[y * rowStride];
                }
            } else if (lineClass == LineClass::Diagonal) {
                // Line m holds the pixels with y - x = m - (w - 1), point min(x, y) of it.
                for (int d = y0 - (x1 - 1); d <= (y1 - 1) - x0; ++d) {
                    const int xa = std::max(x0, y0 - d), xb = std::min(x1, y1 - d);
                    std::uint8_t *out = to + offsets[d + w - 1] + (xa + std::min(d, 0));
                    const std::uint8_t *in = from + (xa + d) * rowStride + xa;
                    for (int i = 0; i < xb - xa; ++i)
                        out[i] = in[i * (rowStride + 1)];
                }
            } else { // anti-diagonal: line m holds the pixels with x + y = m, point x - max(0, m - h + 1)
                for (int m = x0 + y0; m <= (x1 - 1) + (y1 - 1); ++m) {
                    const int xa = std::max(x0, m - (y1 - 1)), xb = std::min(x1, m - y0 + 1);
                    std::uint8_t *out = to + offsets[m] + (xa - std::max(0, m - h + 1));
                    const std::uint8_t *in = from + (m - xa) * rowStride + xa;
                    for (int i = 0; i < xb - xa; ++i)
                        out[i] = in[i * (1 - rowStride)];
                }
            }
        }
    });
    made.steps = std::move(steps);
}

} // namespace velmora
