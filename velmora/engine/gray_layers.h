#pragma once

// The gray-level layer algorithm shared by the image and the model path generators: histogram,
// thresholds, angle groups, scan-line classes, batches of lines filled in parallel and the runs
// that every layer takes from a line. A generator brings its working image, a Source that turns
// a pixel into a ScanPoint (its gray order and its position rule) and its LayerScanSettings.

#include "engine/gcode_layer_writer.h"
#include "engine/scan_point.h"

#include <QImage>

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

/// Histogram bin of a gray value in 0..1: gray x 255 cut toward zero, held to 0..255.
int histogramBin(double gray);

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

private:
    std::array<std::uint32_t, 257> table_{};
};

/// One run of the layer algorithm over a Source:
///   using Point = ScanPoint<Position>;  int width() const;  int height() const;
///   Point sample(int x, int y) const;   // called from many threads at once
///   void prefetch(int x, int y) const;  // optional: a pixel that sample() will soon read
/// A Source whose gray values are known ahead may instead give, for the scan to use in place of
/// sample():
///   std::uint32_t grayStep(int x, int y) const;  // grayStep() of the pixel's gray255
///   Point locate(int x, int y) const;            // the point without its gray255
/// Each line is read once per angle group: its levels give the runs of all the group's layers in
/// one pass, so the work grows with the points plus the runs written, not with points x layers.
/// Lines are scanned and formatted in parallel, in a ring of slots; the calling thread writes
/// the files alone, lines in order, so the bytes do not depend on the number of threads.
template <class Source>
class GrayLayerScan {
public:
    using Point = typename Source::Point;

    GrayLayerScan(const Source &source, const LayerScanSettings &settings, const std::atomic<bool> &cancel);

    /// Processes the groups in key order and calls progress(percent) after each one.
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

private:
    struct Target {
        GCodeLayerWriter *writer;
        bool sweep; // every valid point, line mode, not counted
    };
    /// The formatted text of one line for every target; `line` tells which line it holds once
    /// that line is complete.
    struct Slot {
        std::vector<std::string> text;
        std::vector<std::int64_t> lines;
        std::atomic<int> line{-1};
    };
    using Position = decltype(Point::pos);
    /// Scratch of one worker: the positions of its current line's points, whether they have one,
    /// their levels, and where the open run of each layer began.
    struct LineWork {
        std::vector<Position> points;
        std::unique_ptr<bool[]> valid; // bool, not a byte type: stores to it cannot alias the source
        std::vector<std::uint32_t> level;
        std::vector<std::size_t> runStart;
    };
    /// What the workers need to know of the group being scanned.
    struct GroupScan {
        LineClass lineClass;
        int lines;
        const GroupLevels *levels;
    };

    static constexpr int kChunk = 8;           // neighbouring lines a worker takes at a time
    static constexpr int kStopped = 1 << 30;   // next_ after a stop: no line left to take

    /// Lines are taken in chunks by every thread; the calling thread also writes complete
    /// lines in order, in stretches of half the ring, and stops the taking on cancel or when a
    /// file has failed.
    void scanLines(const GroupScan &group, LayerFileSet &files);
    /// Samples line m of the group and formats its runs into the slot.
    void fillLine(const GroupScan &group, int line, LineWork &work, Slot &slot) const;
    /// Formats the runs of every target from one line's points and levels into text[0..targets).
    void formatLine(LineWork &work, std::size_t count, std::string *text, std::int64_t *lines) const;
    /// Appends the lines first..end-1 (complete, in their slots) to the files, target by target.
    void writeLayerRuns(int first, int end);

    const Source &source_;
    LayerScanSettings settings_;
    const std::atomic<bool> &cancel_;
    std::atomic<std::uint64_t> points_{0};
    std::vector<Target> targets_;
    std::uint32_t layerTargets_ = 0;
    std::vector<LineWork> work_; // one per thread
    std::vector<std::string_view> chunks_;
    std::unique_ptr<Slot[]> slots_;
    int slotCount_ = 0;
    int ring_ = 0;                // slots in use for the current group
    std::atomic<int> next_{0};    // first line no thread has taken yet
    std::atomic<int> written_{0}; // lines written so far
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

template <class Point>
inline void putMove(std::string &out, int digit, const Point &point) {
    char line[kMaxMoveLine];
    const auto &p = positionOf(point);
    const int n = formatMove(line, digit, static_cast<double>(p.X), static_cast<double>(p.Y), p.z());
    out.append(line, static_cast<std::size_t>(n));
}

} // namespace detail

template <class Point>
std::int64_t formatSegments(const Point *points, std::size_t first, std::size_t last, double tolerance,
                            bool straight, std::string &out) {
    detail::putMove(out, 0, points[first]);
    std::int64_t written = 1;
    if (!straight) {
        // Keep a middle point only where the path bends by more than the tolerance.
        const Point *a = &points[first];
        for (std::size_t k = first + 1; k + 1 <= last; ++k) {
            const Point &b = points[k];
            const auto &pa = detail::positionOf(*a);
            const auto &pb = detail::positionOf(b);
            const auto &pc = detail::positionOf(points[k + 1]);
            const double ax = pa.X, ay = pa.Y;
            const double bx = pb.X, by = pb.Y;
            const double cx = pc.X, cy = pc.Y;
            const double cross = std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
            const double len2 = (cx - ax) * (cx - ax) + (cy - ay) * (cy - ay);
            // Points clearly on the chord are dropped without the square root and the division;
            // the margin is far wider than their rounding, so the outcome is the same.
            if (cross * cross < tolerance * tolerance * len2 * (1 - 1e-6))
                continue;
            const double len = std::sqrt(len2);
            if (len >= 1e-10 && cross / len > tolerance) {
                detail::putMove(out, 1, b);
                ++written;
                a = &b;
            }
        }
    }
    detail::putMove(out, 1, points[last]);
    return written + 1;
}

template <class Point, class InRun>
std::int64_t formatRuns(const Point *points, std::size_t count, InRun inRun, bool dotMode, double tolerance,
                        std::string &out) {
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
                detail::putMove(out, 0, points[k]);
            written += static_cast<std::int64_t>(last - first + 1);
        } else {
            written += formatSegments(points, first, last, tolerance, false, out);
        }
    }
    return written;
}

template <class Point>
bool straightLine(const Point *points, std::size_t count, double tolerance) {
    if (!(tolerance >= 0))
        return false;
    if (count < 3)
        return true;
    auto xOf = [points](std::size_t k) { return static_cast<double>(detail::positionOf(points[k]).X); };
    auto yOf = [points](std::size_t k) { return static_cast<double>(detail::positionOf(points[k]).Y); };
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
    // across it. When the points advance along e and stay within `across` of the line, the cross
    // product of any three of them, a < b < c, is at most 4 x across x |c - a| / |e|, and the
    // test divides it by about |c - a|; its own rounding adds a few eps x reach. eta bounds the
    // rounding of the measures, with room to spare.
    const double ex = xOf(count - 1) - x0;
    const double ey = yOf(count - 1) - y0;
    const double r = std::sqrt(ex * ex + ey * ey);
    if (!(r > 0) || !finite(r))
        return false;
    const double acrossLimit = tolerance * r * 0.999 / 16; // beyond it the bound fails anyway
    double reach = 0;   // largest |dx| + |dy| from the first point
    double across = 0;  // largest distance across e, times |e|
    double advance = std::numeric_limits<double>::infinity(); // smallest step along e, times |e|
    double previous = 0;
    double total = 0; // not finite when a coordinate is not (or the sum overflows)
    for (std::size_t k = 1; k < count; ++k) {
        const double vx = xOf(k) - x0, vy = yOf(k) - y0;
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
    }
    constexpr double eps = std::numeric_limits<double>::epsilon();
    const double eta = 8 * eps * reach * std::max(std::fabs(ex), std::fabs(ey));
    if (!finite(total) || !(advance >= 4 * eta))
        return false;
    const double bound = 4 * (across + eta) / (r * 0.999) + 64 * eps * reach;
    return bound <= 0.25 * tolerance;
}

inline GroupLevels::GroupLevels(const std::vector<int> &layers, const std::vector<int> &thresholds) {
    for (std::size_t step = 0; step < table_.size(); ++step) {
        std::uint32_t n = 0;
        while (n < layers.size() &&
               static_cast<int>(step) <= thresholds[static_cast<std::size_t>(layers[n])])
            ++n;
        table_[step] = n;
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
    int sum = 0;
    bool first = true;
    for (const auto &[key, layers] : groups) {
        if (settings_.afterCancel == AfterCancel::StopGroups && cancel_.load())
            break;
        processAngleGroup(key, layers, thresholds, files, first && settings_.sweep && files.sweep());
        first = false;
        sum += 100;
        progress(sum / groupCount);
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

    targets_.clear();
    for (int j : layers)
        targets_.push_back({&files.layer(j), false});
    layerTargets_ = static_cast<std::uint32_t>(targets_.size());
    if (sweepNow && files.sweep())
        targets_.push_back({files.sweep(), true});
    const GroupLevels levels(layers, thresholds);

    // The ring holds the text of lines formatted but not yet written; with many layers per
    // group it holds fewer lines so that this stays bounded.
    constexpr std::size_t kTextBudget = std::size_t(128) << 20;
    const std::size_t worstLine = targets_.size() * static_cast<std::size_t>(std::max(w, h)) * 40;
    const std::size_t half = kTextBudget / 2 / std::max<std::size_t>(worstLine, 1);
    ring_ = 2 * static_cast<int>(std::clamp<std::size_t>(half, 16, kBatchLines));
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
    const int n = group.lines;
    const int ring = ring_;
    next_.store(0);
    written_.store(0);
    const int threads = std::max(omp_get_max_threads(), 1);
    if (work_.size() < static_cast<std::size_t>(threads))
        work_.resize(static_cast<std::size_t>(threads));
    auto slotOf = [this, ring](int line) -> Slot & { return slots_[static_cast<std::size_t>(line % ring)]; };

#pragma omp parallel num_threads(threads)
    {
        LineWork &work = work_[static_cast<std::size_t>(omp_get_thread_num())];
        if (omp_get_thread_num() != 0) {
            // A worker: take lines until none is left; a line whose slot still holds text that
            // is not yet written waits for the writer.
            for (int m = next_.fetch_add(kChunk); m < n; m = next_.fetch_add(kChunk)) {
                for (int line = m; line < std::min(m + kChunk, n); ++line) {
                    for (int done = written_.load(); line >= done + ring; done = written_.load())
                        written_.wait(done);
                    Slot &slot = slotOf(line);
                    fillLine(group, line, work, slot);
                    slot.line.store(line, std::memory_order_release);
                    slot.line.notify_one();
                }
            }
        } else {
            // The calling thread: writes what is complete, in order; scans too while the writing
            // can wait.
            int end = n; // lines that will be complete: all, or those taken before a stop
            bool stopped = false;
            int done = 0;
            while (done < end) {
                int ready = done;
                while (ready < end && slotOf(ready).line.load(std::memory_order_acquire) == ready)
                    ++ready;
                const int taken = next_.load();
                const bool canScan = !stopped && taken < end && taken + kChunk <= done + ring;
                if (ready > done && (ready - done >= ring / 2 || !canScan)) {
                    writeLayerRuns(done, ready);
                    done = ready;
                    written_.store(done);
                    written_.notify_all();
                    if (!stopped && (cancel_.load() || files.firstFailure())) {
                        stopped = true;
                        end = std::min(next_.exchange(kStopped), n);
                    }
                    continue;
                }
                if (canScan) {
                    int m = taken;
                    if (next_.compare_exchange_strong(m, m + kChunk)) {
                        for (int line = m; line < std::min(m + kChunk, n); ++line) {
                            Slot &slot = slotOf(line);
                            fillLine(group, line, work, slot);
                            slot.line.store(line, std::memory_order_release);
                        }
                    }
                    continue;
                }
                // Nothing to write yet and nothing to take: wait for the next line in order.
                Slot &slot = slotOf(done);
                const int held = slot.line.load(std::memory_order_acquire);
                if (held != done)
                    slot.line.wait(held);
            }
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::fillLine(const GroupScan &group, int line, LineWork &work, Slot &slot) const {
    const std::size_t targets = targets_.size();
    for (std::size_t t = 0; t < targets; ++t) {
        slot.text[t].clear();
        slot.lines[t] = 0;
    }
    if (cancel_.load(std::memory_order_relaxed))
        return;
    const LineGeometry g = lineGeometry(group.lineClass, source_.width(), source_.height(), line);
    const std::size_t n = static_cast<std::size_t>(g.length);
    if (work.points.size() < n) {
        work.points.resize(n);
        work.valid = std::make_unique<bool[]>(n);
        work.level.resize(n);
    }
    Position *points = work.points.data();
    bool *valid = work.valid.get();
    std::uint32_t *level = work.level.data();
    int x = g.x0, y = g.y0, dx = g.dx, dy = g.dy;
    // All lines of a batch of 256 run the same way; fill mode 0 turns every other batch round.
    if (!batchForward(line / kBatchLines, settings_.bidirectional) && g.length > 0) {
        x += (g.length - 1) * dx;
        y += (g.length - 1) * dy;
        dx = -dx;
        dy = -dy;
    }
    const GroupLevels &levels = *group.levels;
    constexpr int kAhead = 16;
    for (std::size_t k = 0; k < n; ++k, x += dx, y += dy) {
        // Columns and diagonals touch a new cache line per pixel: ask for it early.
        if constexpr (requires { source_.prefetch(x, y); }) {
            if (k + kAhead < n)
                source_.prefetch(x + kAhead * dx, y + kAhead * dy);
        }
        if constexpr (requires { source_.grayStep(x, y); }) {
            const Point p = source_.locate(x, y);
            points[k] = p.pos;
            valid[k] = p.valid;
            level[k] = p.valid ? levels.atStep(source_.grayStep(x, y)) : 0;
        } else {
            const Point p = source_.sample(x, y);
            points[k] = p.pos;
            valid[k] = p.valid;
            level[k] = p.valid ? levels(p.gray255) : 0;
        }
    }
    formatLine(work, n, slot.text.data(), slot.lines.data());
}

template <class Source>
void GrayLayerScan<Source>::formatLine(LineWork &work, std::size_t count, std::string *text,
                                       std::int64_t *lines) const {
    const Position *points = work.points.data();
    const bool *valid = work.valid.get();
    const std::size_t n = count;
    const bool dotMode = settings_.dotMode;
    const double tolerance = settings_.tolerance;
    // Whether line mode may skip the middle points of this line: asked once, when a run first needs it.
    int straight = -1;
    auto segments = [&](std::size_t first, std::size_t last, std::string &out) {
        if (last - first >= 2 && straight < 0)
            straight = straightLine(points, n, tolerance) ? 1 : 0;
        return formatSegments(points, first, last, tolerance, straight == 1, out);
    };

    if (layerTargets_ > 0) {
        const std::uint32_t *level = work.level.data();
        if (work.runStart.size() < layerTargets_)
            work.runStart.resize(layerTargets_);
        std::size_t *start = work.runStart.data();
        // Layer t takes the points whose level is above t, so where the level rises from p to q
        // the runs of layers p..q-1 begin, and where it falls they end: one pass gives every run
        // of every layer, each layer's runs in line order.
        std::uint32_t before = 0;
        for (std::size_t k = 0; k <= n; ++k) {
            const std::uint32_t now = k < n ? level[k] : 0;
            if (now == before)
                continue;
            if (now > before) {
                for (std::uint32_t t = before; t < now; ++t)
                    start[t] = k;
            } else {
                for (std::uint32_t t = now; t < before; ++t) {
                    const std::size_t first = start[t];
                    if (dotMode) {
                        for (std::size_t p = first; p < k; ++p)
                            detail::putMove(text[t], 0, points[p]);
                        lines[t] += static_cast<std::int64_t>(k - first);
                    } else {
                        lines[t] += segments(first, k - 1, text[t]);
                    }
                }
            }
            before = now;
        }
    }
    if (targets_.size() > layerTargets_) { // the sweep: runs of valid points, always line mode
        const std::size_t t = layerTargets_;
        std::size_t k = 0;
        while (k < n) {
            while (k < n && !valid[k])
                ++k;
            if (k == n)
                break;
            const std::size_t first = k;
            while (k < n && valid[k])
                ++k;
            lines[t] += segments(first, k - 1, text[t]);
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::writeLayerRuns(int first, int end) {
    const std::size_t targets = targets_.size();
    // Each target has a file of its own, so target by target gives every file the same bytes as
    // line by line would.
    for (std::size_t t = 0; t < targets; ++t) {
        std::int64_t total = 0;
        chunks_.clear();
        for (int line = first; line < end; ++line) {
            const Slot &slot = slots_[static_cast<std::size_t>(line % ring_)];
            if (slot.lines[t] > 0)
                chunks_.emplace_back(slot.text[t]);
            total += slot.lines[t];
        }
        if (total > 0)
            targets_[t].writer->appendChunks(chunks_.data(), chunks_.size(), total);
        if (!targets_[t].sweep)
            points_.fetch_add(static_cast<std::uint64_t>(total));
    }
}

} // namespace velmora
