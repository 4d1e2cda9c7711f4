#include "effects/rounded_corners.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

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

struct Region {
  uint32_t x, y, width, height;
};

// The parts of a width x height image that the outline of radius r can
// cross: squares at the corners of a side of |r| rounded up, and a pixel
// more for the fixed-point coordinates of the rasteriser; the straight edges
// between them run along the image's border, where every pixel is wholly
// inside. Squares that would meet become one band across the image. The left
// columns of the regions are multiples of 4, as the rasteriser's 8-bit
// surfaces want them.
std::vector<Region> corner_regions(uint32_t width, uint32_t height, float r) {
  const float reach = std::ceil(std::fabs(r)) + 1.0f;
  const auto side = [&](uint32_t n) -> uint32_t {
    return !(reach < static_cast<float>(n)) ? n : static_cast<uint32_t>(reach);
  };
  uint32_t sx = side(width), sy = side(height);
  // Apart, the right squares begin up to 3 columns early, never inside the left ones.
  const bool across = 2 * uint64_t{sx} + 3 >= width, down = 2 * uint64_t{sy} >= height;
  if (across) sx = width;
  if (down) sy = height;
  const uint32_t right = (width - sx) & ~uint32_t{3};
  std::vector<Region> regions;
  const auto add = [&](uint32_t x, uint32_t y, uint32_t x_end, uint32_t h) { regions.push_back({x, y, x_end - x, h}); };
  add(0, 0, sx, sy);
  if (!across) add(right, 0, width, sy);
  if (!down) {
    add(0, height - sy, sx, sy);
    if (!across) add(right, height - sy, width, sy);
  }
  return regions;
}

// What image_to_pixmap and pixmap_to_image together do to a pixel, in place.
void convert_there_and_back(uint8_t* bytes, size_t pixels) {
  premultiply_pixels(bytes, bytes, pixels);
  unpremultiply_in_place(bytes, pixels);
}

// The effect's steps for the corners alone. Outside them every pixel of the
// mask covers its pixel wholly, and destination-in by full coverage leaves a
// premultiplied pixel as it is; so there a pixel only goes into a pixmap and
// back. In the corners the mask is filled by the rasteriser as it would be
// over the whole image, and the pixels go into a pixmap, are drawn into with
// destination-in and come back.
Result<RgbaImage> round_corners(RgbaImage image, float corner_radius) {
  // The size comes first: it refuses the sizes no pixmap can have before
  // anything else is looked at.
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));

  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // Capped from above only: a negative radius stays negative, and its outline
  // bulges outside the image, which then keeps every pixel.
  const float r = std::min(std::min(corner_radius, w * 0.5f), h * 0.5f);
  Result<Path> path = rounded_rect_path(0.0f, 0.0f, w, h, r);
  if (!path) {
    return fail(std::move(path.error()).context("Failed to build the outline for corner radius " + float_text(r)));
  }

  const std::vector<Region> regions = corner_regions(image.width, image.height, r);
  const size_t row_bytes = size_t{image.width} * 4;
  for (const Region& at : regions) {
    Result<AlphaMask> mask = AlphaMask::create(at.width, at.height);
    if (!mask) return fail(std::move(mask.error()));
    if (Status filled = fill_path(*path, *mask, at.x, at.y); !filled) return fail(std::move(filled.error()));
    uint8_t* first = image.at(at.x, at.y);
    for (uint32_t y = 0; y < at.height; ++y) premultiply_pixels(first + y * row_bytes, first + y * row_bytes, at.width);
    const PixmapView pixels{first, at.width, at.height, row_bytes};
    if (Status drawn = draw(*mask, pixels, 0, 0, DrawOp::DestinationIn); !drawn) return fail(std::move(drawn.error()));
    for (uint32_t y = 0; y < at.height; ++y) unpremultiply_in_place(first + y * row_bytes, at.width);
  }
  // Every other pixel, row by row, around the regions.
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.at(0, y);
    uint32_t x = 0;
    for (const Region& at : regions) {
      if (y < at.y || y >= at.y + at.height || at.x + at.width <= x) continue;
      if (at.x > x) convert_there_and_back(row + size_t{x} * 4, at.x - x);
      x = at.x + at.width;
    }
    if (x < image.width) convert_there_and_back(row + size_t{x} * 4, image.width - x);
  }
  return image;
}

}  // namespace

Result<RgbaImage> apply_rounded_corners(RgbaImage image, float corner_radius) {
  return with_context(round_corners(std::move(image), corner_radius), "Failed to apply rounded corners");
}

}  // namespace shotglaze
