// Background: lays the finished image over an opaque or translucent canvas of
// one colour, for editors that cannot show transparency.
#pragma once

#include <array>
#include <cstdint>

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Returns an image of the same size: `image` drawn source-over onto a canvas
// filled with `color` (R, G, B, A, straight alpha). Both are premultiplied
// by the rule of image_to_pixmap and composited by the rasteriser exactly as
// the drop shadow lays the image over its shadow, then converted back by
// pixmap_to_image. Fails only for an image no pixmap can hold.
Result<RgbaImage> apply_background(RgbaImage image, std::array<uint8_t, 4> color);

}  // namespace shotglaze
