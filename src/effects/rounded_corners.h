// Rounded corners: cuts the four corners of an image away along quadratic
// curves, leaving them transparent with anti-aliased edges.
#pragma once

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Returns a new image of the same size whose corners outside the rounded
// outline of radius `corner_radius` (capped at half the shorter side) are
// transparent. Fails only for an image or a radius no pixmap or outline can hold.
Result<RgbaImage> apply_rounded_corners(RgbaImage image, float corner_radius);

}  // namespace shotglaze
