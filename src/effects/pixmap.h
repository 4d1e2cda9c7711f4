// Pixmap: the rasteriser's surface. The same layout as RgbaImage (row-major,
// rows packed, bytes R, G, B, A per pixel) but premultiplied: no colour byte
// exceeds its pixel's alpha. A new pixmap is transparent black.
//
// image_to_pixmap and pixmap_to_image convert between the two forms with the
// exact 32-bit float rules below; they are not inverses for translucent pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/error.h"
#include "effects/pixel_buffer.h"
#include "effects/rgba_image.h"

namespace shotglaze {

class Pixmap {
 public:
  // Width * 4 must fit in a signed 32-bit integer (the rasteriser's stride).
  static constexpr uint32_t kMaxWidth = 536'870'911;

  // Succeeds when a pixmap of width x height may exist: both sides at least
  // 1 and the width at most kMaxWidth; the height has no bound of its own.
  // Fails with "Cannot create a pixmap of W x H pixels: <reason>".
  static Status check_size(uint32_t width, uint32_t height);
  // A transparent pixmap, or the error of check_size. Checks before
  // allocating; when the system refuses the memory outright (more than it
  // could ever give), fails with that size's message over
  // "Cannot allocate memory (os error 12)".
  static Result<Pixmap> create(uint32_t width, uint32_t height);

  Pixmap(Pixmap&&) = default;
  Pixmap& operator=(Pixmap&&) = default;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t stride() const { return size_t{width_} * 4; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  const PixelBuffer& bytes() const { return bytes_; }
  uint8_t* at(uint32_t x, uint32_t y) { return &bytes_[(size_t{y} * width_ + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &bytes_[(size_t{y} * width_ + x) * 4]; }

  // Wraps premultiplied bytes of a size check_size accepts (for tests and
  // conversions; the caller vouches for the size).
  static Pixmap adopt(uint32_t width, uint32_t height, PixelBuffer bytes) {
    return Pixmap(width, height, std::move(bytes));
  }
  // Hands the buffer over, leaving an empty pixmap behind.
  PixelBuffer take_bytes() && { return std::move(bytes_); }

 private:
  Pixmap(uint32_t width, uint32_t height, PixelBuffer bytes)
      : width_(width), height_(height), bytes_(std::move(bytes)) {}

  uint32_t width_;
  uint32_t height_;
  PixelBuffer bytes_;
};

// trunc(min(255, max(0, c * (a / 255)))) in 32-bit floats, which is
// floor(c * a / 255) for every pair of bytes; computed in integers.
inline uint8_t premultiply_channel(uint32_t c, uint32_t a) {
  const uint32_t x = c * a;
  return static_cast<uint8_t>((x + 1 + (x >> 8)) >> 8);
}

// c' / (a / 255) in 32-bit floats, the divisor rounded to float first,
// rounded half away from zero and capped at 255; 0 when a is 0.
uint8_t unpremultiply_channel(uint8_t c, uint8_t a);

// The two conversions on `pixels` pixels of four bytes in place, for code
// that converts part of a buffer: what image_to_pixmap and pixmap_to_image
// do to each pixel.
// premultiply_pixels reads `src` and writes `dst`, which may be `src`.
void premultiply_pixels(const uint8_t* src, uint8_t* dst, size_t pixels);
void unpremultiply_in_place(uint8_t* bytes, size_t pixels);
// Both in turn, in one pass: what image_to_pixmap and then pixmap_to_image
// do to each pixel.
void convert_there_and_back(uint8_t* bytes, size_t pixels);

// A new pixmap of the image's size with every colour byte premultiplied by
// its alpha; alpha is copied. Fails with check_size's error before reading
// any pixel when no pixmap can have the image's size.
Result<Pixmap> image_to_pixmap(const RgbaImage& image);
// The same, converting the image's own buffer in place (no second buffer).
Result<Pixmap> image_to_pixmap(RgbaImage&& image);

// The straight-alpha image of a pixmap, converted in the pixmap's own buffer.
// A pixel of alpha 0 becomes (0, 0, 0, 0).
RgbaImage pixmap_to_image(Pixmap&& pixmap);

}  // namespace shotglaze
