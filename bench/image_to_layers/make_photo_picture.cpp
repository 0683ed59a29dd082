// Writes a photo-like picture: smooth gradients with fine texture on top, not pure noise.
//   make_photo_picture OUT.png [SIZE]   (SIZE defaults to 4000)
#include <QImage>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Small deterministic hash noise in -1..1.
double noise(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffff) / 32767.5 - 1.0;
}

int clampByte(double v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_photo_picture OUT.png [SIZE]\n");
        return 2;
    }
    int size = 4000;
    if (argc == 3) {
        const char *end = argv[2] + std::strlen(argv[2]);
        if (std::from_chars(argv[2], end, size).ptr != end || size < 1) {
            std::fprintf(stderr, "bad size: %s\n", argv[2]);
            return 2;
        }
    }
    QImage image(size, size, QImage::Format_RGB32);
    const double s = 4000.0 / size;
    for (int y = 0; y < size; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double u = x * s, v = y * s;
            const double base = 128 + 70 * std::sin(u * 0.0021 + 0.8 * std::sin(v * 0.0017)) +
                                35 * std::cos(v * 0.0029 - u * 0.0013);
            const double texture = 9 * std::sin(u * 0.31) * std::sin(v * 0.27) + 5 * noise(x, y);
            const double g = base + texture;
            row[x] = qRgb(clampByte(g * 1.04), clampByte(g), clampByte(g * 0.93 + 8));
        }
    }
    image.setDotsPerMeterX(40000);
    image.setDotsPerMeterY(40000);
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
