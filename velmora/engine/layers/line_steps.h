#pragma once
// Line steps: the gray steps of a plane source laid out line by line for a line class other
// than rows, or gathered for a few neighbouring lines at a time.

#include "engine/layers/gray_levels.h"
#include "engine/layers/large_array.h"
#include "engine/layers/line_geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::engine {

/// The gray steps of every line of a class, line after line, each in forward order, so that a
/// line is read from memory where its steps lie side by side.
struct LineSteps {
    LargeArray<std::uint8_t> steps;
    std::vector<std::size_t> offset; // first step of every line
};

/// Makes made for a class other than rows from the w x h gray steps of a plane source, row by
/// row; tiles of rows are shared out by forEach(count, body). made.steps stays null when the
/// memory could not be had.
template <class ForEach>
void buildLineSteps(LineSteps &made, LineClass lineClass, const std::uint8_t *graySteps, int w, int h,
                    ForEach &&forEach) {
    const int count = classLineCount(lineClass, w, h);
    if (count <= 0) return;
    made.offset.resize(static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (int m = 0; m < count; ++m) {
        made.offset[static_cast<std::size_t>(m)] = total;
        total += static_cast<std::size_t>(lineGeometry(lineClass, w, h, m).length);
    }
    LargeArray<std::uint8_t> steps(total);
    if (!steps) return;
    std::uint8_t *dest = steps.get();
    faultInLarge(dest, total, forEach);
    const std::size_t *offset = made.offset.data();
    const std::uint8_t *source = graySteps;
    const std::ptrdiff_t stride = w;
    // Square tiles: the pieces of the lines crossing a tile are read and written while they are
    // in the cache.
    constexpr int kTile = 64;
    const int tileRows = (h + kTile - 1) / kTile;
    forEach(tileRows, [&](int ty) {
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

/// The levels of the lines first..end-1 (at most kChunk, each in forward order) of a class other
/// than rows into gathered, line m at (m % kChunk) x gatheredLength. Walking the rows they cross,
/// the lines' pixels of a row lie side by side, so each row is read once for all of them.
template <int kChunk>
void gatherLevels(LineClass lineClass, const GroupLevels &levels, const std::uint8_t *steps, int w, int h,
                  int first, int end, std::vector<std::uint32_t> &gathered, std::size_t &gatheredLength) {
    const std::size_t room = static_cast<std::size_t>(std::max(w, h));
    if (gathered.size() < room * kChunk) gathered.resize(room * kChunk);
    gatheredLength = room;
    struct Line {
        std::uint32_t *dest;
        int x0, y0, dx, dy, top, bottom; // rows top..bottom
    };
    Line lines[kChunk];
    int count = 0, top = h, bottom = -1;
    for (int m = first; m < end; ++m, ++count) {
        const LineGeometry g = lineGeometry(lineClass, w, h, m);
        Line &l = lines[count];
        l = {gathered.data() + static_cast<std::size_t>(m % kChunk) * room, g.x0, g.y0, g.dx, g.dy, 0, -1};
        if (g.length > 0) {
            // Every class but rows moves one row per point.
            l.top = std::min(g.y0, g.y0 + (g.length - 1) * g.dy);
            l.bottom = std::max(g.y0, g.y0 + (g.length - 1) * g.dy);
            top = std::min(top, l.top);
            bottom = std::max(bottom, l.bottom);
        }
    }
    // Each row is a new cache line: ask for the coming ones early, where the middle line is.
    constexpr int kAhead = 12;
    const Line &middle = lines[count / 2];
    if (lineClass == LineClass::Columns) {
        // Column x0 + j from the top: every line holds every row.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *row =
                steps + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + lines[0].x0;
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
            if (y < l.top || y > l.bottom) continue;
            const int k = (y - l.y0) * l.dy;
            l.dest[k] = levels.atStep(row[l.x0 + k * l.dx]);
        }
    }
}

} // namespace velmora::engine
