#include "handoff/encode_png.h"

namespace shotglaze {

// Placeholder until the encoder lands.
Result<std::vector<uint8_t>> encode_png(const RgbaImage&) {
  return fail(Error::msg("not yet implemented").context("Failed to encode processed image as PNG"));
}

}  // namespace shotglaze
