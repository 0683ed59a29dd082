// Smooth scaling on the calling thread: area sampling along a side that shrinks, bilinear along
// one that grows, in 14-bit and 8-bit fixed point, on pixels of 8 or 16 bits a channel.
#include "engine/generators/smooth_scaling.h"

#include "engine/layers/rgb_pixels.h"
#include "engine/layers/thread_team.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace velmora::engine {

namespace {

// How one side of the picture maps onto the other: for each target position the first source
// position and its weights.
struct Side {
    bool grows = false;
    std::vector<int> first; // first source pixel
    // Growing: the weight of the next pixel, 0..255. Shrinking: (step << 16) | weight of the first
    // pixel, both out of 1 << 14.
    std::vector<int> weight;
};

Side sideMap(int source, int target) {
    Side side;
    side.grows = target >= source;
    side.first.resize(static_cast<std::size_t>(target));
    side.weight.resize(static_cast<std::size_t>(target));
    const qint64 inc = (qint64(source) << 16) / target;
    const qint64 start = side.grows ? qint64(0x8000 * source / target - 0x8000) : 0;
    qint64 val = start;
    for (int i = 0; i < target; ++i, val += inc)
        side.first[static_cast<std::size_t>(i)] = static_cast<int>(std::max<qint64>(0, val >> 16));
    val = start;
    const int step = side.grows ? 0 : ((target << 14) + source - 1) / source;
    for (int i = 0; i < target; ++i, val += inc) {
        int w = 0;
        if (side.grows) {
            const qint64 pos = val >> 16;
            w = pos < 0 || pos >= source - 1 ? 0 : static_cast<int>((val >> 8) & 0xff);
        } else {
            w = static_cast<int>(((0x10000 - (val & 0xffff)) * step) >> 16) | (step << 16);
        }
        side.weight[static_cast<std::size_t>(i)] = w;
    }
    return side;
}

// Pixels of four 8-bit channels in a 32-bit word. Qt mixes two of them in one sum per channel,
// and drops four bits of each row's area before it weighs the rows.
struct Pixels32 {
    using Word = std::uint32_t;
    using Acc = std::uint32_t;
    static constexpr int kChannelBits = 8;
    static constexpr int kAcrossShift = 4;
    static constexpr int kAreaShift = 24; // of an area over both sides
    // x by a and y by b out of 256, two channels at a time.
    static Word mix(Word x, std::uint32_t a, Word y, std::uint32_t b) {
        std::uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
        t = (t >> 8) & 0xff00ff;
        x = (((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b) & 0xff00ff00;
        return x | t;
    }
};

// Pixels of four 16-bit channels in a 64-bit word. Qt weighs each of two pixels on its own before
// it adds them, and keeps every bit of a row's area.
struct Pixels64 {
    using Word = std::uint64_t;
    using Acc = std::uint64_t;
    static constexpr int kChannelBits = 16;
    static constexpr int kAcrossShift = 0;
    static constexpr int kAreaShift = 28;
    static Word mix(Word x, std::uint32_t a, Word y, std::uint32_t b) {
        Word out = 0;
        for (int k = 0; k < 64; k += 16)
            out |= ((((x >> k) & 0xffff) * a >> 8) + (((y >> k) & 0xffff) * b >> 8)) << k;
        return out;
    }
};

// Four channels of a pixel, each widened.
template <class Px> struct Sum {
    typename Px::Acc c[4] = {};
};

template <class Px> inline typename Px::Acc channel(typename Px::Word pixel, int k) {
    constexpr typename Px::Word mask = (typename Px::Word(1) << Px::kChannelBits) - 1;
    return static_cast<typename Px::Acc>((pixel >> (Px::kChannelBits * k)) & mask);
}

template <class Px> inline void addWeighted(Sum<Px> &sum, typename Px::Word pixel, std::uint32_t weight) {
    for (int k = 0; k < 4; ++k)
        sum.c[k] += channel<Px>(pixel, k) * weight;
}

// The area under one target pixel along a shrinking side: the first source pixel by its weight,
// the whole ones by step, the last by what is left of 1 << 14.
template <class Px>
inline Sum<Px> areaSum(const typename Px::Word *p, int first, int step, std::ptrdiff_t stride) {
    Sum<Px> sum;
    addWeighted(sum, *p, static_cast<std::uint32_t>(first));
    int left = (1 << 14) - first;
    for (; left > step; left -= step) {
        p += stride;
        addWeighted(sum, *p, static_cast<std::uint32_t>(step));
    }
    p += stride;
    addWeighted(sum, *p, static_cast<std::uint32_t>(left));
    return sum;
}

// (a * (256 - w) + b * w) >> 8 on each channel of two areas.
template <class Px> inline Sum<Px> blend(const Sum<Px> &a, const Sum<Px> &b, std::uint32_t w) {
    Sum<Px> out;
    for (int k = 0; k < 4; ++k)
        out.c[k] = (a.c[k] * (256 - w) + b.c[k] * w) >> 8;
    return out;
}

template <class Px> inline typename Px::Word packed(const Sum<Px> &sum, int shift) {
    constexpr typename Px::Word mask = (typename Px::Word(1) << Px::kChannelBits) - 1;
    typename Px::Word pixel = 0;
    for (int k = 0; k < 4; ++k)
        pixel |= ((typename Px::Word(sum.c[k]) >> shift) & mask) << (Px::kChannelBits * k);
    return pixel;
}

// opaque: the alpha channel comes out full (Qt's 32-bit RGB scaling); or as worked out.
template <class Px> void scaleRows(const QImage &src, QImage &dst, typename Px::Word opaque) {
    using Word = typename Px::Word;
    const int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
    const Side xs = sideMap(sw, dw);
    const Side ys = sideMap(sh, dh);
    const std::ptrdiff_t sow = src.bytesPerLine() / static_cast<std::ptrdiff_t>(sizeof(Word));
    const auto *bits = reinterpret_cast<const Word *>(src.constBits());
    // Row pointers from one bits(): scanLine() may detach, which is no work for several threads.
    uchar *outBits = dst.bits();
    const auto outStride = static_cast<std::size_t>(dst.bytesPerLine());
    // Each target row on its own: the rows come out the same whichever thread takes them.
    splitAmongThreads(dh, [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            const Word *row = bits + ys.first[static_cast<std::size_t>(y)] * sow;
            auto *out = reinterpret_cast<Word *>(outBits + static_cast<std::size_t>(y) * outStride);
            const int yw = ys.weight[static_cast<std::size_t>(y)];
            for (int x = 0; x < dw; ++x) {
                const Word *p = row + xs.first[static_cast<std::size_t>(x)];
                const int xw = xs.weight[static_cast<std::size_t>(x)];
                if (xs.grows && ys.grows) {
                    const auto dx = static_cast<std::uint32_t>(xw), dy = static_cast<std::uint32_t>(yw);
                    if (dy > 0) {
                        // Down first, then across, as Qt's vector code does.
                        const Word left = Px::mix(p[0], 256 - dy, p[sow], dy);
                        out[x] = dx > 0 ? Px::mix(left, 256 - dx, Px::mix(p[1], 256 - dy, p[sow + 1], dy), dx)
                                        : left;
                    } else {
                        out[x] = dx > 0 ? Px::mix(p[0], 256 - dx, p[1], dx) : p[0];
                    }
                } else if (xs.grows) {
                    Sum<Px> s = areaSum<Px>(p, yw & 0xffff, yw >> 16, sow);
                    if (xw > 0)
                        s = blend(s, areaSum<Px>(p + 1, yw & 0xffff, yw >> 16, sow),
                                  static_cast<std::uint32_t>(xw));
                    out[x] = packed(s, 14) | opaque;
                } else if (ys.grows) {
                    Sum<Px> s = areaSum<Px>(p, xw & 0xffff, xw >> 16, 1);
                    if (yw > 0)
                        s = blend(s, areaSum<Px>(p + sow, xw & 0xffff, xw >> 16, 1),
                                  static_cast<std::uint32_t>(yw));
                    out[x] = packed(s, 14) | opaque;
                } else {
                    // Each source row's area across, then down the rows.
                    const int xFirst = xw & 0xffff, xStep = xw >> 16;
                    const int yFirst = yw & 0xffff, yStep = yw >> 16;
                    Sum<Px> across = areaSum<Px>(p, xFirst, xStep, 1);
                    Sum<Px> s;
                    for (int k = 0; k < 4; ++k)
                        s.c[k] = (across.c[k] >> Px::kAcrossShift) * static_cast<std::uint32_t>(yFirst);
                    int left = (1 << 14) - yFirst;
                    for (; left > yStep; left -= yStep) {
                        p += sow;
                        across = areaSum<Px>(p, xFirst, xStep, 1);
                        for (int k = 0; k < 4; ++k)
                            s.c[k] += (across.c[k] >> Px::kAcrossShift) * static_cast<std::uint32_t>(yStep);
                    }
                    p += sow;
                    across = areaSum<Px>(p, xFirst, xStep, 1);
                    for (int k = 0; k < 4; ++k)
                        s.c[k] += (across.c[k] >> Px::kAcrossShift) * static_cast<std::uint32_t>(left);
                    out[x] = packed(s, Px::kAreaShift) | opaque;
                }
            }
        }
    });
}

} // namespace

QImage smoothScaled(const QImage &image, const QSize &target) {
    if (image.isNull() || target.isEmpty()) return {};
    if (target == image.size()) return image;
    // The size Qt's scaling transform gives.
    const int dw = static_cast<int>(qAbs(qreal(target.width()) / image.width()) * image.width() + 0.9999);
    const int dh = static_cast<int>(qAbs(qreal(target.height()) / image.height()) * image.height() + 0.9999);
    // Qt scales pictures of 16 bits a channel in 64-bit pixels, premultiplied where they have
    // alpha, and converts every other one to 32-bit RGB first.
    QImage::Format working = image.format();
    switch (working) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        break;
    case QImage::Format_RGBA64:
        working = QImage::Format_RGBA64_Premultiplied;
        break;
    default:
        working = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        break;
    }
    const QImage src = convertedPicture(image, working);
    if (src.isNull()) return {};
    QImage scaled(dw, dh, working);
    if (scaled.isNull()) return {};
    if (src.depth() == 64)
        scaleRows<Pixels64>(src, scaled, 0);
    else
        scaleRows<Pixels32>(src, scaled, src.hasAlphaChannel() ? 0 : 0xff000000u);
    scaled.setDotsPerMeterX(image.dotsPerMeterX());
    scaled.setDotsPerMeterY(image.dotsPerMeterY());
    scaled.setOffset(image.offset());
    return scaled; // in the working format, as Qt leaves it
}

} // namespace velmora::engine
