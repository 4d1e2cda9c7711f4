#include "effects/background.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "effects/drop_shadow.h"

namespace shotglaze {
namespace {

// The length of the run of pixels from p on (at most n) whose alpha is, or
// with `opaque` false is not, 255.
size_t run_length(const uint8_t* p, size_t n, bool opaque) { return alpha_run(p, n, opaque ? 1 : 2); }

// Every pixel is laid over its own background by itself, so the work is
// done only where it shows: an opaque pixel of the image hides every layer
// and stays as it is, and only the runs of other pixels meet the layers.
// The wallpaper, scaled over the whole canvas band by band, lies beneath
// each run as it is; the colour, and the gradient of each run, are made for
// the run.
Result<RgbaImage> lay_over(RgbaImage image, const BackgroundLayers& layers) {
  // The sizes come first: no pixmap can have them, nothing is touched.
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));
  const uint32_t w = image.width;
  std::optional<std::array<uint8_t, 4>> colour;  // premultiplied
  if (layers.color && (*layers.color)[3] != 0) {
    const auto& c = *layers.color;
    colour = {premultiply_channel(c[0], c[3]), premultiply_channel(c[1], c[3]), premultiply_channel(c[2], c[3]), c[3]};
  }
  // The wallpaper is scaled a band of rows at a time into `paper`, so that
  // it never needs a buffer as large as the canvas beside the image.
  constexpr uint32_t kPaperRows = 64;
  std::optional<Pixmap> paper;
  std::optional<std::array<uint8_t, 4>> base;  // what lies under the wallpaper
  CoverPlacement at;
  if (layers.wallpaper != nullptr) {
    Result<Pixmap> band = Pixmap::create(image.width, std::min(kPaperRows, image.height));
    if (!band) return fail(std::move(band.error()));
    paper = std::move(*band);
    // An opaque wallpaper hides the colour; laid over opaque black instead,
    // it stays opaque whatever a filter's rounding does.
    base = colour;
    if (layers.wallpaper_opaque) base = std::array<uint8_t, 4>{0, 0, 0, 255};
    at = cover_placement(layers.wallpaper->width(), layers.wallpaper->height(), image.width, image.height);
  }
  // The wallpaper's layer (and what lies under it) at columns [x0, x1) of
  // rows [y0, y0 + rows), which lie in `paper` at its row y0 % kPaperRows.
  const auto paint_paper = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t rows) -> Status {
    if (x0 >= x1 || rows == 0) return {};
    const PixmapView part{paper->at(x0, y0 % kPaperRows), x1 - x0, rows, paper->stride()};
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* p = part.data + r * part.stride;
      if (base) {
        for (uint32_t i = 0; i < part.width; ++i) std::memcpy(p + size_t{i} * 4, base->data(), 4);
      } else {
        std::memset(p, 0, size_t{part.width} * 4);
      }
    }
    return draw_scaled(*layers.wallpaper, part, at.scale, at.offset_x, at.offset_y,
                       base ? DrawOp::Over : DrawOp::Source, x0, y0);
  };
  // The columns of a band the wallpaper is painted in at first: those left
  // of the first opaque pixel and right of the last one in any of its rows.
  // A translucent run between them is painted when it comes.
  // Rows with no opaque pixel at all (a padded canvas's top and bottom
  // margins) are painted whole and leave the others' columns alone.
  uint32_t painted_left = 0, painted_right = 0;
  const auto paint_band = [&](uint32_t y0) -> Status {
    const uint32_t rows = std::min(kPaperRows, image.height - y0);
    uint32_t left = 0, right = w;
    uint32_t first_open = rows, last_open = 0;  // the band's rows with an opaque pixel: [first_open, last_open)
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* row = image.at(0, y0 + r);
      const auto lead = static_cast<uint32_t>(run_length(row, w, false));
      if (lead == w) continue;
      uint32_t trail = w;
      while (trail > lead && row[size_t{trail - 1} * 4 + 3] != 255) --trail;
      left = std::max(left, lead);
      right = std::min(right, trail);
      first_open = std::min(first_open, r);
      last_open = r + 1;
    }
    if (first_open == rows || left >= right) {
      painted_left = painted_right = w;
      return paint_paper(0, w, y0, rows);
    }
    painted_left = left;
    painted_right = right;
    // Whole rows above and below the rows with opaque pixels; those between
    // them at their ends (a row among them without one is painted whole as
    // its runs come: painted_left and painted_right only cut what it asks).
    if (Status s = paint_paper(0, w, y0, first_open); !s) return s;
    if (Status s = paint_paper(0, w, y0 + last_open, rows - last_open); !s) return s;
    if (Status s = paint_paper(0, left, y0 + first_open, last_open - first_open); !s) return s;
    return paint_paper(right, w, y0 + first_open, last_open - first_open);
  };
  const bool anything_below = paper.has_value() || colour.has_value();
  const GradientLine line =
      layers.gradient ? gradient_line(image.width, image.height, layers.gradient->angle) : GradientLine{};

  Result<Pixmap> below = Pixmap::create(w, 1);  // the layers under one run
  Result<Pixmap> shade = Pixmap::create(w, 1);  // the run's gradient
  Result<Pixmap> top = Pixmap::create(w, 1);    // the run of the image, premultiplied
  if (!below || !shade || !top) return fail(Error::msg("Cannot create the background's rows"));
  for (uint32_t y = 0; y < image.height; ++y) {
    if (paper && y % kPaperRows == 0) {
      if (Status s = paint_band(y); !s) return fail(std::move(s.error()));
    }
    uint8_t* row = image.at(0, y);
    for (size_t x = run_length(row, w, true); x < w;) {
      const size_t n = run_length(row + x * 4, w - x, false);
      uint8_t* bg = below->data();
      const PixmapView bg_view{bg, static_cast<uint32_t>(n), 1, below->stride()};
      if (paper) {
        const auto x0 = static_cast<uint32_t>(x), x1 = static_cast<uint32_t>(x + n);
        if (x1 > painted_left && x0 < painted_right) {
          if (Status s = paint_paper(std::max(x0, painted_left), std::min(x1, painted_right), y, 1); !s)
            return fail(std::move(s.error()));
        }
        std::memcpy(bg, paper->at(x0, y % kPaperRows), n * 4);
      } else if (colour) {
        for (size_t i = 0; i < n; ++i) std::memcpy(bg + i * 4, colour->data(), 4);
      } else {
        std::memset(bg, 0, n * 4);
      }
      if (layers.gradient) {
        uint8_t* g = anything_below ? shade->data() : bg;
        gradient_row(*layers.gradient, line, y, static_cast<uint32_t>(x), static_cast<uint32_t>(n), g);
        if (anything_below) {
          const PixmapView g_view{g, static_cast<uint32_t>(n), 1, shade->stride()};
          if (Status s = draw(g_view, bg_view, 0, 0, DrawOp::Over); !s) return fail(std::move(s.error()));
        }
      }
      // A transparent pixel of the image leaves its layers as they are: only
      // the pixels between the run's transparent ends are laid over them.
      const size_t lead = alpha_run(row + x * 4, n, 0);
      const size_t m = lead == n ? 0 : n - lead - trailing_transparent(row + (x + lead) * 4, n - lead);
      if (m > 0) {
        premultiply_pixels(row + (x + lead) * 4, top->data(), m);
        const PixmapView top_view{top->data(), static_cast<uint32_t>(m), 1, top->stride()};
        const PixmapView under{bg + lead * 4, static_cast<uint32_t>(m), 1, below->stride()};
        if (Status s = draw(top_view, under, 0, 0, DrawOp::Over); !s) return fail(std::move(s.error()));
      }
      std::memcpy(row + x * 4, bg, n * 4);
      unpremultiply_in_place(row + x * 4, n);
      x += n;
      x += run_length(row + x * 4, w - x, true);
    }
  }
  return image;
}

}  // namespace

bool all_opaque(const Pixmap& pixmap) {
  const uint8_t* p = pixmap.data();
  const size_t pixels = size_t{pixmap.width()} * pixmap.height();
  uint8_t all = 255;
  for (size_t i = 0; i < pixels; ++i) all &= p[i * 4 + 3];
  return all == 255;
}

Result<RgbaImage> apply_background(RgbaImage image, const BackgroundLayers& layers) {
  return with_context(lay_over(std::move(image), layers), "Failed to apply background");
}

Result<RgbaImage> apply_background(RgbaImage image, std::array<uint8_t, 4> color) {
  return apply_background(std::move(image), BackgroundLayers{color, nullptr, std::nullopt, false});
}

CoverPlacement cover_placement(uint32_t wallpaper_width, uint32_t wallpaper_height, uint32_t width, uint32_t height) {
  const double ww = wallpaper_width, wh = wallpaper_height, w = width, h = height;
  CoverPlacement at;
  at.scale = std::max(w / ww, h / wh);
  at.offset_x = (w - ww * at.scale) / 2.0;
  at.offset_y = (h - wh * at.scale) / 2.0;
  return at;
}

GradientLine gradient_line(uint32_t width, uint32_t height, float angle_degrees) {
  // CSS: the line runs through the centre in the direction (sin a, -cos a)
  // with y downward, and is as long as the canvas's corners need for 0 and 1
  // to fall exactly on them.
  const double a = static_cast<double>(angle_degrees) * std::numbers::pi / 180.0;
  const double sx = std::isfinite(a) ? std::sin(a) : 0.0, sy = std::isfinite(a) ? -std::cos(a) : -1.0;
  const double length = std::fabs(width * sx) + std::fabs(height * sy);
  // t's change over half a pixel, rounded to whole units: a processor that
  // carries doubles wider could only change a unit where the exact value
  // lies within a rounding error of a half.
  const auto half_x = static_cast<int64_t>(std::llround(sx / length * (static_cast<double>(kGradientOne) / 2)));
  const auto half_y = static_cast<int64_t>(std::llround(sy / length * (static_cast<double>(kGradientOne) / 2)));
  GradientLine line;
  line.step_x = 2 * half_x;
  line.step_y = 2 * half_y;
  // t = 1/2 + (2x + 1 - width) * half_x + (2y + 1 - height) * half_y.
  line.base = kGradientOne / 2 + (1 - int64_t{width}) * half_x + (1 - int64_t{height}) * half_y;
  return line;
}

}  // namespace shotglaze
