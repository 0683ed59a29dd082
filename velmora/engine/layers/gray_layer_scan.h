#pragma once
// The layer scan: one pass per angle group over a source's lines, every layer's runs taken from
// each line at once, the lines filled in parallel and written in order.

#include "engine/layers/gcode_layer_writer.h"
#include "engine/layers/gray_levels.h"
#include "engine/layers/line_geometry.h"
#include "engine/layers/line_steps.h"
#include "engine/layers/plane_text.h"
#include "engine/layers/run_format.h"
#include "engine/layers/scan_point.h"
#include "engine/layers/step_search.h"
#include "engine/layers/straight_line.h"
#include "engine/layers/text_buffer.h"
#include "engine/layers/thread_team.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class AfterCancel {
    PassRemainingGroups, ///< the remaining groups run without work and still report progress
    StopGroups           ///< no further group starts
};

struct LayerScanSettings {
    bool dotMode = false;           ///< every point a rapid move; otherwise simplified segments
    bool bidirectional = true;      ///< fill mode 0
    bool sweep = false;             ///< sweep pass in the first group (needs a sweep writer)
    double tolerance = 5e-7;        ///< line mode: farthest a dropped middle point may lie off the chord
    bool walkNoneClassLines = true; ///< an angle without a class walks W + H empty lines
    AfterCancel afterCancel = AfterCancel::PassRemainingGroups;
    bool progressInGroups = false; ///< also report progress while a group is written, every 1 %
};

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
/// in order, in write blocks, each file of a block by one thread, so the bytes do not depend on
/// the number of threads.
template <class Source> class GrayLayerScan {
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

    /// Runs lead() on the calling thread with the team of threads up (ThreadTeam), so that the
    /// loops it shares out (parallelFor) and the groups it runs find the helpers waiting.
    template <class Lead> void withTeam(Lead &&lead) { inTeam(lead); }
    /// body(i) for every i in 0..count-1, shared among the team; returns when all are done.
    /// Outside withTeam and run, the calling thread does them all.
    template <class Body> void parallelFor(int count, Body &&body) { team_.parallelFor(count, body); }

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
    /// layer began, the dot-mode text of the line's points, and the texts of a file's write block.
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

    static constexpr int kChunk = 8;         // most neighbouring lines a thread takes at a time
    static constexpr int kStopped = 1 << 30; // next_ after a stop: no line left to take

    /// Lines are taken in chunks by every thread. The calling thread hands out the complete lines
    /// in order, in write blocks of up to half the ring, one file of a block per claim, and stops
    /// the taking on cancel or when a file has failed.
    void scanLines(const GroupScan &group, LayerFileSet &files);
    /// Runs lead() on the calling thread while the other threads of one team help with every
    /// group it opens: one team serves all groups.
    template <class Lead> void inTeam(Lead &&lead);
    /// The calling thread's part of one group; returns when every line is written.
    void leadGroup(LayerFileSet &files, LineWork &work);
    /// Takes the next chunk of lines when all its slots are free (the lines they held are written)
    /// and fills them.
    bool takeChunk(int written, LineWork &work);
    /// Writes one file of the write block being written, when one is left to claim.
    bool claimWrite(LineWork &work);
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
    // Lead thread only: told (lines written, lines of the group) after each write block, and the
    // number of groups of the run whose write blocks are held to 1 % of it (0: no limit).
    std::function<void(int, int)> groupProgress_;
    int blockCap_ = 0;
    // The write block being written: lines jobFirst_..jobEnd_-1; jobNext_ is the next target to
    // claim, jobsDone_ counts the targets written (jobGoal_ once the block is complete).
    std::atomic<int> jobFirst_{0};
    std::atomic<int> jobEnd_{0};
    std::atomic<int> jobNext_{kStopped};
    std::atomic<int> jobsDone_{0};
    std::atomic<int> jobGoal_{0};
    GroupScan group_{}; // the group being scanned
    // The helpers' work while a group is open: a file of the write block, else a chunk of lines.
    // The team is woken on every new write block, written block and opened group.
    ThreadTeam team_;
    // Whether line mode may skip the middle points of a line, by class and line: -1 not known
    // yet. A line holds the same points in every group of its class, so it is worked out once.
    std::array<std::vector<std::int8_t>, 4> straight_;
    detail::PlaneText planeText_; // plane sources: the text of every column's X and row's Y
    bool planeTextBuilt_ = false;
    /// Plane sources: the line steps of every class other than rows (those are the source's
    /// own). Made once per class; without them (no memory) gatherLevels serves.
    std::array<LineSteps, 4> lineSteps_;
    /// The steps of line m in forward order, or null when the class has none made.
    const std::uint8_t *lineStepsOf(LineClass lineClass, int line) const {
        if constexpr (kPlane) {
            if (lineClass == LineClass::Rows)
                return source_.graySteps() + static_cast<std::ptrdiff_t>(line) * source_.width();
            if (lineClass == LineClass::None) return nullptr;
            const LineSteps &l = lineSteps_[static_cast<std::size_t>(lineClass)];
            return l.steps ? l.steps.get() + l.offset[static_cast<std::size_t>(line)] : nullptr;
        }
        return nullptr;
    }
};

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
                    buildLineSteps(lineSteps_[static_cast<std::size_t>(lineClass)], lineClass,
                                   source_.graySteps(), source_.width(), source_.height(),
                                   [this](int count, auto &&body) { team_.parallelFor(count, body); });
            }
        }
        int sum = 0;
        int reported = 0;
        bool first = true;
        for (const auto &[key, layers] : groups) {
            if (settings_.afterCancel == AfterCancel::StopGroups && cancel_.load()) break;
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
                blockCap_ = groupCount;
            }
            processAngleGroup(key, layers, thresholds, files, first && settings_.sweep && files.sweep());
            groupProgress_ = nullptr;
            blockCap_ = 0;
            first = false;
            sum += 100;
            progress(sum / groupCount);
        }
    });
}

template <class Source> template <class Lead> void GrayLayerScan<Source>::inTeam(Lead &&lead) {
    if (team_.leading()) {
        lead();
        return;
    }
    const int threads = ThreadTeam::threadCount();
    if (work_.size() < static_cast<std::size_t>(threads)) work_.resize(static_cast<std::size_t>(threads));
    team_.run(threads, lead);
}

template <class Source>
void GrayLayerScan<Source>::processAngleGroup(double key, const std::vector<int> &layers,
                                              const std::vector<int> &thresholds, LayerFileSet &files,
                                              bool sweepNow) {
    const LineClass lineClass = lineClassForAngle(key);
    const int w = source_.width();
    const int h = source_.height();
    int n = classLineCount(lineClass, w, h);
    if (lineClass == LineClass::None && settings_.walkNoneClassLines) n = w + h;
    // A file that failed ends the run like a cancel: nothing more can reach it.
    if (n <= 0 || cancel_.load() || files.firstFailure()) return;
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
    if (sweepNow && files.sweep()) targets_.push_back({files.sweep(), true});
    const GroupLevels levels(layers, thresholds);
    if (lineClass != LineClass::None) {
        auto &known = straight_[static_cast<std::size_t>(lineClass)];
        if (known.size() < static_cast<std::size_t>(n)) known.resize(static_cast<std::size_t>(n), -1);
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

template <class Source> void GrayLayerScan<Source>::scanLines(const GroupScan &group, LayerFileSet &files) {
    inTeam([&] {
        group_ = group;
        next_.store(0);
        written_.store(0);
        jobNext_.store(kStopped);
        jobsDone_.store(0);
        jobGoal_.store(0);
        auto help = [this](int helper) {
            LineWork &work = work_[static_cast<std::size_t>(helper)];
            return claimWrite(work) || takeChunk(written_.load(std::memory_order_acquire), work);
        };
        team_.openJob(help); // publishes the group to the helpers
        try {
            leadGroup(files, work_[0]);
        } catch (...) {
            team_.fail();
            next_.store(kStopped);
        }
        // The group's state may change only once no helper works on it.
        team_.closeJob();
        if (team_.failed()) team_.rethrowFailure();
    });
}

template <class Source> bool GrayLayerScan<Source>::takeChunk(int written, LineWork &work) {
    const int n = group_.lines;
    const int chunk = chunk_;
    int m = next_.load();
    while (m < n && m + chunk <= written + ring_) {
        if (next_.compare_exchange_weak(m, m + chunk)) {
            int line = m;
            try {
                if constexpr (kPlane) {
                    if (!lineStepsOf(group_.lineClass, m))
                        gatherLevels<kChunk>(group_.lineClass, *group_.levels, source_.graySteps(),
                                             source_.width(), source_.height(), m, std::min(m + chunk, n),
                                             work.gathered, work.gatheredLength);
                }
                for (; line < std::min(m + chunk, n); ++line) {
                    Slot &slot = slotOf(line);
                    fillLine(group_, line, work, slot);
                    slot.line.store(line, std::memory_order_release);
                    slot.line.notify_one();
                }
            } catch (...) {
                // The leader stops the group once it sees the failure; the lines taken still
                // count as complete so that it does not wait for them (their files are dropped).
                team_.fail();
                for (; line < std::min(m + chunk, n); ++line) {
                    slotOf(line).line.store(line, std::memory_order_release);
                    slotOf(line).line.notify_one();
                }
            }
            return true;
        }
    }
    return false;
}

template <class Source> bool GrayLayerScan<Source>::claimWrite(LineWork &work) {
    const int targets = static_cast<int>(targets_.size());
    if (jobNext_.load(std::memory_order_relaxed) >= targets) return false;
    const int t = jobNext_.fetch_add(1, std::memory_order_acq_rel);
    if (t >= targets) return false;
    const int goal = jobGoal_.load(std::memory_order_relaxed);
    try {
        writeTarget(static_cast<std::size_t>(t), jobFirst_.load(std::memory_order_relaxed),
                    jobEnd_.load(std::memory_order_relaxed), work);
    } catch (...) {
        team_.fail(); // the block still ends, and the leader stops the group
    }
    if (jobsDone_.fetch_add(1, std::memory_order_acq_rel) + 1 == goal) jobsDone_.notify_all();
    return true;
}

template <class Source> void GrayLayerScan<Source>::leadGroup(LayerFileSet &files, LineWork &work) {
    const int n = group_.lines;
    const int ring = ring_;
    const int chunk = chunk_;
    const int targets = static_cast<int>(targets_.size());
    // The calling thread hands out the complete lines in order, and writes and scans too.
    int end = n; // lines that will be complete: all, or those taken before a stop
    bool stopped = false;
    bool writing = false; // a write block is being written
    int blockEnd = 0;
    int done = 0;
    while (done < end) {
        if (writing) {
            const int finished = jobsDone_.load(std::memory_order_acquire);
            if (finished == jobGoal_.load(std::memory_order_relaxed)) {
                writing = false;
                done = blockEnd;
                written_.store(done, std::memory_order_release);
                if (groupProgress_) groupProgress_(done, n);
                if (!stopped && (cancel_.load() || files.firstFailure() || team_.failed())) {
                    stopped = true;
                    end = std::min(next_.exchange(kStopped), n);
                }
                team_.wake();
                continue;
            }
            if (claimWrite(work) || (!stopped && takeChunk(done, work))) continue;
            jobsDone_.wait(finished, std::memory_order_acquire);
            continue;
        }
        int ready = done;
        while (ready < end && slotOf(ready).line.load(std::memory_order_acquire) == ready)
            ++ready;
        // With progress in groups, a write block is at most 1 % of the run's work.
        int block = ring / 2;
        if (blockCap_ > 0) {
            block = std::min(block, std::max(1, static_cast<int>(std::int64_t(n) * blockCap_ / 100)));
            ready = std::min(ready, done + block);
        }
        const int taken = next_.load();
        const bool canScan = !stopped && taken < end && taken + chunk <= done + ring;
        if (ready > done && (ready - done >= block || !canScan)) {
            jobFirst_.store(done, std::memory_order_relaxed);
            jobEnd_.store(ready, std::memory_order_relaxed);
            jobGoal_.store(jobsDone_.load(std::memory_order_relaxed) + targets, std::memory_order_relaxed);
            jobNext_.store(0, std::memory_order_release);
            writing = true;
            blockEnd = ready;
            team_.wake();
            continue;
        }
        if (canScan && takeChunk(done, work)) continue;
        // Nothing to write yet and nothing to take: wait for the next line in order.
        Slot &slot = slotOf(done);
        const int held = slot.line.load(std::memory_order_acquire);
        if (held != done) slot.line.wait(held);
    }
}

template <class Source>
void GrayLayerScan<Source>::writeTarget(std::size_t target, int first, int end, LineWork &work) {
    std::int64_t total = 0;
    work.chunks.clear();
    for (int line = first; line < end; ++line) {
        const Slot &slot = slots_[static_cast<std::size_t>(line % ring_)];
        if (slot.lines[target] > 0) work.chunks.push_back(slot.text[target].view());
        total += slot.lines[target];
    }
    // Each target has a file of its own, so target by target gives every file the same bytes as
    // line by line would.
    if (total > 0) targets_[target].writer->appendChunks(work.chunks.data(), work.chunks.size(), total);
    if (!targets_[target].sweep) points_.fetch_add(static_cast<std::uint64_t>(total));
}

} // namespace velmora::engine

#include "engine/layers/gray_layer_scan_lines.h"
