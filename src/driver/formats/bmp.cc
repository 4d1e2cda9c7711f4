// BMP. Uncompressed and bit-field images go through stb_image (stb.h) once
// this adapter has checked the signature and that the file holds every row.
// stb_image has no run-length decoding, so BI_RLE8 and BI_RLE4 images are
// expanded here: palettised, bottom-up or top-down, with the end-of-line,
// end-of-bitmap and delta codes. Pixels that the codes skip take the
// palette's first colour.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "driver/formats/openers.h"
#include "driver/formats/stb.h"

namespace shotglaze {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kRle8 = 1, kRle4 = 2;

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

Error truncated() { return Error::msg("The BMP file is truncated"); }

struct BmpHeader {
  uint64_t pixel_offset = 0;
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;  // negative: top-down
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
};

Result<BmpHeader> read_header(std::span<const uint8_t> file) {
  if (file.size() < kFileHeaderSize + 4) return fail(truncated());
  if (file[0] != 'B' || file[1] != 'M') return fail(Error::msg("Invalid BMP header: no BM signature"));
  BmpHeader h;
  h.pixel_offset = le32(&file[10]);
  h.header_size = le32(&file[14]);
  if (h.header_size != 12 && h.header_size < 40)
    return fail(Error::msg("Invalid BMP header: unknown header size"));
  if (file.size() < kFileHeaderSize + h.header_size) return fail(truncated());
  const uint8_t* d = &file[kFileHeaderSize];
  if (h.header_size == 12) {
    h.width = le16(d + 4);
    h.height = le16(d + 6);
    h.bits = le16(d + 10);
  } else {
    h.width = static_cast<int32_t>(le32(d + 4));
    h.height = static_cast<int32_t>(le32(d + 8));
    h.bits = le16(d + 14);
    h.compression = le32(d + 16);
    h.colours_used = le32(d + 32);
  }
  if (h.width <= 0 || h.height == 0) return fail(Error::msg("Invalid BMP header: zero or negative width or height"));
  return h;
}

uint64_t row_stride(const BmpHeader& h) { return (uint64_t(h.width) * h.bits + 31) / 32 * 4; }

// Run-length-encoded palettised BMPs, decoded into 8-bit RGB.
class RleDecoder final : public Decoder {
 public:
  RleDecoder(std::span<const uint8_t> file, const BmpHeader& h) : file_(file), h_(h) {}

  ImageInfo info() const override {
    return {static_cast<uint32_t>(h_.width), static_cast<uint32_t>(std::llabs(h_.height)), kRgb8};
  }

  Result<NativeImage> decode(uint64_t) override {
    const ImageInfo inf = info();
    const uint64_t palette_at = kFileHeaderSize + h_.header_size;
    const uint64_t max_colours = h_.compression == kRle8 ? 256 : 16;
    uint64_t colours = h_.colours_used == 0 ? max_colours : std::min<uint64_t>(h_.colours_used, max_colours);
    if (palette_at + colours * 4 > file_.size()) return fail(truncated());
    if (h_.pixel_offset < palette_at + colours * 4 || h_.pixel_offset > file_.size())
      return fail(Error::msg("Invalid BMP header: bad pixel data offset"));
    std::array<std::array<uint8_t, 3>, 256> palette{};
    for (uint64_t i = 0; i < colours; ++i) {
      const uint8_t* e = &file_[palette_at + i * 4];
      palette[i] = {e[2], e[1], e[0]};
    }

    NativeImage out{inf.width, inf.height, kRgb8, PixelBuffer(inf.byte_size())};
    for (size_t i = 0; i < out.bytes.size(); i += 3)
      std::copy(palette[0].begin(), palette[0].end(), &out.bytes[i]);

    const bool bottom_up = h_.height > 0;
    const bool nibbles = h_.compression == kRle4;
    uint64_t x = 0, row = 0;  // row counts from the first stored row
    auto put = [&](uint8_t index) {
      if (x < inf.width && row < inf.height) {
        const uint64_t y = bottom_up ? inf.height - 1 - row : row;
        std::copy(palette[index].begin(), palette[index].end(), &out.bytes[(y * inf.width + x) * 3]);
      }
      ++x;
    };
    size_t at = static_cast<size_t>(h_.pixel_offset);
    const size_t end = file_.size();
    while (row < inf.height) {
      if (end - at < 2) return fail(truncated());
      const uint8_t count = file_[at], value = file_[at + 1];
      at += 2;
      if (count > 0) {
        // Pixels past the row's end are dropped; skip them without a loop.
        const uint64_t shown = x < inf.width ? std::min<uint64_t>(count, inf.width - x) : 0;
        for (unsigned i = 0; i < shown; ++i) put(nibbles ? (i % 2 == 0 ? value >> 4 : value & 0xf) : value);
        x += count - shown;
      } else if (value == 0) {  // end of line
        x = 0;
        ++row;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta: move right and down
        if (end - at < 2) return fail(truncated());
        x += file_[at];
        row += file_[at + 1];
        at += 2;
      } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const size_t bytes = nibbles ? (value + 1u) / 2 : value;
        const size_t padded = bytes + (bytes & 1);
        if (end - at < padded) return fail(truncated());
        for (unsigned i = 0; i < value; ++i)
          put(nibbles ? (i % 2 == 0 ? file_[at + i / 2] >> 4 : file_[at + i / 2] & 0xf) : file_[at + i]);
        at += padded;
      }
    }
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  BmpHeader h_;
};

Status check_rows(std::span<const uint8_t> file) {
  Result<BmpHeader> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  const uint64_t rows = static_cast<uint64_t>(std::llabs(h->height));
  if (h->pixel_offset + row_stride(*h) * rows > file.size()) return fail(truncated());
  return {};
}

}  // namespace

Result<std::unique_ptr<Decoder>> open_bmp(std::span<const uint8_t> file) {
  Result<BmpHeader> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  if (h->compression == kRle8 || h->compression == kRle4) {
    if (h->bits != (h->compression == kRle8 ? 8u : 4u))
      return fail(Error::msg("Invalid BMP header: run-length compression does not match the bit depth"));
    return std::make_unique<RleDecoder>(file, *h);
  }
  return open_with_stb(file, /*floats=*/false, check_rows);
}

}  // namespace shotglaze
