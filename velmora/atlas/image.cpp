// The atlas image: every placed chart's texels with its index and what each texel serves.
#include "atlas/internal.h"

namespace velmora::atlas::internal {

void buildImage(const PackResult& pack, Array<uint32_t>& image) {
  image.assign(std::size_t(pack.width) * pack.height, 0u);
  for (std::size_t i = 0; i < pack.rasters.size(); ++i) {
    const ChartRaster& r = pack.rasters[i];
    const uint32_t index = uint32_t(i) & kImageChartIndexMask;
    for (uint32_t y = 0; y < r.height && r.y + y < pack.height; ++y) {
      const uint8_t* mask = &r.mask[std::size_t(y) * r.width];
      uint32_t* row = &image[std::size_t(r.y + y) * pack.width + r.x];
      for (uint32_t x = 0; x < r.width && r.x + x < pack.width; ++x) {
        if (!mask[x]) continue;
        uint32_t texel = kImageHasChartBit | index;
        if (mask[x] == 2) texel |= kImageBilinearBit;
        if (mask[x] == 3) texel |= kImagePaddingBit;
        row[x] = texel;
      }
    }
  }
}

}  // namespace velmora::atlas::internal
