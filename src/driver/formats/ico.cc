// ICO: decoding is not wired up yet.
#include "driver/formats/openers.h"

namespace shotglaze {

Result<std::unique_ptr<Decoder>> open_ico(std::span<const uint8_t>) {
  return fail(Error::msg("Decoding ICO images is not supported yet"));
}

}  // namespace shotglaze
