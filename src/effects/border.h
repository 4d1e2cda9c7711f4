// Border: an anti-aliased line along the inside of the image's outline, the
// rounded rectangle of the corners when they are on, the image's own
// rectangle otherwise.
#pragma once

#include <cstdint>

#include "driver/error.h"
#include "effects/effects_config.h"
#include "effects/raster.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// The ring of `border_width` along the inside of the outline of a width x
// height image whose corners have radius `radius` (0: square): the outline
// clockwise and, inset by the width, the same construction with the radius
// reduced by the width (at least 0) counter-clockwise, so that the non-zero
// rule fills the one minus the other. When the inset leaves no room, the
// ring is the whole outline.
Result<Path> border_ring_path(float width, float height, float radius, float border_width);

// Returns the image, same size, with the border drawn over it: each pixel
// meets the border colour at the ring's coverage, source-over. Where the
// rounded corners have already cut a pixel of the outline's edge to part
// coverage, the border takes the place of the image in the part the ring
// covers, so the edge keeps its coverage. Pixels the ring does not touch are
// left byte for byte. `rounded` and `corner_radius` are the corner settings;
// the radius is capped as the corners cap it. A width of 0 or less (or NaN)
// draws nothing.
Result<RgbaImage> apply_border(RgbaImage image, const Border& border, bool rounded, float corner_radius);

}  // namespace shotglaze
