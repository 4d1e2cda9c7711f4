// Drop shadow: places the image on a larger transparent canvas above a tinted,
// offset and blurred silhouette of its own alpha.
#pragma once

#include <array>
#include <cstdint>

#include "driver/error.h"
#include "effects/effects_config.h"
#include "effects/padding.h"
#include "effects/pixmap.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Returns the enlarged canvas with the image on top. Reads `image` only.
// Fails only for settings whose canvas no pixmap can hold.
Result<RgbaImage> apply_drop_shadow(const RgbaImage& image, const EffectsConfig& settings);
// The same, releasing the image when it returns.
Result<RgbaImage> apply_drop_shadow(RgbaImage&& image, const EffectsConfig& settings);
// The same onto the padded canvas that padded_canvas makes for the shadow's
// margins, in place of the canvas of its own: the bytes that apply_padding
// and then apply_drop_shadow give, without the padded copy of the image.
// The image goes at (room.margins.left, room.margins.top); the room must be
// as large as the image with its margins, and no margin smaller than the
// shadow's own. Releases the image when it returns.
Result<RgbaImage> apply_drop_shadow(RgbaImage&& image, const EffectsConfig& settings, PaddedCanvas room);

// Where everything lies on the canvas for an image of width x height.
struct ShadowLayout {
  uint32_t blur_radius = 0;  // ceil(shadow_blur_radius), saturated
  uint32_t canvas_width = 0, canvas_height = 0;
  uint32_t image_x = 0, image_y = 0;   // the image's top-left corner
  int32_t shadow_x = 0, shadow_y = 0;  // the silhouette's, may be negative
  bool operator==(const ShadowLayout&) const = default;
};

// Fails when the canvas would be wider or taller than 2^32 - 1 pixels.
Result<ShadowLayout> shadow_layout(uint32_t width, uint32_t height, const EffectsConfig& settings);

// The number of the `pixels` RGBA pixels at p, from the first on, whose
// alpha is 0 (want 0), 255 (want 1) or not 255 (want 2); and the number,
// from the last back, whose alpha is 0.
size_t alpha_run(const uint8_t* p, size_t pixels, int want);
size_t trailing_transparent(const uint8_t* p, size_t pixels);

// For tests: makes the shadow in column tiles of `columns` (0: as wide as
// the canvas needs, the default), as it does on its own on very wide canvases.
void drop_shadow_tile_columns(uint32_t columns);

// For tests: off, a shadow without colour is blurred in all four channels
// across the whole canvas like any other, instead of as its alpha in four
// stretches side by side.
void drop_shadow_alpha_stretches(bool on);

}  // namespace shotglaze
