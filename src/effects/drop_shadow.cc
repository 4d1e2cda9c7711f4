#include "effects/drop_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "effects/box_blur.h"
#include "effects/raster.h"

namespace shotglaze {
namespace {

// Truncation toward zero with saturation; NaN gives 0.
uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN and -0
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

Result<uint32_t> canvas_side(uint32_t side, uint32_t pad, uint32_t b, uint32_t ext, const char* what) {
  const uint64_t sum = uint64_t{side} + pad + b + ext;
  if (sum > std::numeric_limits<uint32_t>::max()) {
    return fail(Error::msg("The shadow canvas would be " + std::to_string(sum) + " pixels " + what + ", more than " +
                           std::to_string(std::numeric_limits<uint32_t>::max())));
  }
  return static_cast<uint32_t>(sum);
}

// `to_pixmap` gives the image's pixmap, from a copy or in the image's own
// buffer; it is called once every size has been checked.
template <typename ToPixmap>
Result<RgbaImage> shadow(uint32_t width, uint32_t height, const EffectsConfig& settings, ToPixmap to_pixmap) {
  Result<ShadowLayout> layout = shadow_layout(width, height, settings);
  if (!layout) return fail(std::move(layout.error()));
  const ShadowLayout& at = *layout;

  // Every size is checked before the first buffer is made.
  if (Status ok = Pixmap::check_size(at.canvas_width, at.canvas_height); !ok) return fail(std::move(ok.error()));
  if (Status ok = Pixmap::check_size(width, height); !ok) return fail(std::move(ok.error()));

  Result<Pixmap> converted = to_pixmap();
  if (!converted) return fail(std::move(converted.error()));
  Result<Pixmap> surface = Pixmap::create(at.canvas_width, at.canvas_height);
  if (!surface) return fail(std::move(surface.error()));
  std::optional<Pixmap> picture(std::move(*converted));  // drawn twice, then released
  if (Status ok = draw(*picture, *surface, at.shadow_x, at.shadow_y, DrawOp::Source); !ok) {
    return fail(std::move(ok.error()));
  }
  // The blur works on straight values. Each conversion works in its input's
  // buffer, and so does the blur.
  RgbaImage blurred = box_blur(tint_silhouette(std::move(*surface), settings.shadow_color), at.blur_radius);
  // Drawing the blurred pixmap with the source operator at (0, 0) onto a new
  // transparent canvas of the same size would copy it byte for byte, so the
  // blurred pixmap itself is the canvas.
  Result<Pixmap> canvas = image_to_pixmap(std::move(blurred));
  if (!canvas) return fail(std::move(canvas.error()));
  if (Status ok =
          draw(*picture, *canvas, static_cast<int32_t>(at.image_x), static_cast<int32_t>(at.image_y), DrawOp::Over);
      !ok) {
    return fail(std::move(ok.error()));
  }
  picture.reset();
  return pixmap_to_image(std::move(*canvas));
}

}  // namespace

Result<ShadowLayout> shadow_layout(uint32_t width, uint32_t height, const EffectsConfig& settings) {
  const float ox = settings.shadow_offset_x;
  const float oy = settings.shadow_offset_y;
  ShadowLayout at;
  at.blur_radius = to_u32(std::ceil(settings.shadow_blur_radius));
  const uint32_t b = at.blur_radius;
  const uint32_t ext_left = to_u32(std::max(-ox, 0.0f));
  const uint32_t ext_right = to_u32(std::max(ox, 0.0f));
  const uint32_t ext_top = to_u32(std::max(-oy, 0.0f));
  const uint32_t ext_bottom = to_u32(std::max(oy, 0.0f));
  at.image_x = ext_left > b ? 0 : b - ext_left;
  at.image_y = ext_top > b ? 0 : b - ext_top;

  Result<uint32_t> w = canvas_side(width, at.image_x, b, ext_right, "wide");
  if (!w) return fail(std::move(w.error()));
  Result<uint32_t> h = canvas_side(height, at.image_y, b, ext_bottom, "high");
  if (!h) return fail(std::move(h.error()));
  at.canvas_width = *w;
  at.canvas_height = *h;
  at.shadow_x = to_i32(static_cast<float>(at.image_x) + ox);
  at.shadow_y = to_i32(static_cast<float>(at.image_y) + oy);
  return at;
}

RgbaImage tint_silhouette(Pixmap&& surface, std::array<uint8_t, 4> color) {
  // The tinted pixel depends on the alpha alone: one table entry per alpha,
  // already turned back into straight alpha. A pixel of alpha 0 is all zeros
  // in a pixmap and stays so, as in pixmap_to_image.
  std::array<std::array<uint8_t, 4>, 256> tinted;
  for (uint32_t a = 0; a < 256; ++a) {
    const uint8_t shadow_alpha = premultiply_channel(color[3], a);
    for (int c = 0; c < 3; ++c)
      tinted[a][c] = unpremultiply_channel(premultiply_channel(color[c], shadow_alpha), shadow_alpha);
    tinted[a][3] = shadow_alpha;
  }
  const uint32_t width = surface.width();
  const uint32_t height = surface.height();
  PixelBuffer bytes = std::move(surface).take_bytes();
  uint8_t* p = bytes.data();
  const size_t pixels = size_t{width} * height;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    if (p[3] != 0) std::memcpy(p, tinted[p[3]].data(), 4);
  }
  return RgbaImage(width, height, std::move(bytes));
}

Result<RgbaImage> apply_drop_shadow(const RgbaImage& image, const EffectsConfig& settings) {
  return with_context(shadow(image.width, image.height, settings, [&] { return image_to_pixmap(image); }),
                      "Failed to apply drop shadow");
}

Result<RgbaImage> apply_drop_shadow(RgbaImage&& image, const EffectsConfig& settings) {
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  return with_context(shadow(width, height, settings, [&] { return image_to_pixmap(std::move(image)); }),
                      "Failed to apply drop shadow");
}

}  // namespace shotglaze
