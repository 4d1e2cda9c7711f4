// Padding: room around the image on a larger transparent canvas, on top of
// whatever room an earlier step (the drop shadow) has already left.
#pragma once

#include <cstdint>

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// The transparent room on each side of the picture inside an image.
struct Margins {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Margins&) const = default;
};

// ceil(padding) as an unsigned 32-bit count, saturated: negative values, -0
// and NaN give 0, 2^32 and above give 2^32 - 1.
uint32_t padding_pixels(float padding);

// The margins after padding: on each side the larger of padding_pixels and
// what `have` already gives there.
Margins padded_margins(const Margins& have, float padding);

// Returns `image`, whose own margins are `have`, on a canvas with the margins
// of padded_margins; the new pixels are transparent (0, 0, 0, 0) and the old
// ones are copied unchanged. When no side grows, `image` itself comes back.
// Fails with "Failed to apply padding" over the reason when no pixmap could
// have the canvas's size.
Result<RgbaImage> apply_padding(RgbaImage image, const Margins& have, float padding);

}  // namespace shotglaze
