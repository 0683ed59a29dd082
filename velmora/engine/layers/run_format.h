#pragma once
// Run text: the motion lines of the runs of a line, every point in dot mode, the simplified
// segments in line mode.

#include "engine/layers/motion_line.h"
#include "engine/layers/scan_point.h"
#include "engine/layers/text_buffer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::engine {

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

namespace detail {

template <class Position> void putMove(TextBuffer &out, int digit, const Position &p) {
    char *dest = out.reserve(kMaxMoveLine);
    out.commit(static_cast<std::size_t>(
        formatMove(dest, digit, static_cast<double>(p.X), static_cast<double>(p.Y), p.z())));
}

template <class Position> void putMove(std::string &out, int digit, const Position &p) {
    char line[kMaxMoveLine];
    out.append(line, static_cast<std::size_t>(
                         formatMove(line, digit, static_cast<double>(p.X), static_cast<double>(p.Y), p.z())));
}

/// formatSegments over positionAt(k), the position of point k; putAt(out, digit, k) writes the
/// motion line of point k.
template <class PositionAt, class PutAt, class Out>
std::int64_t segments(PositionAt positionAt, PutAt putAt, std::size_t first, std::size_t last,
                      double tolerance, bool straight, Out &out) {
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
            if (cross * cross < tolerance * tolerance * len2 * (1 - 1e-6)) continue;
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

} // namespace detail

template <class Point>
std::int64_t formatSegments(const Point *points, std::size_t first, std::size_t last, double tolerance,
                            bool straight, std::string &out) {
    return detail::segments([points](std::size_t k) { return detail::positionOf(points[k]); },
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
        if (i == count) break;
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

} // namespace velmora::engine
