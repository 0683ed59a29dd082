#pragma once
// Motion-line text of a plane source: every column's X and every row's Y formatted once.

#include "engine/layers/motion_line.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace velmora::engine::detail {

/// The motion lines of a plane source, whose X depends on the pixel column alone, Y on the row
/// alone and Z on neither: the text of every column's X and every row's Y is formatted once.
class PlaneText {
public:
    template <class Source> void build(const Source &source) {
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

} // namespace velmora::engine::detail
