// Drop shadow: places the image on a larger transparent canvas above a tinted,
// offset and blurred silhouette of its own alpha.
#pragma once

#include "driver/error.h"
#include "effects/effects_config.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Returns the enlarged canvas with the image on top. Reads `image` only.
// Fails only for settings whose canvas no pixmap can hold.
Result<RgbaImage> apply_drop_shadow(const RgbaImage& image, const EffectsConfig& settings);

}  // namespace shotglaze
