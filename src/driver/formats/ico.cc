// ICO. The directory is read here and one entry decoded: the largest, then
// among those the deepest, then the first. A PNG entry goes to the PNG
// decoder; any other is an uncompressed DIB (dib.h) with an info header of
// at least 40 bytes, whose height counts the colour rows and the AND mask's
// rows. The AND mask gives the alpha, except in a 32-bit entry whose alpha
// bytes are not all zero.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/formats/dib.h"
#include "driver/formats/openers.h"
#include "driver/formats/png_chunks.h"

namespace shotglaze {
namespace {

constexpr size_t kHeaderSize = 6, kEntrySize = 16, kDibHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

Error truncated() { return Error::msg("The ICO file is truncated"); }
Error bad_entry(const char* what) { return Error::msg(std::string("Invalid ICO image: ") + what); }

bool is_png(std::span<const uint8_t> entry) {
  return entry.size() >= 8 && std::memcmp(entry.data(), kPngSignature, 8) == 0;
}

// Bits per pixel of an entry whose directory leaves the field at zero.
uint32_t entry_depth(std::span<const uint8_t> entry) {
  if (is_png(entry)) {
    if (entry.size() < 26) return 0;
    static constexpr uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint8_t depth = entry[24], colour = entry[25];
    return colour < 7 ? uint32_t{depth} * kChannels[colour] : 0;
  }
  return entry.size() >= 16 ? le16(&entry[14]) : 0;
}

constexpr DibMessages kMessages{"The ICO file is truncated", "Invalid ICO image: "};

// The DIB of an entry: its colour rows, then the AND mask's rows.
struct Dib {
  DibHeader header;  // its height that of the colour rows alone
  size_t pixels_at = 0, mask_at = 0;
  uint64_t mask_stride = 0;
};

Result<Dib> read_dib(std::span<const uint8_t> e) {
  if (e.size() < kDibHeaderSize) return fail(truncated());
  const uint32_t header_size = le32(&e[0]);
  if (header_size < kDibHeaderSize || header_size > e.size()) return fail(bad_entry("bad header size"));
  Result<DibHeader> h = read_dib_header(e, kMessages);
  if (!h) return fail(std::move(h.error()));
  if (h->compression != 0) return fail(bad_entry("compressed bitmaps are not supported"));
  // The height covers the colour rows and the mask's rows.
  if (h->height < 2) return fail(bad_entry("zero width or height"));
  const uint32_t used = le32(&e[32]);
  if (used > 256 && h->bits <= 8) return fail(bad_entry("too many palette colours"));
  Dib d;
  d.header = *h;
  d.header.height = h->height / 2;
  // In an icon the fourth byte of a 32-bit pixel without bit fields is
  // alpha, whatever the header says.
  if (h->bits == 32 && le32(&e[16]) == kBiRgb) d.header.masks[3] = 0xff000000;
  // The pixels follow the whole palette, however many of its entries the depth can use.
  const size_t entries = h->bits > 8 ? 0 : used != 0 ? used : size_t{1} << h->bits;
  d.pixels_at = d.header.palette_at + entries * d.header.palette_entry;
  d.mask_stride = (uint64_t{d.header.width} + 31) / 32 * 4;
  d.mask_at = d.pixels_at + d.header.stride() * d.header.height;  // below 2^34 times below 2^31
  return d;
}

class IcoDecoder final : public Decoder {
 public:
  explicit IcoDecoder(std::unique_ptr<Decoder> png) : png_(std::move(png)) {}
  IcoDecoder(std::span<const uint8_t> entry, Dib dib) : entry_(entry), dib_(dib) {}

  ImageInfo info() const override {
    return png_ ? png_->info() : ImageInfo{dib_.header.width, dib_.header.height, kRgba8};
  }

  Result<NativeImage> decode(uint64_t allowance) override {
    if (png_) return png_->decode(allowance);
    const Dib& d = dib_;
    const DibHeader& h = d.header;
    if (d.mask_at > entry_.size()) return fail(truncated());
    // Indices past the palette take its first colour.
    DibPalette palette = read_dib_palette(entry_, h, d.pixels_at);
    for (size_t i = h.colours; i < palette.size(); ++i) palette[i] = palette[0];
    NativeImage out{h.width, h.height, kRgba8, PixelBuffer(info().byte_size())};
    const bool any_alpha = decode_dib_rows(h, palette, entry_.data() + d.pixels_at, out);
    if (h.bits == 32 && any_alpha) return out;
    if (entry_.size() - d.mask_at < d.mask_stride * h.height) return fail(truncated());
    for (uint64_t r = 0; r < h.height; ++r) {
      const uint8_t* mask = entry_.data() + d.mask_at + r * d.mask_stride;
      uint8_t* dst = &out.bytes[(h.bottom_up ? h.height - 1 - r : r) * uint64_t{h.width} * 4];
      for (uint64_t x = 0; x < h.width; ++x) dst[x * 4 + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return out;
  }

 private:
  std::unique_ptr<Decoder> png_;
  std::span<const uint8_t> entry_;
  Dib dib_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_ico(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return fail(truncated());
  if (le16(&file[0]) != 0 || (le16(&file[2]) != 1 && le16(&file[2]) != 2))
    return fail(Error::msg("Invalid ICO header: not an icon"));
  const size_t count = le16(&file[4]);
  if (count == 0) return fail(Error::msg("Invalid ICO header: no images"));
  if (file.size() < kHeaderSize + count * kEntrySize) return fail(truncated());

  std::span<const uint8_t> best;
  bool found = false;
  uint64_t best_area = 0, best_depth = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = &file[kHeaderSize + i * kEntrySize];
    const uint64_t size = le32(d + 8), offset = le32(d + 12);
    if (offset > file.size() || size > file.size() - offset) return fail(truncated());
    const std::span<const uint8_t> entry = file.subspan(offset, size);
    const uint64_t area = uint64_t{d[0] == 0 ? 256u : d[0]} * (d[1] == 0 ? 256u : d[1]);
    const uint64_t depth = le16(d + 6) != 0 ? le16(d + 6) : entry_depth(entry);
    if (!found || area > best_area || (area == best_area && depth > best_depth)) {
      found = true;
      best = entry;
      best_area = area;
      best_depth = depth;
    }
  }
  if (is_png(best)) {
    Result<std::unique_ptr<Decoder>> png = open_png(best);
    if (!png) return fail(std::move(png.error()));
    return std::make_unique<IcoDecoder>(std::move(*png));
  }
  Result<Dib> dib = read_dib(best);
  if (!dib) return fail(std::move(dib.error()));
  if (dib->pixels_at > best.size()) return fail(truncated());
  return std::make_unique<IcoDecoder>(best, *dib);
}

}  // namespace shotglaze
