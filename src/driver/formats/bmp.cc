// BMP: decoding is not wired up yet.
#include "driver/formats/openers.h"

namespace shotglaze {

Result<std::unique_ptr<Decoder>> open_bmp(std::span<const uint8_t>) {
  return fail(Error::msg("Decoding BMP images is not supported yet"));
}

}  // namespace shotglaze
