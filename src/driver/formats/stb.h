// The one adapter over stb_image, shared by the TGA, BMP and Radiance HDR
// decoders. stb_image chooses its decoder by looking at the data, so each
// caller first checks that the bytes are of its own format and complete; this
// adapter then only asks stb_image for the header and the pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "driver/formats/decoder.h"

namespace shotglaze {

// Reads width, height and channel count with stb_image's header parser.
// 8-bit samples, or 16-bit where stb_image reports them; with `floats` the
// samples are read as 32-bit floats, always RGB. Errors carry stb_image's
// failure reason. `check_data`, when given, runs before stb_image decodes the
// pixels: the caller's test that the file holds all of them.
using StbDataCheck = Status (*)(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_with_stb(std::span<const uint8_t> file, bool floats,
                                               StbDataCheck check_data = nullptr);

}  // namespace shotglaze
