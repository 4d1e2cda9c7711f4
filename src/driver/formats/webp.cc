// WebP: decoding is not wired up yet.
#include "driver/formats/openers.h"

namespace shotglaze {

Result<std::unique_ptr<Decoder>> open_webp(std::span<const uint8_t>) {
  return fail(Error::msg("Decoding WebP images is not supported yet"));
}

}  // namespace shotglaze
