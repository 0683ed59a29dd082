// The density recorded in PNG, JPEG, TIFF and BMP files, and pictures loaded with it.
#include "engine/support/picture_density.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace velmora::engine {
namespace {

using Bytes = std::span<const unsigned char>;

constexpr double kMetresPerInch = 0.0254;

// Bounds-checked reads; a record that runs past the end of the file counts as absent.
struct Reader {
    Bytes data;
    bool bigEndian = false;

    bool has(std::size_t offset, std::size_t length) const {
        return offset <= data.size() && length <= data.size() - offset;
    }
    uint32_t u16(std::size_t o) const {
        return bigEndian ? (data[o] << 8 | data[o + 1]) : (data[o] | data[o + 1] << 8);
    }
    uint32_t u32(std::size_t o) const {
        return bigEndian ? (uint32_t(data[o]) << 24 | uint32_t(data[o + 1]) << 16 |
                            uint32_t(data[o + 2]) << 8 | data[o + 3])
                         : (uint32_t(data[o + 3]) << 24 | uint32_t(data[o + 2]) << 16 |
                            uint32_t(data[o + 1]) << 8 | data[o]);
    }
};

QSize toDotsPerMetre(double x, double y, double metresPerUnit) {
    const double mx = x / metresPerUnit;
    const double my = y / metresPerUnit;
    if (!(mx >= 1 && my >= 1 && mx < 2e9 && my < 2e9)) return {};
    return {static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my))};
}

// PNG: pHYs before the first IDAT, in pixels per metre (unit 1); unit 0 is only an aspect ratio.
QSize png(Bytes file) {
    Reader r{file, true};
    for (std::size_t o = 8; r.has(o, 8);) {
        const uint32_t length = r.u32(o);
        const unsigned char *type = file.data() + o + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "pHYs", 4) == 0) {
            if (length < 9 || !r.has(o + 8, 9) || file[o + 16] != 1) return {};
            return toDotsPerMetre(r.u32(o + 8), r.u32(o + 12), 1.0);
        }
        if (length > file.size()) break;
        o += 12 + static_cast<std::size_t>(length);
    }
    return {};
}

// TIFF structure (a TIFF file, or the Exif block of a JPEG): XResolution, YResolution and
// ResolutionUnit of the first directory. Unit 1 means no absolute unit; inches when absent.
QSize tiffResolution(Bytes tiff) {
    if (tiff.size() < 8) return {};
    Reader r{tiff, false};
    if (std::memcmp(tiff.data(), "MM\0*", 4) == 0)
        r.bigEndian = true;
    else if (std::memcmp(tiff.data(), "II*\0", 4) != 0)
        return {};
    const std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return {};
    const uint32_t entries = r.u16(ifd);
    std::optional<double> x, y;
    uint32_t unit = 2;
    auto rational = [&](std::size_t entry) -> std::optional<double> {
        if (r.u16(entry + 2) != 5 || r.u32(entry + 4) < 1) // RATIONAL, at least one
            return std::nullopt;
        const std::size_t at = r.u32(entry + 8);
        if (!r.has(at, 8) || r.u32(at + 4) == 0) return std::nullopt;
        return double(r.u32(at)) / double(r.u32(at + 4));
    };
    for (uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
        if (!r.has(entry, 12)) break;
        switch (r.u16(entry)) {
        case 282:
            x = rational(entry);
            break;
        case 283:
            y = rational(entry);
            break;
        case 296:
            if (r.u16(entry + 2) == 3) // SHORT, stored in the entry itself
                unit = r.u16(entry + 8);
            break;
        default:
            break;
        }
    }
    if (!x || !y) return {};
    if (unit == 2) return toDotsPerMetre(*x, *y, kMetresPerInch);
    if (unit == 3) return toDotsPerMetre(*x, *y, 0.01);
    return {};
}

// JPEG: the JFIF density when it names a unit, else the Exif resolution; both come before the
// scan.
QSize jpeg(Bytes file) {
    Reader r{file, true};
    QSize exif;
    for (std::size_t o = 2; r.has(o, 4) && file[o] == 0xFF;) {
        const unsigned char marker = file[o + 1];
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            break;
        const std::size_t length = r.u16(o + 2);
        if (length < 2 || !r.has(o + 2, length)) break;
        const Bytes segment = file.subspan(o + 4, length - 2);
        if (marker == 0xE0 && segment.size() >= 12 && std::memcmp(segment.data(), "JFIF\0", 5) == 0) {
            const Reader s{segment, true};
            const unsigned units = segment[7];
            if (units == 1) return toDotsPerMetre(s.u16(8), s.u16(10), kMetresPerInch);
            if (units == 2) return toDotsPerMetre(s.u16(8), s.u16(10), 0.01);
        } else if (marker == 0xE1 && exif.isEmpty() && segment.size() > 6 &&
                   std::memcmp(segment.data(), "Exif\0\0", 6) == 0) {
            exif = tiffResolution(segment.subspan(6));
        }
        o += 2 + length;
    }
    return exif;
}

// BMP: the pixels per metre of a BITMAPINFOHEADER or later; 0 means none.
QSize bmp(Bytes file) {
    Reader r{file, false};
    if (!r.has(14, 4) || r.u32(14) < 40 || !r.has(38, 8)) return {};
    const auto x = static_cast<int32_t>(r.u32(38));
    const auto y = static_cast<int32_t>(r.u32(42));
    if (x <= 0 || y <= 0) return {};
    return {x, y};
}

} // namespace

QSize recordedDotsPerMetre(std::span<const unsigned char> file) {
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() >= 8 && std::memcmp(file.data(), pngSignature, 8) == 0) return png(file);
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return jpeg(file);
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return bmp(file);
    return tiffResolution(file);
}

QSize recordedDotsPerMetre(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return {};
    // Mapped, not read: a TIFF may keep its directory at the end of a large file.
    if (uchar *mapped = file.map(0, file.size()))
        return recordedDotsPerMetre(Bytes(mapped, static_cast<std::size_t>(file.size())));
    const QByteArray all = file.readAll();
    return recordedDotsPerMetre(Bytes(reinterpret_cast<const unsigned char *>(all.constData()),
                                      static_cast<std::size_t>(all.size())));
}

QImage loadPicture(const QString &path) {
    QImage picture(path);
    if (picture.isNull()) return picture;
    const QSize recorded = recordedDotsPerMetre(path);
    picture.setDotsPerMeterX(recorded.width() > 0 ? recorded.width() : -1);
    picture.setDotsPerMeterY(recorded.height() > 0 ? recorded.height() : -1);
    return picture;
}

int wholeDpi(int dotsPerMetre) {
    const double dpi = dotsPerMetre * 0.0254;
    return dpi >= 1 ? static_cast<int>(std::lround(dpi)) : 0;
}

bool hasWholeDpi(const QImage &picture) {
    return wholeDpi(picture.dotsPerMeterX()) > 0 && wholeDpi(picture.dotsPerMeterY()) > 0;
}

} // namespace velmora::engine
