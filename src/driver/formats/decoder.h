// The one interface every image format's adapter implements. Decoding runs in
// two phases so that the memory allowance is checked between them: creating
// the decoder reads and checks the header; decode() reads the pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "driver/error.h"
#include "driver/formats/native_image.h"

namespace shotglaze {

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Width, height and native layout, as the header gives them; byte_size() of
  // this is what the memory allowance is checked against.
  virtual ImageInfo info() const = 0;

  // Decodes every pixel. `allowance` is what remains of the memory allowance
  // after the decoded image itself, for the decoder's own buffers. The
  // returned image's layout may differ from info() only where the library
  // expands it (e.g. a transparency chunk turned into an alpha channel).
  virtual Result<NativeImage> decode(uint64_t allowance) = 0;
};

// Creates a decoder over the whole file's bytes, which outlive the decoder.
// Errors carry the library's own message.
using DecoderOpener = Result<std::unique_ptr<Decoder>> (*)(std::span<const uint8_t> file);

}  // namespace shotglaze
