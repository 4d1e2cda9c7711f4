// EffectsConfig: the effect settings the user's configuration holds under
// "screenshot", in their declared order: seven required ones and the optional
// frame (background colour, padding, gradient, wallpaper and border). Filled
// once per run by the configuration reader and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace shotglaze {

// A linear gradient as CSS draws one: from `from` to `to` (R, G, B, A) along
// a line through the canvas's centre at `angle` degrees (0 points up, 90 to
// the right, 180 down).
struct Gradient {
  std::array<uint8_t, 4> from{};
  std::array<uint8_t, 4> to{};
  float angle = 0.0f;
  bool operator==(const Gradient&) const = default;
};

// A line of `width` pixels and colour `color` along the inside of the
// image's outline.
struct Border {
  float width = 0.0f;
  std::array<uint8_t, 4> color{};
  bool operator==(const Border&) const = default;
};

struct EffectsConfig {
  bool rounded_corners = false;
  float corner_radius = 0.0f;
  bool drop_shadow = false;
  float shadow_blur_radius = 0.0f;
  float shadow_offset_x = 0.0f;
  float shadow_offset_y = 0.0f;
  std::array<uint8_t, 4> shadow_color{0, 0, 0, 255};  // R, G, B, A
  // R, G, B, A. When set, the finished image is laid over a canvas of this
  // colour before it is encoded; unset, the image keeps its transparency.
  std::optional<std::array<uint8_t, 4>> background_color = std::nullopt;
  // Room in pixels from the image to the canvas's edge on every side (at
  // least what the shadow needs there).
  std::optional<float> padding = std::nullopt;
  // Drawn over the background colour and the wallpaper, under the image.
  std::optional<Gradient> background_gradient = std::nullopt;
  // The wallpaper's path as the file gives it; the driver resolves a leading
  // "~/" and a relative path (see resolve_background_image).
  std::optional<std::string> background_image = std::nullopt;
  std::optional<Border> border = std::nullopt;

  bool operator==(const EffectsConfig&) const = default;
};

}  // namespace shotglaze
