// Background: lays the finished image over a canvas of its own size made of
// up to three layers, bottom up: one colour, a wallpaper scaled to cover the
// canvas, and a linear gradient. For editors that cannot show transparency,
// and for a frame around the shot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "driver/error.h"
#include "effects/effects_config.h"
#include "effects/pixmap.h"
#include "effects/raster.h"
#include "effects/rgba_image.h"

namespace shotglaze {

struct BackgroundLayers {
  std::optional<std::array<uint8_t, 4>> color;  // R, G, B, A, straight alpha
  const Pixmap* wallpaper = nullptr;            // premultiplied; not owned
  std::optional<Gradient> gradient;
  // Whether every pixel of the wallpaper is opaque (see all_opaque). The
  // shrinking filter's rounding can leave an average of opaque pixels at
  // alpha 254; an opaque wallpaper is therefore laid over opaque black, which
  // keeps the canvas opaque and changes no colour.
  bool wallpaper_opaque = false;
};

// Whether every pixel of `pixmap` has alpha 255.
bool all_opaque(const Pixmap& pixmap);

// Returns an image of the same size: the layers that are set, each drawn
// source-over onto the one below, then `image` source-over on top; converted
// back by pixmap_to_image. (Pixel by pixel: an opaque pixel of the image
// comes back as it is, and the layers are made only where it is not.) The colour is premultiplied by the rule of
// image_to_pixmap. Fails with "Failed to apply background" over the reason
// only for an image no pixmap can hold (or a wallpaper too large to scale).
Result<RgbaImage> apply_background(RgbaImage image, const BackgroundLayers& layers);
// The colour alone.
Result<RgbaImage> apply_background(RgbaImage image, std::array<uint8_t, 4> color);

// The scale and the position at which a wallpaper of wallpaper_width x
// wallpaper_height covers a canvas of width x height: the smallest scale at
// which it covers both sides, centred, the overflow cut. A canvas pixel X
// shows the wallpaper at (X + 0.5 - offset_x) / scale.
struct CoverPlacement {
  double scale = 1.0;
  double offset_x = 0.0, offset_y = 0.0;
};
CoverPlacement cover_placement(uint32_t wallpaper_width, uint32_t wallpaper_height, uint32_t width, uint32_t height);

// Where a canvas of width x height meets the gradient line of CSS's
// linear-gradient(angle): position t (0 at `from`, 1 at `to`) of the pixel
// centre (x + 0.5, y + 0.5) is (base + x * step_x + y * step_y) /
// kGradientOne, in integers from here on so that every processor makes the
// same bytes. The steps are even: half of each is t's change over half a
// pixel, rounded, and the centre of the canvas is exactly 1/2.
inline constexpr int kGradientShift = 30;
inline constexpr int64_t kGradientOne = int64_t{1} << kGradientShift;
struct GradientLine {
  int64_t base = 0, step_x = 0, step_y = 0;
};
GradientLine gradient_line(uint32_t width, uint32_t height, float angle_degrees);

// Pixels x0 to x0 + count - 1 of row y of the gradient, premultiplied
// (count x 4 bytes from `out`): the two colours premultiplied (to 1/256 of
// a byte), interpolated at t clamped to [0, 1] (in steps of 2^-15), and
// each sample rounded down after adding the threshold of an 8 x 8 ordered
// dither at (x, y), so that the mean over an area follows the exact ramp and
// no bands of one byte value form. Never a colour byte above its alpha.
void gradient_row(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t x0, uint32_t count,
                  uint8_t* out);
// The same, a pixel at a time, for tests to hold the vectorised one against.
void gradient_row_reference(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t x0,
                            uint32_t count, uint8_t* out);

}  // namespace shotglaze
