#include "effects/padding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "effects/pixmap.h"

namespace shotglaze {
namespace {

Result<uint32_t> canvas_side(uint32_t side, uint32_t before, uint32_t after, const char* what) {
  const uint64_t sum = uint64_t{side} + before + after;
  if (sum > std::numeric_limits<uint32_t>::max()) {
    return fail(Error::msg("The padded canvas would be " + std::to_string(sum) + " pixels " + what + ", more than " +
                           std::to_string(std::numeric_limits<uint32_t>::max())));
  }
  return static_cast<uint32_t>(sum);
}

Result<RgbaImage> pad(RgbaImage image, const Margins& have, float padding) {
  const Margins want = padded_margins(have, padding);
  if (want == have) return image;
  // Each side grows by the difference; the picture keeps its place relative
  // to the margins it already had.
  const uint32_t grow_left = want.left - have.left, grow_top = want.top - have.top;
  Result<uint32_t> w = canvas_side(image.width, grow_left, want.right - have.right, "wide");
  if (!w) return fail(std::move(w.error()));
  Result<uint32_t> h = canvas_side(image.height, grow_top, want.bottom - have.bottom, "high");
  if (!h) return fail(std::move(h.error()));
  if (Status ok = Pixmap::check_size(*w, *h); !ok) return fail(std::move(ok.error()));

  RgbaImage canvas(*w, *h);
  const size_t row = size_t{image.width} * 4;
  for (uint32_t y = 0; y < image.height; ++y) std::memcpy(canvas.at(grow_left, grow_top + y), image.at(0, y), row);
  return canvas;
}

}  // namespace

uint32_t padding_pixels(float padding) {
  const float up = std::ceil(padding);
  if (!(up > 0.0f)) return 0;
  if (up >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(up);
}

Margins padded_margins(const Margins& have, float padding) {
  const uint32_t p = padding_pixels(padding);
  return {std::max(have.left, p), std::max(have.top, p), std::max(have.right, p), std::max(have.bottom, p)};
}

Result<RgbaImage> apply_padding(RgbaImage image, const Margins& have, float padding) {
  return with_context(pad(std::move(image), have, padding), "Failed to apply padding");
}

}  // namespace shotglaze
