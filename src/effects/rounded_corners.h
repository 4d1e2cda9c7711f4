// Rounded corners: cuts the four corners of an image away along quadratic
// curves, leaving them transparent with anti-aliased edges.
#pragma once

#include "driver/error.h"
#include "effects/raster.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Returns a new image of the same size whose corners outside the rounded
// outline of radius `corner_radius` (capped at half the shorter side) are
// transparent. Fails only for an image or a radius no pixmap or outline can hold.
Result<RgbaImage> apply_rounded_corners(RgbaImage image, float corner_radius);

// The closed outline of the rectangle at (x, y) of the given size with each
// corner cut by one quadratic curve whose control point is the corner itself,
// leaving the edges `radius` away from it; clockwise on screen, starting at
// the left end of the top edge. Uses the radius as given (no clamping).
// Fails when a coordinate is not finite.
Result<Path> rounded_rect_path(float x, float y, float width, float height, float radius);

// Adds the contour of rounded_rect_path to `builder`, clockwise as there or,
// with `clockwise` false, the same edges and curves in the opposite
// direction (still starting at the left end of the top edge). Under the
// non-zero rule a counter-clockwise contour inside a clockwise one cuts a
// hole.
void append_rounded_rect(PathBuilder& builder, float x, float y, float width, float height, float radius,
                         bool clockwise);

}  // namespace shotglaze
