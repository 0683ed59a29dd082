#pragma once

// The gray-level layer algorithm shared by the image and the model path generators: histogram,
// thresholds, angle groups, scan-line classes, batches of lines filled in parallel and the runs
// that every layer takes from a line. A generator brings its working image, a Source that turns
// a pixel into a ScanPoint (its gray order and its position rule) and its LayerScanSettings.

#include "engine/gcode_layer_writer.h"
#include "engine/scan_point.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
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

/// One run of the layer algorithm over a Source:
///   using Point = ScanPoint<Position>;  int width() const;  int height() const;
///   Point sample(int x, int y) const;   // called from many threads at once
///   void prefetch(int x, int y) const;  // optional: a pixel that sample() will soon read
/// Lines are scanned and formatted in parallel; the files are written by the calling thread
/// alone, in a fixed order, so the bytes do not depend on the number of threads.
template <class Source>
class GrayLayerScan {
public:
    using Point = typename Source::Point;

    GrayLayerScan(const Source &source, const LayerScanSettings &settings, const std::atomic<bool> &cancel);

    /// Processes the groups in key order and calls progress(percent) after each one.
    /// thresholds come from layerThresholds (never increasing from one layer to the next).
    template <class Progress>
    void run(const AngleGroups &groups, const std::vector<int> &thresholds, LayerFileSet &files,
             Progress &&progress);

    /// One angle group, batch by batch; the sweep file takes the group's lines when sweepNow.
    void processAngleGroup(double key, const std::vector<int> &layers, const std::vector<int> &thresholds,
                           LayerFileSet &files, bool sweepNow);

    /// Motion lines written to layer files (the sweep file does not count).
    std::uint64_t points() const { return points_.load(); }

private:
    struct Target {
        GCodeLayerWriter *writer;
        double threshold;
        bool sweep; // every valid point, line mode, not counted
    };
    struct TextSet {
        std::vector<std::string> text; // [line * targets + target]
        std::vector<std::int64_t> lines;
        int lineCount = 0;
    };

    /// Fills the slots of lines firstLine.. in parallel and formats their runs into set; the
    /// calling thread first writes the previous set, so writing overlaps the scan.
    void scanLines(int firstLine, int lineCount, bool forward, LineClass lineClass, TextSet &set,
                   TextSet &previous);
    /// Appends a formatted set to the files, target by target, lines in order.
    void writeLayerRuns(TextSet &set);

    const Source &source_;
    LayerScanSettings settings_;
    const std::atomic<bool> &cancel_;
    std::atomic<std::uint64_t> points_{0};
    std::vector<Target> targets_;
    std::uint16_t layerTargets_ = 0;
    std::vector<std::vector<Point>> slots_;
    std::vector<std::vector<std::uint16_t>> levels_; // per point: how many of the group's layers take it
    std::vector<std::string_view> chunks_;
    TextSet sets_[2];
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

template <class Point, class InRun>
std::int64_t formatRuns(const Point *points, std::size_t count, InRun inRun, bool dotMode, double tolerance,
                        std::string &out) {
    char line[kMaxMoveLine];
    auto put = [&](int digit, const Point &p) {
        const int n = formatMove(line, digit, static_cast<double>(p.pos.X), static_cast<double>(p.pos.Y),
                                 p.pos.z());
        out.append(line, static_cast<std::size_t>(n));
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
                put(0, points[k]);
            written += static_cast<std::int64_t>(last - first + 1);
            continue;
        }
        // Keep a middle point only where the path bends by more than the tolerance.
        put(0, points[first]);
        ++written;
        const Point *a = &points[first];
        for (std::size_t k = first + 1; k + 1 <= last; ++k) {
            const Point &b = points[k];
            const Point &c = points[k + 1];
            const double ax = a->pos.X, ay = a->pos.Y;
            const double bx = b.pos.X, by = b.pos.Y;
            const double cx = c.pos.X, cy = c.pos.Y;
            const double cross = std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
            const double len2 = (cx - ax) * (cx - ax) + (cy - ay) * (cy - ay);
            // Points clearly on the chord are dropped without the square root and the division;
            // the margin is far wider than their rounding, so the outcome is the same.
            if (cross * cross < tolerance * tolerance * len2 * (1 - 1e-6))
                continue;
            const double len = std::sqrt(len2);
            if (len >= 1e-10 && cross / len > tolerance) {
                put(1, b);
                ++written;
                a = &b;
            }
        }
        put(1, points[last]);
        ++written;
    }
    return written;
}

template <class Source>
GrayLayerScan<Source>::GrayLayerScan(const Source &source, const LayerScanSettings &settings,
                                     const std::atomic<bool> &cancel)
    : source_(source), settings_(settings), cancel_(cancel), slots_(kBatchLines),
      levels_(kBatchLines) {}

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

    targets_.clear();
    for (int j : layers)
        targets_.push_back({&files.layer(j), static_cast<double>(thresholds[static_cast<std::size_t>(j)]), false});
    layerTargets_ = static_cast<std::uint16_t>(targets_.size());
    if (sweepNow && files.sweep())
        targets_.push_back({files.sweep(), 0.0, true});

    // Text of one pass is held until the next pass has been scanned; with many layers per
    // group a batch is scanned in smaller passes so that this stays bounded.
    constexpr std::size_t kTextBudget = std::size_t(64) << 20;
    const std::size_t worstLine = targets_.size() * static_cast<std::size_t>(std::max(w, h)) * 40;
    const int pass = static_cast<int>(std::clamp<std::size_t>(kTextBudget / std::max<std::size_t>(worstLine, 1),
                                                              16, kBatchLines));

    int current = 0;
    sets_[0].lineCount = sets_[1].lineCount = 0;
    const int batches = (n + kBatchLines - 1) / kBatchLines;
    for (int b = 0; b < batches; ++b) {
        // A file that failed ends the run like a cancel: nothing more can reach it.
        if (cancel_.load() || files.firstFailure())
            break;
        const int first = b * kBatchLines;
        const int count = std::min(n - first, kBatchLines);
        for (int s = 0; s < count; s += pass) {
            scanLines(first + s, std::min(pass, count - s), batchForward(b, settings_.bidirectional), lineClass,
                      sets_[current], sets_[1 - current]);
            current = 1 - current;
        }
    }
    writeLayerRuns(sets_[1 - current]);
}

template <class Source>
void GrayLayerScan<Source>::scanLines(int firstLine, int lineCount, bool forward, LineClass lineClass,
                                      TextSet &set, TextSet &previous) {
    const int w = source_.width();
    const int h = source_.height();
    const std::size_t targets = targets_.size();
    if (set.text.size() < targets * kBatchLines) {
        set.text.resize(targets * kBatchLines);
        set.lines.resize(targets * kBatchLines);
    }
    set.lineCount = lineCount;
#pragma omp parallel
    {
#pragma omp master
        writeLayerRuns(previous);
        // Dynamic: the thread that writes joins late; each line still fills only its own slot.
#pragma omp for schedule(dynamic, 16)
        for (int i = 0; i < lineCount; ++i) {
            auto &slot = slots_[static_cast<std::size_t>(i)];
            slot.clear();
            const std::size_t base = static_cast<std::size_t>(i) * targets;
            for (std::size_t t = 0; t < targets; ++t) {
                set.text[base + t].clear();
                set.lines[base + t] = 0;
            }
            if (cancel_.load(std::memory_order_relaxed))
                continue;
            const LineGeometry g = lineGeometry(lineClass, w, h, firstLine + i);
            slot.reserve(static_cast<std::size_t>(g.length));
            int x = g.x0, y = g.y0, dx = g.dx, dy = g.dy;
            if (!forward && g.length > 0) {
                x += (g.length - 1) * dx;
                y += (g.length - 1) * dy;
                dx = -dx;
                dy = -dy;
            }
            constexpr int kAhead = 16;
            for (int k = 0; k < g.length; ++k, x += dx, y += dy) {
                // Columns and diagonals touch a new cache line per pixel: ask for it early.
                if constexpr (requires { source_.prefetch(x, y); }) {
                    if (k + kAhead < g.length)
                        source_.prefetch(x + kAhead * dx, y + kAhead * dy);
                }
                slot.push_back(source_.sample(x, y));
            }
            // Thresholds never increase along a group's layers, so the layers that take a point
            // are always the first few: one level per point serves every layer of the group.
            auto &level = levels_[static_cast<std::size_t>(i)];
            level.resize(slot.size());
            for (std::size_t k = 0; k < slot.size(); ++k) {
                std::uint16_t lv = 0;
                if (slot[k].valid) {
                    while (lv < layerTargets_ && slot[k].gray255 <= targets_[lv].threshold)
                        ++lv;
                }
                level[k] = lv;
            }
            // The runs of every layer while the line's points are still in cache.
            for (std::size_t t = 0; t < targets; ++t) {
                auto &text = set.text[base + t];
                if (targets_[t].sweep) {
                    set.lines[base + t] = formatRuns(
                        slot.data(), slot.size(), [&slot](std::size_t k) { return slot[k].valid; }, false,
                        settings_.tolerance, text);
                } else {
                    const auto need = static_cast<std::uint16_t>(t);
                    set.lines[base + t] = formatRuns(
                        slot.data(), slot.size(), [&level, need](std::size_t k) { return level[k] > need; },
                        settings_.dotMode, settings_.tolerance, text);
                }
            }
        }
    }
}

template <class Source>
void GrayLayerScan<Source>::writeLayerRuns(TextSet &set) {
    const std::size_t targets = targets_.size();
    // Each target has a file of its own, so target by target gives every file the same bytes as
    // line by line would.
    for (std::size_t t = 0; t < targets; ++t) {
        std::int64_t total = 0;
        chunks_.clear();
        for (int i = 0; i < set.lineCount; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) * targets + t;
            if (set.lines[k] > 0)
                chunks_.emplace_back(set.text[k]);
            total += set.lines[k];
        }
        if (total > 0)
            targets_[t].writer->appendChunks(chunks_.data(), chunks_.size(), total);
        if (!targets_[t].sweep)
            points_.fetch_add(static_cast<std::uint64_t>(total));
    }
    set.lineCount = 0;
}

} // namespace velmora
