#include "effects/padding.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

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

// The final canvas's size, checked before anything is made: the image of
// width x height with `want` around it.
Result<std::pair<uint32_t, uint32_t>> final_size(uint32_t width, uint32_t height, const Margins& want) {
  Result<uint32_t> final_w = canvas_side(width, want.left, want.right, "wide");
  if (!final_w) return fail(std::move(final_w.error()));
  Result<uint32_t> final_h = canvas_side(height, want.top, want.bottom, "high");
  if (!final_h) return fail(std::move(final_h.error()));
  if (Status ok = Pixmap::check_size(*final_w, *final_h); !ok) return fail(std::move(ok.error()));
  return std::pair{*final_w, *final_h};
}

Result<RgbaImage> pad(RgbaImage image, const Margins& later, float padding) {
  const Margins want = padded_margins(later, padding);
  if (want == later) return image;
  // The final canvas must be possible before anything is made.
  if (Result<std::pair<uint32_t, uint32_t>> size = final_size(image.width, image.height, want); !size)
    return fail(std::move(size.error()));

  // Each side grows by what the later step will not add.
  const uint32_t grow_left = want.left - later.left, grow_top = want.top - later.top;
  const uint32_t w = image.width + grow_left + (want.right - later.right);
  const uint32_t h = image.height + grow_top + (want.bottom - later.bottom);
  // A buffer the system refuses, or one whose size a 32-bit size_t cannot
  // hold, is an error of this image, as it is for a pixmap.
  const auto refused = [&] {
    return fail(Error::os(ENOMEM).context("Cannot create a pixmap of " + std::to_string(w) + " x " +
                                          std::to_string(h) + " pixels"));
  };
  if (uint64_t{w} * h * 4 > SIZE_MAX) return refused();
  RgbaImage canvas;
  try {
    canvas = RgbaImage(w, h);
  } catch (const std::bad_alloc&) {
    return refused();
  }
  const size_t row = size_t{image.width} * 4;
  // An image without columns has no rows to copy (nor a byte to point at).
  for (uint32_t y = 0; y < image.height && row != 0; ++y)
    std::memcpy(canvas.at(grow_left, grow_top + y), image.at(0, y), row);
  return canvas;
}

Result<std::optional<PaddedCanvas>> make_canvas(uint32_t width, uint32_t height, const Margins& later,
                                                float padding) {
  const Margins want = padded_margins(later, padding);
  if (want == later) return std::nullopt;
  Result<std::pair<uint32_t, uint32_t>> size = final_size(width, height, want);
  if (!size) return fail(std::move(size.error()));
  Result<Pixmap> pixmap = Pixmap::create(size->first, size->second);
  if (!pixmap) return fail(std::move(pixmap.error()));
  return PaddedCanvas{std::move(*pixmap), want};
}

}  // namespace

uint32_t padding_pixels(float padding) {
  const float up = std::ceil(padding);
  if (!(up > 0.0f)) return 0;
  if (up >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(up);
}

Margins padded_margins(const Margins& later, float padding) {
  const uint32_t p = padding_pixels(padding);
  return {std::max(later.left, p), std::max(later.top, p), std::max(later.right, p), std::max(later.bottom, p)};
}

Result<RgbaImage> apply_padding(RgbaImage image, const Margins& later, float padding) {
  return with_context(pad(std::move(image), later, padding), "Failed to apply padding");
}

Result<std::optional<PaddedCanvas>> padded_canvas(uint32_t width, uint32_t height, const Margins& later,
                                                  float padding) {
  return with_context(make_canvas(width, height, later, padding), "Failed to apply padding");
}

}  // namespace shotglaze
