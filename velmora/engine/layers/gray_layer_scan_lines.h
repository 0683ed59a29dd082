#pragma once
// The layer scan's line filling: a line's levels turned into the run text of every target.
// Included at the end of gray_layer_scan.h.

#include "engine/layers/gray_layer_scan.h"

namespace velmora::engine {

template <class Source>
void GrayLayerScan<Source>::fillLine(const GroupScan &group, int line, LineWork &work, Slot &slot) {
    const std::size_t targets = targets_.size();
    for (std::size_t t = 0; t < targets; ++t) {
        slot.text[t].clear();
        slot.lines[t] = 0;
    }
    if (cancel_.load(std::memory_order_relaxed)) return;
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
            if (group.lineClass == LineClass::None) return test();
            std::int8_t &known =
                straight_[static_cast<std::size_t>(group.lineClass)][static_cast<std::size_t>(line)];
            if (known < 0) known = test() ? 1 : 0;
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
                formatLine(
                    n, levelAt, nextChange, [](std::size_t) { return true; }, positionAt, putAt, straight,
                    work, slot.text.data(), slot.lines.data());
            } else {
                auto test = [xs, ys, g, n, tolerance] {
                    return detail::straightPlanePath(xs + g.x0, g.dx, ys + g.y0, g.dy, n, tolerance);
                };
                formatLine(
                    n, levelAt, nextChange, [](std::size_t) { return true; }, positionAt, putAt,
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
                const GroupLevels::StepRange range = levels.stepRangeOf(level);
                if (!reversed) return detail::firstOutside(steps, k, n, range);
                const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n - 1 - k);
                return n - 1 - static_cast<std::size_t>(detail::lastOutside(steps, last, range));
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
                if (k + kAhead < n) source_.prefetch(x + kAhead * dx, y + kAhead * dy);
            }
            const Point p = source_.sample(x, y);
            points[k] = p.pos;
            valid[k] = p.valid;
            level[k] = p.valid ? levels(p.gray255) : 0;
        }
        auto positionAt = [points](std::size_t k) { return points[k]; };
        auto putAt = [points](TextBuffer &out, int digit, std::size_t k) {
            detail::putMove(out, digit, points[k]);
        };
        auto levelAt = [level](std::size_t k) { return level[k]; };
        auto test = [positionAt, n, tolerance] { return detail::straightPath(n, positionAt, tolerance); };
        formatLine(
            n, levelAt, detail::scanForChange(n, levelAt), [valid](std::size_t k) { return valid[k]; },
            positionAt, putAt, straightOf(test), work, slot.text.data(), slot.lines.data());
    }
}

template <class Source>
template <class LevelAt, class NextChange, class ValidAt, class PositionAt, class PutAt, class Straight>
void GrayLayerScan<Source>::formatLine(std::size_t count, LevelAt levelAt, NextChange nextChange,
                                       ValidAt validAt, PositionAt positionAt, PutAt putAt, Straight straight,
                                       LineWork &work, TextBuffer *text, std::int64_t *lines) const {
    const std::size_t n = count;
    const bool dotMode = settings_.dotMode;
    const double tolerance = settings_.tolerance;
    // Whether line mode may skip the middle points of this line: asked once, when a run first needs it.
    int straightKnown = -1;
    auto segments = [&](std::size_t first, std::size_t last, TextBuffer &out) {
        if (last - first >= 2 && straightKnown < 0) straightKnown = straight() ? 1 : 0;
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
        // span of that text, since every point of the run is in a layer.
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
                if (now == before) break;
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
                if (now == before) break;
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
            if (k == n) break;
            const std::size_t first = k;
            while (k < n && validAt(k))
                ++k;
            written += segments(first, k - 1, out);
        }
    }
}

} // namespace velmora::engine
