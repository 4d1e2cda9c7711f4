#include "effects/border.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/pixmap.h"
#include "effects/rounded_corners.h"

namespace shotglaze {
namespace {

// Draws the border colour over the region of `image` at (x0, y0) that is as
// large as `ring`: `ring` holds the ring's coverage there, `share` the part
// of what the image shows in each pixel that the ring takes (the coverage
// itself where the outline covers the whole pixel). The region goes into a
// pixmap, is scaled by one minus share x the border's alpha, gets the
// border colour x ring added, and only the pixels the ring touches come back.
Status paint_region(RgbaImage& image, uint32_t x0, uint32_t y0, const AlphaMask& ring, const AlphaMask& share,
                    const std::array<uint8_t, 4>& colour) {
  const uint32_t w = ring.width(), h = ring.height();
  Result<Pixmap> region = Pixmap::create(w, h);
  if (!region) return fail(std::move(region.error()));
  for (uint32_t y = 0; y < h; ++y) premultiply_pixels(image.at(x0, y0 + y), region->at(0, y), w);
  if (Status s = draw_colour(colour, share, view_of(*region), 0, 0, DrawOp::OutReverse); !s) return s;
  if (Status s = draw_colour(colour, ring, view_of(*region), 0, 0, DrawOp::Add); !s) return s;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (ring.at(x, y) == 0) continue;
      uint8_t* out = image.at(x0 + x, y0 + y);
      std::memcpy(out, region->at(x, y), 4);
      unpremultiply_in_place(out, 1);
    }
  }
  return {};
}

// ceil(v) + 1 as a count of rows or columns, at most n.
uint32_t reach(float v, uint32_t n) {
  const float r = std::ceil(v) + 1.0f;
  return !(r < static_cast<float>(n)) ? n : static_cast<uint32_t>(r);
}

Result<RgbaImage> draw_border(RgbaImage image, const Border& border, bool rounded, float corner_radius) {
  if (!(border.width > 0.0f)) return image;
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  // The corners' own radius; a negative one leaves the corners square.
  const float r = rounded ? std::max(std::min(std::min(corner_radius, w * 0.5f), h * 0.5f), 0.0f) : 0.0f;
  const float bw = std::min(border.width, std::max(w, h));  // wider draws the same
  Result<Path> ring_path = border_ring_path(w, h, r, bw);
  if (!ring_path) return fail(std::move(ring_path.error()));
  Result<Path> outline = rounded_rect_path(0.0f, 0.0f, w, h, r);
  if (!outline) return fail(std::move(outline.error()));
  const uint8_t a = border.color[3];
  const std::array<uint8_t, 4> colour = {premultiply_channel(border.color[0], a),
                                         premultiply_channel(border.color[1], a),
                                         premultiply_channel(border.color[2], a), a};

  // Rows that curves or the top and bottom of the ring cross, at the top and
  // at the bottom; between them every edge of the ring is vertical, so one
  // row of coverage serves all of them.
  const uint32_t band = reach(std::max(r, bw), image.height);
  const bool one_band = 2 * uint64_t{band} >= image.height;
  const uint32_t band_rows = one_band ? image.height : band;
  for (int b = 0; b < (one_band ? 1 : 2); ++b) {
    const uint32_t y0 = b == 0 ? 0 : image.height - band_rows;
    Result<AlphaMask> ring = AlphaMask::create(image.width, band_rows);
    if (!ring) return fail(std::move(ring.error()));
    if (Status s = fill_path(*ring_path, *ring, y0); !s) return fail(std::move(s.error()));
    Result<AlphaMask> share = AlphaMask::create(image.width, band_rows);
    if (!share) return fail(std::move(share.error()));
    if (r > 0.0f) {
      // The outline's own coverage, as the corners cut the image with it.
      if (Status s = fill_path(*outline, *share, y0); !s) return fail(std::move(s.error()));
      for (uint32_t y = 0; y < band_rows; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
          const uint32_t m = ring->at(x, y), k = share->at(x, y);
          uint8_t& out = share->data()[size_t{y} * share->stride() + x];
          out = k == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (m * 255 + k / 2) / k));
        }
      }
    } else {
      std::memcpy(share->data(), ring->data(), ring->stride() * band_rows);
    }
    if (Status s = paint_region(image, 0, y0, *ring, *share, colour); !s) return fail(std::move(s.error()));
  }
  if (one_band) return image;

  // The rows between: the ring is the columns near the left and right edges.
  const uint32_t rows = image.height - 2 * band_rows;
  Result<AlphaMask> row = AlphaMask::create(image.width, 1);
  if (!row) return fail(std::move(row.error()));
  if (Status s = fill_path(*ring_path, *row, band_rows); !s) return fail(std::move(s.error()));
  const uint32_t side = reach(bw, image.width);
  const bool across = 2 * uint64_t{side} >= image.width;
  for (int part = 0; part < (across ? 1 : 2); ++part) {
    const uint32_t columns = across ? image.width : side;
    const uint32_t x0 = part == 0 ? 0 : image.width - columns;
    Result<AlphaMask> strip = AlphaMask::create(columns, rows);
    if (!strip) return fail(std::move(strip.error()));
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(strip->data() + size_t{y} * strip->stride(), row->data() + x0, columns);
    if (Status s = paint_region(image, x0, band_rows, *strip, *strip, colour); !s) return fail(std::move(s.error()));
  }
  return image;
}

}  // namespace

Result<Path> border_ring_path(float width, float height, float radius, float border_width) {
  PathBuilder b;
  append_rounded_rect(b, 0.0f, 0.0f, width, height, radius, true);
  const float inner_w = width - 2.0f * border_width, inner_h = height - 2.0f * border_width;
  if (inner_w > 0.0f && inner_h > 0.0f) {
    append_rounded_rect(b, border_width, border_width, inner_w, inner_h, std::max(radius - border_width, 0.0f),
                        false);
  }
  return std::move(b).finish();
}

Result<RgbaImage> apply_border(RgbaImage image, const Border& border, bool rounded, float corner_radius) {
  return with_context(draw_border(std::move(image), border, rounded, corner_radius), "Failed to apply border");
}

}  // namespace shotglaze
