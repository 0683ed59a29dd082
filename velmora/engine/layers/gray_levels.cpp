#include "engine/layers/gray_layer_scan.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace velmora {

void *allocateLarge(std::size_t bytes) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t size = std::max((bytes + kHugePage - 1) / kHugePage * kHugePage, kHugePage);
    void *memory = std::aligned_alloc(kHugePage, size);
    if (memory)
        ::madvise(memory, size, MADV_HUGEPAGE); // only advice
    return memory;
}

void releaseLarge(void *memory) { std::free(memory); }

RgbPixels::RgbPixels(const QImage &image) : image_(image) {
    switch (image_.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    case QImage::Format_ARGB32_Premultiplied:
        premultiplied_ = true;
        break;
    default:
        if (!image_.isNull())
            image_ = image_.convertToFormat(QImage::Format_ARGB32);
        break;
    }
    if (!image_.isNull()) {
        bits_ = image_.constBits();
        stride_ = image_.bytesPerLine();
        width_ = image_.width();
        height_ = image_.height();
    }
}

int usedLevels(const Histogram &histogram) {
    return static_cast<int>(std::count_if(histogram.begin(), histogram.end(), [](auto c) { return c > 0; }));
}

std::vector<int> layerThresholds(const Histogram &histogram, int layers) {
    std::vector<int> t(static_cast<std::size_t>(std::max(layers, 1)), 0);
    t[0] = 255;
    const double n = static_cast<double>(usedLevels(histogram)) / layers;
    auto empty = [&histogram](int k) { return histogram[static_cast<std::size_t>(k)] == 0; };
    double v = 255.0;
    for (int j = 1; j < layers; ++j) {
        v -= n;
        const int lo = static_cast<int>(std::floor(v));
        const int hi = std::min(static_cast<int>(std::floor(v + n)), 255);
        // Every empty bin of the window pulls the level one further down; the window stays put.
        for (int k = hi; k >= lo && k >= 0; --k) {
            if (empty(k))
                v -= 1;
        }
        int k = std::max(static_cast<int>(std::ceil(v)), 0);
        k = std::min(k, 255);
        while (k >= 0 && empty(k))
            --k;
        t[static_cast<std::size_t>(j)] = std::max(k, 0);
    }
    return t;
}

AngleGroups angleGroups(int layers, double angleStart, double angleAdd) {
    AngleGroups groups;
    for (int j = 0; j < layers; ++j)
        groups[std::fmod(j * angleAdd + angleStart, 360.0)].push_back(j);
    return groups;
}

LineClass lineClassForAngle(double key) {
    const double h = key < 0 ? key + 360.0 : key;
    auto near = [h](double a) { return std::fabs(h - a) < 0.1; };
    if (h < 0.1 || h > 359.9 || near(180))
        return LineClass::Rows;
    if (near(90) || near(270))
        return LineClass::Columns;
    if (near(45) || near(225))
        return LineClass::Diagonal;
    if (near(135) || near(315))
        return LineClass::AntiDiagonal;
    return LineClass::None;
}

int classLineCount(LineClass lineClass, int width, int height) {
    switch (lineClass) {
    case LineClass::Rows:
        return height;
    case LineClass::Columns:
        return width;
    case LineClass::Diagonal:
    case LineClass::AntiDiagonal:
        return width > 0 && height > 0 ? width + height - 1 : 0;
    case LineClass::None:
        break;
    }
    return 0;
}

LineGeometry lineGeometry(LineClass lineClass, int width, int height, int line) {
    LineGeometry g;
    switch (lineClass) {
    case LineClass::Rows:
        if (line < height)
            g = {0, line, 1, 0, width};
        break;
    case LineClass::Columns:
        if (line < width)
            g = {line, 0, 0, 1, height};
        break;
    case LineClass::Diagonal: {
        // First line: the top-right pixel; last: the bottom-left one.
        const int d = line - (width - 1);
        const int xs = std::max(0, -d);
        const int xe = std::min(width, height - d) - 1;
        if (xe >= xs)
            g = {xs, xs + d, 1, 1, xe - xs + 1};
        break;
    }
    case LineClass::AntiDiagonal: {
        const int xs = std::max(0, line - height + 1);
        const int xe = std::min(line, width - 1);
        if (xe >= xs)
            g = {xs, line - xs, 1, -1, xe - xs + 1};
        break;
    }
    case LineClass::None:
        break;
    }
    return g;
}

} // namespace velmora
