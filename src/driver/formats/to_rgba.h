// The one conversion from a decoder's native layout to 8-bit RGBA.
#pragma once

#include <cstdint>

#include "driver/formats/native_image.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Per sample: grey is copied into R, G and B; a missing alpha becomes 255;
// 16-bit v becomes (v + 128) / 257; float v below 1.0 becomes
// round(max(v, 0) * 255) with halves away from zero, anything else (1.0 and
// above, NaN) 255. 8-bit RGBA is taken over without a copy.
RgbaImage to_rgba(NativeImage native);

uint8_t sample_from_u16(uint16_t v);
uint8_t sample_from_f32(float v);

}  // namespace shotglaze
