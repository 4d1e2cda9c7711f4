#include "effects/background.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace shotglaze {
namespace {

// The thresholds of the 8 x 8 ordered (Bayer) dither, (i + 0.5) / 64.
constexpr std::array<std::array<float, 8>, 8> kDither = [] {
  constexpr int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
  };
  std::array<std::array<float, 8>, 8> t{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) t[y][x] = (static_cast<float>(kBayer[y][x]) + 0.5f) / 64.0f;
  return t;
}();

void fill_colour(Pixmap& canvas, std::array<uint8_t, 4> color) {
  const uint8_t alpha = color[3];
  const uint8_t fill[4] = {premultiply_channel(color[0], alpha), premultiply_channel(color[1], alpha),
                           premultiply_channel(color[2], alpha), alpha};
  if (alpha == 0) return;  // a new pixmap is transparent black already
  uint8_t* p = canvas.data();
  const size_t pixels = size_t{canvas.width()} * canvas.height();
  for (size_t i = 0; i < pixels; ++i, p += 4) std::memcpy(p, fill, 4);
}

// The gradient row by row; straight into the canvas when nothing lies
// beneath it, else through one row drawn source-over.
Status draw_gradient(Pixmap& canvas, const Gradient& gradient, bool over) {
  const GradientLine line = gradient_line(canvas.width(), canvas.height(), gradient.angle);
  if (!over) {
    for (uint32_t y = 0; y < canvas.height(); ++y) gradient_row(gradient, line, y, canvas.width(), canvas.at(0, y));
    return {};
  }
  Result<Pixmap> row = Pixmap::create(canvas.width(), 1);
  if (!row) return fail(std::move(row.error()));
  for (uint32_t y = 0; y < canvas.height(); ++y) {
    gradient_row(gradient, line, y, canvas.width(), row->data());
    const PixmapView dst{canvas.at(0, y), canvas.width(), 1, canvas.stride()};
    if (Status s = draw(view_of(*row), dst, 0, 0, DrawOp::Over); !s) return s;
  }
  return {};
}

Result<RgbaImage> lay_over(RgbaImage image, const BackgroundLayers& layers) {
  // The canvas comes first: it refuses the sizes no pixmap can have before
  // the image is touched.
  Result<Pixmap> canvas = Pixmap::create(image.width, image.height);
  if (!canvas) return fail(std::move(canvas.error()));
  bool below = false;  // whether a layer lies on the canvas yet
  if (layers.color) {
    fill_colour(*canvas, *layers.color);
    below = (*layers.color)[3] != 0;
  }
  if (layers.wallpaper != nullptr) {
    if (layers.wallpaper_opaque && !(layers.color && (*layers.color)[3] == 255)) {
      fill_colour(*canvas, {0, 0, 0, 255});
      below = true;
    }
    const CoverPlacement at =
        cover_placement(layers.wallpaper->width(), layers.wallpaper->height(), image.width, image.height);
    if (Status s = draw_scaled(*layers.wallpaper, view_of(*canvas), at.scale, at.offset_x, at.offset_y,
                               below ? DrawOp::Over : DrawOp::Source);
        !s)
      return fail(std::move(s.error()));
    below = true;
  }
  if (layers.gradient) {
    if (Status s = draw_gradient(*canvas, *layers.gradient, below); !s) return fail(std::move(s.error()));
  }

  Result<Pixmap> picture = image_to_pixmap(std::move(image));
  if (!picture) return fail(std::move(picture.error()));
  if (Status drawn = draw(*picture, *canvas, 0, 0, DrawOp::Over); !drawn) return fail(std::move(drawn.error()));
  return pixmap_to_image(std::move(*canvas));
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
  const double w = width, h = height;
  const double length = std::fabs(w * sx) + std::fabs(h * sy);
  GradientLine line;
  line.dx = sx / length;
  line.dy = sy / length;
  line.t0 = 0.5 + (0.5 - w / 2.0) * line.dx + (0.5 - h / 2.0) * line.dy;
  return line;
}

void gradient_row(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t width, uint8_t* out) {
  float from[4], span[4];
  const auto exact = [](const std::array<uint8_t, 4>& c, int i) {
    return i == 3 ? static_cast<float>(c[3]) : static_cast<float>(c[i]) * static_cast<float>(c[3]) / 255.0f;
  };
  for (int i = 0; i < 4; ++i) {
    from[i] = exact(gradient.from, i);
    span[i] = exact(gradient.to, i) - from[i];
  }
  const std::array<float, 8>& dither = kDither[y & 7];
  const double row_t = line.t0 + static_cast<double>(y) * line.dy;
  for (uint32_t x = 0; x < width; ++x) {
    const float t = std::clamp(static_cast<float>(row_t + static_cast<double>(x) * line.dx), 0.0f, 1.0f);
    const float d = dither[x & 7];
    uint8_t* p = out + size_t{x} * 4;
    const float alpha = std::min(from[3] + t * span[3] + d, 255.0f);
    const auto a = static_cast<uint8_t>(alpha);
    p[3] = a;
    for (int i = 0; i < 3; ++i) {
      const float v = std::clamp(from[i] + t * span[i] + d, 0.0f, static_cast<float>(a));
      p[i] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace shotglaze
