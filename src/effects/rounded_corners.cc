#include "effects/rounded_corners.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "effects/pixmap.h"

namespace shotglaze {

void append_rounded_rect(PathBuilder& b, float x, float y, float width, float height, float r, bool clockwise) {
  b.move_to(x + r, y);
  if (clockwise) {
    b.line_to(x + width - r, y);
    b.quad_to(x + width, y, x + width, y + r);
    b.line_to(x + width, y + height - r);
    b.quad_to(x + width, y + height, x + width - r, y + height);
    b.line_to(x + r, y + height);
    b.quad_to(x, y + height, x, y + height - r);
    b.line_to(x, y + r);
    b.quad_to(x, y, x + r, y);
  } else {
    // The same edges and curves, each walked from its other end.
    b.quad_to(x, y, x, y + r);
    b.line_to(x, y + height - r);
    b.quad_to(x, y + height, x + r, y + height);
    b.line_to(x + width - r, y + height);
    b.quad_to(x + width, y + height, x + width, y + height - r);
    b.line_to(x + width, y + r);
    b.quad_to(x + width, y, x + width - r, y);
  }
  b.close();
}

Result<Path> rounded_rect_path(float x, float y, float width, float height, float r) {
  PathBuilder b;
  append_rounded_rect(b, x, y, width, height, r, true);
  return std::move(b).finish();
}

namespace {

// The shortest text that reads back as `v` ("-inf" for negative infinity).
std::string float_text(float v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The rows and columns that the outline of radius r can cross: |r| rounded
// up from each corner, and one more for the rasteriser's fixed-point
// coordinates. Between them the outline's straight edges run along the
// image's border, where every pixel is wholly inside.
uint32_t corner_reach(uint32_t n, float r) {
  const float reach = std::ceil(std::fabs(r)) + 1.0f;
  return !(reach < static_cast<float>(n)) ? n : static_cast<uint32_t>(reach);
}

// The effect's steps for the corners alone. Outside the corner squares every
// pixel of the mask covers its pixel wholly, and destination-in by full
// coverage leaves a premultiplied pixel as it is; so there a pixel only goes
// into a pixmap and back. In the corners the pixels go into a pixmap, are
// drawn into with destination-in and come back.
//
// The mask is filled for the bands of rows that hold the corners, across
// the whole width, which gives the bytes of a mask of the whole image: only
// the vertical sides of the outline cross the bands' borders. A mask of the
// corner squares alone would not: the rasteriser steps through a row by all
// the edges in it, and may give a pixel of one corner a coverage one lower
// when the other corner's edges in its row are missing.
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

  const uint32_t reach_x = corner_reach(image.width, r), reach_y = corner_reach(image.height, r);
  // Bands or squares that would meet become one.
  const bool one_band = 2 * uint64_t{reach_y} >= image.height;
  const bool across = 2 * uint64_t{reach_x} >= image.width;
  const uint32_t band_rows = one_band ? image.height : reach_y;
  const uint32_t corner_columns = across ? image.width : reach_x;
  const size_t row_bytes = size_t{image.width} * 4;
  // The columns of a band row that hold corners: [0, left_end) and
  // [right_start, width).
  const uint32_t left_end = corner_columns, right_start = image.width - corner_columns;

  for (int band = 0; band < (one_band ? 1 : 2); ++band) {
    const uint32_t band_y = band == 0 ? 0 : image.height - band_rows;
    Result<AlphaMask> mask = AlphaMask::create(image.width, band_rows);
    if (!mask) return fail(std::move(mask.error()));
    if (Status filled = fill_path(*path, *mask, band_y); !filled) return fail(std::move(filled.error()));
    uint8_t* first = image.at(0, band_y);
    const auto each_corner_run = [&](auto&& f) {
      for (uint32_t y = 0; y < band_rows; ++y) {
        uint8_t* row = first + y * row_bytes;
        f(row, left_end);
        if (!across) f(row + size_t{right_start} * 4, image.width - right_start);
      }
    };
    each_corner_run([](uint8_t* p, uint32_t n) { premultiply_pixels(p, p, n); });
    // Drawn only over the corner squares: the mask is drawn onto a view of
    // each square's columns, at the offset that lines its columns up.
    for (int side = 0; side < (across ? 1 : 2); ++side) {
      const uint32_t x0 = side == 0 ? 0 : right_start;
      const uint32_t columns = side == 0 ? left_end : image.width - right_start;
      const PixmapView square{first + size_t{x0} * 4, columns, band_rows, row_bytes};
      if (Status drawn = draw(*mask, square, -static_cast<int32_t>(x0), 0, DrawOp::DestinationIn); !drawn)
        return fail(std::move(drawn.error()));
    }
    each_corner_run([](uint8_t* p, uint32_t n) { unpremultiply_in_place(p, n); });
  }
  // Every other pixel: the middle of the band rows, and the rows between.
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.at(0, y);
    const bool in_band = y < band_rows || y >= image.height - band_rows;
    if (!in_band) {
      convert_there_and_back(row, image.width);
    } else if (!across) {
      convert_there_and_back(row + size_t{left_end} * 4, right_start - left_end);
    }
  }
  return image;
}

}  // namespace

Result<RgbaImage> apply_rounded_corners(RgbaImage image, float corner_radius) {
  return with_context(round_corners(std::move(image), corner_radius), "Failed to apply rounded corners");
}

}  // namespace shotglaze
