// EffectsConfig: the effect settings the user's configuration holds under
// "screenshot", in their declared order: seven required ones and the optional
// background. Filled once per run by the configuration reader and read-only
// afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace shotglaze {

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

  bool operator==(const EffectsConfig&) const = default;
};

}  // namespace shotglaze
