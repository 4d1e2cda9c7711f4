// encode_png: turns an RGBA image into a complete PNG file in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// An 8-bit RGBA, non-interlaced PNG holding only IHDR, IDAT and IEND, the
// samples written exactly as they lie in `image`. Fails with
// "Failed to encode processed image as PNG" over the reason.
Result<std::vector<uint8_t>> encode_png(const RgbaImage& image);

}  // namespace shotglaze
