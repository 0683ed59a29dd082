// Layer thresholds from the gray histogram.
#include "engine/layers/gray_levels.h"

#include <algorithm>

namespace velmora::engine {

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
            if (empty(k)) v -= 1;
        }
        int k = std::max(static_cast<int>(std::ceil(v)), 0);
        k = std::min(k, 255);
        while (k >= 0 && empty(k))
            --k;
        t[static_cast<std::size_t>(j)] = std::max(k, 0);
    }
    return t;
}

} // namespace velmora::engine
