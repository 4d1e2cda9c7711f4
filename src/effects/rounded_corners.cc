#include "effects/rounded_corners.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "effects/pixmap.h"

namespace shotglaze {

Result<Path> rounded_rect_path(float x, float y, float width, float height, float r) {
  PathBuilder b;
  b.move_to(x + r, y);
  b.line_to(x + width - r, y);
  b.quad_to(x + width, y, x + width, y + r);
  b.line_to(x + width, y + height - r);
  b.quad_to(x + width, y + height, x + width - r, y + height);
  b.line_to(x + r, y + height);
  b.quad_to(x, y + height, x, y + height - r);
  b.line_to(x, y + r);
  b.quad_to(x, y, x + r, y);
  b.close();
  return std::move(b).finish();
}

namespace {

// The shortest text that reads back as `v` ("-inf" for negative infinity).
std::string float_text(float v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

Result<RgbaImage> round_corners(RgbaImage image, float corner_radius) {
  // The mask comes first: it refuses the sizes no pixmap can have before
  // anything else is looked at.
  Result<AlphaMask> mask = AlphaMask::create(image.width, image.height);
  if (!mask) return fail(std::move(mask.error()));

  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // Capped from above only: a negative radius stays negative, and its outline
  // bulges outside the image, which then keeps every pixel.
  const float r = std::min(std::min(corner_radius, w * 0.5f), h * 0.5f);
  Result<Path> path = rounded_rect_path(0.0f, 0.0f, w, h, r);
  if (!path) {
    return fail(std::move(path.error()).context("Failed to build the outline for corner radius " + float_text(r)));
  }
  if (Status filled = fill_path(*path, *mask); !filled) return fail(std::move(filled.error()));

  Result<Pixmap> pm = image_to_pixmap(std::move(image));
  if (!pm) return fail(std::move(pm.error()));
  if (Status drawn = draw(*mask, *pm, 0, 0, DrawOp::DestinationIn); !drawn) return fail(std::move(drawn.error()));
  return pixmap_to_image(std::move(*pm));
}

}  // namespace

Result<RgbaImage> apply_rounded_corners(RgbaImage image, float corner_radius) {
  return with_context(round_corners(std::move(image), corner_radius), "Failed to apply rounded corners");
}

}  // namespace shotglaze
