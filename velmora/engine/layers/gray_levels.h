#pragma once
// Gray levels of a layer run: histogram, layer thresholds, gray steps and the gray-to-layer
// table of an angle group.

#include "engine/layers/rgb_pixels.h"
#include "engine/layers/thread_team.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora::engine {

using Histogram = std::array<std::uint32_t, 256>;

/// Histogram bin of a gray value in 0..1: gray x 255 cut toward zero, held to 0..255.
inline int histogramBin(double gray) {
    const double v = gray * 255.0;
    if (!(v >= 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<int>(v);
}

/// Counts every pixel into its bin; gray(QRgb) gives the generator's gray value (invert included).
template <class GrayFn> Histogram buildHistogram(const RgbPixels &pixels, GrayFn gray);

int usedLevels(const Histogram &histogram);

/// Threshold table t[0..layers-1]: 255 first, never increasing.
std::vector<int> layerThresholds(const Histogram &histogram, int layers);

/// The smallest whole number at or above gray255, held to 0..256 (256 also for a gray that is not
/// a number): a point lies in a layer of threshold t (a whole number in 0..255) exactly when its
/// gray step is at most t.
inline int grayStep(double gray255) {
    if (!(gray255 <= 255.0)) return 256;
    return gray255 <= 0 ? 0 : static_cast<int>(std::ceil(gray255));
}

/// Gray-to-layer table of one angle group: how many of the group's layers, taken in list order,
/// a point of a given gray step belongs to. A point with level n lies in the first n layers.
class GroupLevels {
public:
    GroupLevels(const std::vector<int> &layers, const std::vector<int> &thresholds);
    std::uint32_t atStep(std::uint32_t step) const { return table_[step]; }
    std::uint32_t operator()(double gray255) const {
        return table_[static_cast<std::size_t>(grayStep(gray255))];
    }
    /// The steps 0..255 of one level form one step range, first..first + width (the table never
    /// rises): such a step s has that level exactly when std::uint8_t(s - first) <= width.
    /// first is above 255 for a level none of them has.
    struct StepRange {
        std::uint16_t first = 0xffff;
        std::uint16_t width = 0;
    };
    StepRange stepRangeOf(std::uint32_t level) const { return ranges_[level]; }

private:
    std::array<std::uint32_t, 257> table_{};
    std::array<StepRange, 257> ranges_{}; // by level: at most 255 layers in a group
};

template <class GrayFn> Histogram buildHistogram(const RgbPixels &pixels, GrayFn gray) {
    Histogram total{};
    const int w = pixels.width();
    std::mutex totalMutex;
    // Counts add up the same whichever thread took which rows.
    splitAmongThreads(pixels.height(), [&](int first, int end) {
        Histogram local{};
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < w; ++x)
                ++local[static_cast<std::size_t>(histogramBin(gray(pixels.pixel(x, y))))];
        }
        std::lock_guard lock(totalMutex);
        for (std::size_t k = 0; k < total.size(); ++k)
            total[k] += local[k];
    });
    return total;
}

inline GroupLevels::GroupLevels(const std::vector<int> &layers, const std::vector<int> &thresholds) {
    for (std::size_t step = 0; step < table_.size(); ++step) {
        std::uint32_t n = 0;
        while (n < layers.size() && static_cast<int>(step) <= thresholds[static_cast<std::size_t>(layers[n])])
            ++n;
        table_[step] = n;
        StepRange &s = ranges_[n];
        if (step > 255) continue;
        if (s.first == 0xffff) s.first = static_cast<std::uint16_t>(step);
        s.width = static_cast<std::uint16_t>(step - s.first);
    }
}

} // namespace velmora::engine
