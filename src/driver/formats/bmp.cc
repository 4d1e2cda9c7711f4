// BMP, read here (dib.h): every info-header size, bottom-up and top-down
// rows, 1, 4 and 8 bits through a palette, 24 bits, 16 and 32 bits through
// bit-field masks, and the BI_RLE8 and BI_RLE4 codes. Images with an alpha
// mask come out RGBA, all others RGB; a 32-bit image whose alpha samples are
// all zero is opaque. The fourth byte of a 32-bit pixel without bit fields is
// reserved, and alpha only where the header has an alpha mask (dib.h).
#include <algorithm>
#include <cstdint>

#include "driver/formats/dib.h"
#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr DibMessages kMessages{"The BMP file is truncated", "Invalid BMP header: "};

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

class BmpDecoder final : public Decoder {
 public:
  BmpDecoder(std::span<const uint8_t> file, const DibHeader& h, uint64_t pixel_offset)
      : file_(file), h_(h), pixel_offset_(pixel_offset) {}

  ImageInfo info() const override {
    const bool alpha = h_.bits > 8 && h_.has_alpha() && h_.compression == 0;
    return {h_.width, h_.height, alpha ? kRgba8 : kRgb8};
  }

  Result<NativeImage> decode(uint64_t) override {
    const ImageInfo inf = info();
    const std::span<const uint8_t> dib = file_.subspan(kFileHeaderSize);
    const DibPalette palette = read_dib_palette(dib, h_, pixel_offset_ - kFileHeaderSize);
    if (h_.compression != 0) {
      NativeImage out{inf.width, inf.height, inf.layout, PixelBuffer(inf.byte_size())};
      if (Status s = decode_dib_rle(h_, palette, file_.subspan(pixel_offset_), out, kMessages); !s)
        return fail(std::move(s.error()));
      return out;
    }
    if ((file_.size() - pixel_offset_) / h_.stride() < h_.height) return fail(Error::msg(kMessages.truncated));
    NativeImage out{inf.width, inf.height, inf.layout, PixelBuffer(inf.byte_size())};
    const bool any_alpha = decode_dib_rows(h_, palette, file_.data() + pixel_offset_, out);
    if (inf.layout == kRgba8 && !any_alpha)
      for (size_t i = 3; i < out.bytes.size(); i += 4) out.bytes[i] = 255;
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  DibHeader h_;
  uint64_t pixel_offset_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_bmp(std::span<const uint8_t> file) {
  if (file.size() < kFileHeaderSize + 4) return fail(Error::msg(kMessages.truncated));
  if (file[0] != 'B' || file[1] != 'M') return fail(Error::msg("Invalid BMP header: no BM signature"));
  const uint64_t pixel_offset = le32(&file[10]);
  Result<DibHeader> h = read_dib_header(file.subspan(kFileHeaderSize), kMessages);
  if (!h) return fail(std::move(h.error()));
  if (pixel_offset < kFileHeaderSize + h->palette_at)
    return fail(Error::msg("Invalid BMP header: bad pixel data offset"));
  if (pixel_offset > file.size()) return fail(Error::msg(kMessages.truncated));
  return std::make_unique<BmpDecoder>(file, *h, pixel_offset);
}

}  // namespace shotglaze
