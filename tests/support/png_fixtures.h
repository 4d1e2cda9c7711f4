// PNG fixtures for tests, written and read with libspng, independently of the
// program's own encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/rgba_image.h"

namespace shotglaze::testing {

struct PngFixture {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t color_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  uint8_t bit_depth = 8;
  // Samples as the PNG holds them, row by row, packed for depths below 8
  // and big-endian for 16 bits.
  std::vector<uint8_t> data;
  std::vector<uint8_t> palette;  // RGB triples, for colour type 3
  std::vector<uint8_t> trns;     // the tRNS chunk's body, raw
};

// A complete PNG file.
std::vector<uint8_t> make_png(const PngFixture& fixture);

// An 8-bit RGBA PNG of `image`.
std::vector<uint8_t> make_rgba_png(const RgbaImage& image);

// Decodes a PNG to 8-bit RGBA with libspng (tRNS applied, 16-bit scaled by
// libspng's own rule); nullopt when libspng rejects it.
std::optional<RgbaImage> decode_png_rgba8(const std::vector<uint8_t>& png);

// The chunk types of a PNG file in order ("IHDR", "IDAT", ..., "IEND").
std::vector<std::string> png_chunk_types(const std::vector<uint8_t>& png);

// A deterministic test picture with every byte varying, alpha included.
RgbaImage test_pattern(uint32_t width, uint32_t height, bool opaque = false);

}  // namespace shotglaze::testing
