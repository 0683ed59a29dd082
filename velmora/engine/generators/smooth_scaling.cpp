// Smooth scaling on the calling thread: area sampling along a side that shrinks, bilinear along
// one that grows, in 14-bit and 8-bit fixed point.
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

// Four channels of a pixel, each widened to 32 bits.
struct Sum {
    std::uint32_t c[4] = {};
};

inline void addWeighted(Sum &sum, std::uint32_t pixel, std::uint32_t weight) {
    for (int k = 0; k < 4; ++k)
        sum.c[k] += ((pixel >> (8 * k)) & 0xff) * weight;
}

// The area under one target pixel along a shrinking side: the first source pixel by its weight,
// the whole ones by step, the last by what is left of 1 << 14.
inline Sum areaSum(const std::uint32_t *p, int first, int step, std::ptrdiff_t stride) {
    Sum sum;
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
inline Sum blend(const Sum &a, const Sum &b, std::uint32_t w) {
    Sum out;
    for (int k = 0; k < 4; ++k)
        out.c[k] = (a.c[k] * (256 - w) + b.c[k] * w) >> 8;
    return out;
}

inline std::uint32_t packed(const Sum &sum, int shift, bool opaque) {
    std::uint32_t pixel = 0;
    for (int k = 0; k < 4; ++k)
        pixel |= ((sum.c[k] >> shift) & 0xff) << (8 * k);
    return opaque ? pixel | 0xff000000u : pixel;
}

// Two pixels mixed by a and b out of 256, two channels at a time.
inline std::uint32_t mix256(std::uint32_t x, std::uint32_t a, std::uint32_t y, std::uint32_t b) {
    std::uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = (t >> 8) & 0xff00ff;
    x = (((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b) & 0xff00ff00;
    return x | t;
}

void scaleRows(const QImage &src, QImage &dst, bool opaque) {
    const int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
    const Side xs = sideMap(sw, dw);
    const Side ys = sideMap(sh, dh);
    const std::ptrdiff_t sow = src.bytesPerLine() / 4;
    const auto *bits = reinterpret_cast<const std::uint32_t *>(src.constBits());
    // Row pointers from one bits(): scanLine() may detach, which is no work for several threads.
    uchar *outBits = dst.bits();
    const auto outStride = static_cast<std::size_t>(dst.bytesPerLine());
    // Each target row on its own: the rows come out the same whichever thread takes them.
    splitAmongThreads(dh, [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            const std::uint32_t *row = bits + ys.first[static_cast<std::size_t>(y)] * sow;
            auto *out = reinterpret_cast<std::uint32_t *>(outBits + static_cast<std::size_t>(y) * outStride);
            const int yw = ys.weight[static_cast<std::size_t>(y)];
            for (int x = 0; x < dw; ++x) {
                const std::uint32_t *p = row + xs.first[static_cast<std::size_t>(x)];
                const int xw = xs.weight[static_cast<std::size_t>(x)];
                if (xs.grows && ys.grows) {
                    const auto dx = static_cast<std::uint32_t>(xw), dy = static_cast<std::uint32_t>(yw);
                    if (dy > 0) {
                        if (dx > 0) {
                            // Down first, then across, as Qt's vector code does.
                            std::uint32_t pixel = 0;
                            for (int k = 0; k < 32; k += 8) {
                                const std::uint32_t left =
                                    (((p[0] >> k) & 0xff) * (256 - dy) + ((p[sow] >> k) & 0xff) * dy) >> 8;
                                const std::uint32_t right =
                                    (((p[1] >> k) & 0xff) * (256 - dy) + ((p[sow + 1] >> k) & 0xff) * dy) >>
                                    8;
                                pixel |= ((left * (256 - dx) + right * dx) >> 8) << k;
                            }
                            out[x] = pixel;
                        } else {
                            out[x] = mix256(p[0], 256 - dy, p[sow], dy);
                        }
                    } else {
                        out[x] = dx > 0 ? mix256(p[0], 256 - dx, p[1], dx) : p[0];
                    }
                } else if (xs.grows) {
                    Sum s = areaSum(p, yw & 0xffff, yw >> 16, sow);
                    if (xw > 0)
                        s = blend(s, areaSum(p + 1, yw & 0xffff, yw >> 16, sow),
                                  static_cast<std::uint32_t>(xw));
                    out[x] = packed(s, 14, opaque);
                } else if (ys.grows) {
                    Sum s = areaSum(p, xw & 0xffff, xw >> 16, 1);
                    if (yw > 0)
                        s = blend(s, areaSum(p + sow, xw & 0xffff, xw >> 16, 1),
                                  static_cast<std::uint32_t>(yw));
                    out[x] = packed(s, 14, opaque);
                } else {
                    // Each source row's area across, a fourth of its bits dropped, then down the rows.
                    const int xFirst = xw & 0xffff, xStep = xw >> 16;
                    const int yFirst = yw & 0xffff, yStep = yw >> 16;
                    Sum across = areaSum(p, xFirst, xStep, 1);
                    Sum s;
                    for (int k = 0; k < 4; ++k)
                        s.c[k] = (across.c[k] >> 4) * static_cast<std::uint32_t>(yFirst);
                    int left = (1 << 14) - yFirst;
                    for (; left > yStep; left -= yStep) {
                        p += sow;
                        across = areaSum(p, xFirst, xStep, 1);
                        for (int k = 0; k < 4; ++k)
                            s.c[k] += (across.c[k] >> 4) * static_cast<std::uint32_t>(yStep);
                    }
                    p += sow;
                    across = areaSum(p, xFirst, xStep, 1);
                    for (int k = 0; k < 4; ++k)
                        s.c[k] += (across.c[k] >> 4) * static_cast<std::uint32_t>(left);
                    out[x] = packed(s, 24, opaque);
                }
            }
        }
    });
}

} // namespace

bool smoothScalesItself(QImage::Format format) {
    // Qt scales pictures of 16 bits a channel in 64-bit pixels, and converts every other one to
    // 32-bit RGB first, pixel by pixel.
    switch (format) {
    case QImage::Format_Invalid:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return false;
    default:
        return true;
    }
}

QImage smoothScaled(const QImage &image, const QSize &target) {
    if (image.isNull() || target.isEmpty()) return {};
    if (target == image.size()) return image;
    if (!smoothScalesItself(image.format()))
        return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The size Qt's scaling transform gives.
    const int dw = static_cast<int>(qAbs(qreal(target.width()) / image.width()) * image.width() + 0.9999);
    const int dh = static_cast<int>(qAbs(qreal(target.height()) / image.height()) * image.height() + 0.9999);
    QImage::Format working = image.format();
    switch (working) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        break;
    default:
        working = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        break;
    }
    const QImage src = convertedPicture(image, working);
    if (src.isNull()) return {};
    QImage scaled(dw, dh, working);
    if (scaled.isNull()) return {};
    scaleRows(src, scaled, !src.hasAlphaChannel());
    scaled.setDotsPerMeterX(image.dotsPerMeterX());
    scaled.setDotsPerMeterY(image.dotsPerMeterY());
    scaled.setOffset(image.offset());
    return scaled; // in the working format, as Qt leaves it
}

} // namespace velmora::engine
