#include "effects/pixmap.h"

#include <array>
#include <cmath>
#include <string>

namespace shotglaze {

Status Pixmap::check_size(uint32_t width, uint32_t height) {
  const auto refuse = [&](const std::string& reason) {
    return fail(Error::msg("Cannot create a pixmap of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels: " + reason));
  };
  if (width == 0 || height == 0) return refuse("both sides must be at least 1");
  if (width > kMaxWidth) return refuse("the width must be at most " + std::to_string(kMaxWidth));
  const uint64_t bytes = uint64_t{width} * height * 4;  // < 2^29 * 2^32 * 4, no overflow
  if (bytes > kMaxBytes) return refuse(std::to_string(bytes) + " bytes exceed the limit of " + std::to_string(kMaxBytes));
  return {};
}

Result<Pixmap> Pixmap::create(uint32_t width, uint32_t height) {
  if (Status ok = check_size(width, height); !ok) return fail(std::move(ok.error()));
  return Pixmap(width, height, std::vector<uint8_t>(size_t{width} * height * 4));
}

namespace {

// unpremultiply_channel for every (alpha, colour) pair, computed once with the
// float rule itself; row 0 is all zeros.
using UnpremultiplyTable = std::array<std::array<uint8_t, 256>, 256>;

const UnpremultiplyTable& unpremultiply_table() {
  static const UnpremultiplyTable table = [] {
    UnpremultiplyTable t{};
    for (int a = 1; a < 256; ++a) {
      const float f = static_cast<float>(a) / 255.0f;
      for (int c = 0; c < 256; ++c) {
        const float q = std::round(static_cast<float>(c) / f);
        t[a][c] = q > 255.0f ? 255 : static_cast<uint8_t>(q);
      }
    }
    return t;
  }();
  return table;
}

void premultiply_pixels(const uint8_t* src, uint8_t* dst, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
    const uint32_t a = src[3];
    dst[0] = premultiply_channel(src[0], a);
    dst[1] = premultiply_channel(src[1], a);
    dst[2] = premultiply_channel(src[2], a);
    dst[3] = static_cast<uint8_t>(a);
  }
}

}  // namespace

uint8_t unpremultiply_channel(uint8_t c, uint8_t a) { return unpremultiply_table()[a][c]; }

Result<Pixmap> image_to_pixmap(const RgbaImage& image) {
  Result<Pixmap> pixmap = Pixmap::create(image.width, image.height);
  if (!pixmap) return pixmap;
  premultiply_pixels(image.pixels.data(), pixmap->data(), size_t{image.width} * image.height);
  return pixmap;
}

Result<Pixmap> image_to_pixmap(RgbaImage&& image) {
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));
  uint8_t* px = image.pixels.data();
  premultiply_pixels(px, px, size_t{image.width} * image.height);
  return Pixmap::adopt(image.width, image.height, std::move(image.pixels));
}

RgbaImage pixmap_to_image(Pixmap&& pixmap) {
  const UnpremultiplyTable& table = unpremultiply_table();
  const uint32_t width = pixmap.width();
  const uint32_t height = pixmap.height();
  std::vector<uint8_t> bytes = std::move(pixmap).take_bytes();
  uint8_t* p = bytes.data();
  const size_t pixels = size_t{width} * height;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const uint8_t a = p[3];
    if (a == 255) continue;  // the table's row 255 is the identity
    const std::array<uint8_t, 256>& row = table[a];
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
  }
  return RgbaImage(width, height, std::move(bytes));
}

}  // namespace shotglaze
