/*
 * Encodes test images into in-memory PNG files with libspng, decodes PNGs back to RGBA pixels,
 * lists a file's chunks and generates sample pictures. RGBA images go through the same general
 * encoder as the other colour types. Each encode or decode creates and frees its own libspng
 * context, so calls share no state. A generated picture can be encoded and decoded again to check
 * a round trip.
 */
#include "support/png_fixtures.h"

#include <spng.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace shotglaze::testing {

std::vector<uint8_t> make_png(const PngFixture& fixture) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = fixture.bit_depth;
  ihdr.color_type = fixture.color_type;
  spng_set_ihdr(ctx, &ihdr);
  if (!fixture.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(fixture.palette.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = fixture.palette[3 * i];
      plte.entries[i].green = fixture.palette[3 * i + 1];
      plte.entries[i].blue = fixture.palette[3 * i + 2];
    }
    spng_set_plte(ctx, &plte);
  }
  if (!fixture.trns.empty()) {
    spng_trns trns{};
    // Joins two bytes, high one first: 0x01, 0x02 gives 258. There is no length check, so grey
    // needs at least two bytes in trns and the RGB branch six.
    const auto be16 = [&](size_t i) { return uint16_t(fixture.trns[i] << 8 | fixture.trns[i + 1]); };
    if (fixture.color_type == 3) {
      trns.n_type3_entries = static_cast<uint32_t>(fixture.trns.size());
      std::memcpy(trns.type3_alpha, fixture.trns.data(), fixture.trns.size());
    } else if (fixture.color_type == 0) {
      trns.gray = be16(0);
    } else {
      trns.red = be16(0);
      trns.green = be16(2);
      trns.blue = be16(4);
    }
    spng_set_trns(ctx, &trns);
  }
  // libspng takes 16-bit samples in the machine's byte order; the fixture
  // holds them big-endian.
  std::vector<uint8_t> data = fixture.data;
  // Swaps within the local copy, so the caller's fixture stays big-endian: 0x12 0x34 becomes 0x34
  // 0x12 on a little-endian machine.
  if (fixture.bit_depth == 16 && std::endian::native == std::endian::little)
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  int rc = spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("spng encode: ") + spng_strerror(rc));
  }
  size_t size = 0;
  int err = 0;
  // The caller owns the returned buffer, so it is copied into the vector and then released with
  // free, separately from the context.
  void* buf = spng_get_png_buffer(ctx, &size, &err);
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

std::vector<uint8_t> make_rgba_png(const RgbaImage& image) {
  // The empty palette and trns make make_png skip both optional chunks.
  return make_png({image.width, image.height, 6, 8, {image.pixels.begin(), image.pixels.end()}, {}, {}});
}

std::optional<RgbaImage> decode_png_rgba8(const std::vector<uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr;
  size_t size = 0;
  std::optional<RgbaImage> out;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    RgbaImage image(ihdr.width, ihdr.height);
    // Decoding writes straight into the image, so its buffer must match libspng's size exactly; a
    // 3x2 picture needs 24 bytes.
    if (size == image.pixels.size() &&
        spng_decode_image(ctx, image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0)
      out = std::move(image);
  }
  spng_ctx_free(ctx);
  return out;
}

std::vector<std::string> png_chunk_types(const std::vector<uint8_t>& png) {
  std::vector<std::string> types;
  // Starts after the 8-byte signature. Each chunk has 12 bytes around its payload (length, type,
  // CRC), so a 13-byte IHDR moves pos from 8 to 33. A chunk with a truncated payload is still
  // listed, then the loop ends.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 |
                         uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    pos += 12 + size_t{len};
  }
  return types;
}

RgbaImage test_pattern(uint32_t width, uint32_t height, bool opaque) {
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.at(x, y);
      // Sums wrap modulo 256: x = 40, y = 0 gives 280, stored as 24.
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(x * 13 ^ y * 5);
      p[2] = static_cast<uint8_t>(x + y * 11);
      p[3] = opaque ? 255 : static_cast<uint8_t>(x * 29 + y * 17 + 1);
    }
  return image;
}

}  // namespace shotglaze::testing
