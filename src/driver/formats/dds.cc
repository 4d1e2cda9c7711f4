// DDS. The container is read here: the magic, the 124-byte header and, for
// the "DX10" four-character code, the extended header. Only the first
// surface's top mip level is decoded. DXT1, DXT3 and DXT5 blocks go through
// libsquish; uncompressed 24- and 32-bit pixels are read through the
// header's bit masks.
#include <squish.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

constexpr size_t kMagicSize = 4, kHeaderSize = 124, kDx10Size = 20;
constexpr uint32_t kPixelFormatAlpha = 0x1, kPixelFormatFourCc = 0x4, kPixelFormatRgb = 0x40;

// Assembled byte by byte, so neither the pointer's alignment nor the host's byte order matters.
uint32_t le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The array of five is four characters and the closing zero. The first character lands in the
// lowest byte, so the result compares directly with a field read by le32: "DXT1" gives 0x31545844.
constexpr uint32_t four_cc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

Error truncated() { return Error::msg("The DDS file is truncated"); }
Error unsupported() { return Error::msg("Unsupported DDS pixel format"); }

// One channel of an uncompressed pixel: where its bits are and how many.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;  // the largest value the bits hold

  // Mask 0xff00 gives shift 8 and max 255. An empty mask returns early because its trailing-zero
  // count is 32, and shifting a 32-bit value by that much is undefined.
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  int bits() const { return std::popcount(max); }
  // The channel's value scaled to `top` (255 or 65535), rounded.
  uint32_t value(uint32_t pixel, uint32_t top) const {
    // The product needs 64 bits, since a wide channel times 65535 overflows 32. Adding half of max
    // rounds to nearest: 512 of 1023 scaled to 65535 gives 32800, where plain division would give
    // 32799. An empty channel must not get here, as its max of 0 would be the divisor.
    const uint64_t v = (pixel & mask) >> shift;
    return max == top ? static_cast<uint32_t>(v) : static_cast<uint32_t>((v * top + max / 2) / max);
  }
};

// When squish_flags is set, the decoder ignores the bit count and the channels.
struct DdsFormat {
  int squish_flags = 0;  // non-zero: block-compressed
  uint32_t bits_per_pixel = 0;
  Channel r, g, b, a;
};

// Keeps a view of the file, not a copy, so the bytes must outlive the decoder. It relies on
// open_dds for a non-zero size, a data offset within the file and usable masks; whether enough
// pixel data follows is checked in decode.
class DdsDecoder final : public Decoder {
 public:
  DdsDecoder(std::span<const uint8_t> file, size_t data_at, ImageInfo info, DdsFormat format)
      : file_(file), data_at_(data_at), info_(info), format_(format) {}

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t) override {
    const uint64_t w = info_.width, h = info_.height;
    const uint64_t available = file_.size() - data_at_;
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(info_.byte_size())};
    const uint8_t* src = file_.data() + data_at_;
    if (format_.squish_flags != 0) {
      const uint64_t block_bytes = (format_.squish_flags & squish::kDxt1) ? 8 : 16;
      // Partial blocks at the right and bottom edges are stored whole, so both sides round up to
      // multiples of four: a 5x5 DXT1 image needs 2 * 2 * 8 = 32 bytes.
      if (available < ((w + 3) / 4) * ((h + 3) / 4) * block_bytes) return fail(truncated());
      // Both sides are below 2^27 once the allowance has been checked.
      squish::DecompressImage(out.bytes.data(), static_cast<int>(w), static_cast<int>(h), src,
                              format_.squish_flags);
      return out;
    }
    const uint64_t pixel_bytes = format_.bits_per_pixel / 8;
    const uint64_t pitch = w * pixel_bytes;
    // Rows are taken as tightly packed. Dividing avoids a product that could overflow, and pitch
    // is never zero because open_dds refuses a zero width and any bit count but 24 or 32.
    if (available / pitch < h) return fail(truncated());
    const bool deep = info_.layout.sample == SampleType::U16;
    const uint32_t top = deep ? 65535 : 255;
    const unsigned channels = info_.layout.channels;
    const Channel* parts[4] = {&format_.r, &format_.g, &format_.b, &format_.a};
    uint8_t* dst = out.bytes.data();
    for (uint64_t i = 0, n = w * h; i < n; ++i, src += pixel_bytes) {
      // The fourth byte is read only for 32-bit pixels; otherwise the last 24-bit pixel would be
      // read one byte past its end.
      uint32_t pixel = src[0] | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16;
      if (pixel_bytes == 4) pixel |= uint32_t{src[3]} << 24;
      // With three channels the alpha entry is never touched, which matters because its mask is
      // then empty.
      for (unsigned c = 0; c < channels; ++c) {
        const uint32_t v = parts[c]->value(pixel, top);
        if (deep) {
          const uint16_t v16 = static_cast<uint16_t>(v);
          // Samples are stored in the host's byte order, and copying them puts no alignment demand
          // on dst.
          std::memcpy(dst, &v16, 2);
          dst += 2;
        } else {
          *dst++ = static_cast<uint8_t>(v);
        }
      }
    }
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  size_t data_at_;
  ImageInfo info_;
  DdsFormat format_;
};

// The formats of the DX10 header that are read: DXGI_FORMAT numbers.
Result<DdsFormat> dx10_format(uint32_t dxgi) {
  DdsFormat f;
  switch (dxgi) {
    case 71: case 72: f.squish_flags = squish::kDxt1; return f;  // BC1
    case 74: case 75: f.squish_flags = squish::kDxt3; return f;  // BC2
    case 77: case 78: f.squish_flags = squish::kDxt5; return f;  // BC3
    case 28: case 29:  // R8G8B8A8
      f = {0, 32, Channel(0xff), Channel(0xff00), Channel(0xff0000), Channel(0xff000000)};
      return f;
    case 87: case 91:  // B8G8R8A8
      f = {0, 32, Channel(0xff0000), Channel(0xff00), Channel(0xff), Channel(0xff000000)};
      return f;
    case 88: case 93:  // B8G8R8X8
      // The empty alpha channel makes open_dds choose a three-channel layout, so the unused byte
      // is dropped.
      f = {0, 32, Channel(0xff0000), Channel(0xff00), Channel(0xff), Channel()};
      return f;
    default: return fail(unsupported());
  }
}

}  // namespace

// Settles size, format, data offset and output layout from the headers alone. A four-character
// code takes precedence over the RGB flag when both are set.
Result<std::unique_ptr<Decoder>> open_dds(std::span<const uint8_t> file) {
  if (file.size() < kMagicSize + kHeaderSize) return fail(truncated());
  if (std::memcmp(file.data(), "DDS ", 4) != 0) return fail(Error::msg("Invalid DDS header: no DDS signature"));
  const uint8_t* h = file.data() + kMagicSize;
  if (le32(h) != kHeaderSize || le32(h + 72) != 32) return fail(Error::msg("Invalid DDS header: bad header size"));
  const uint32_t height = le32(h + 8), width = le32(h + 12);
  if (width == 0 || height == 0) return fail(Error::msg("Invalid DDS header: zero width or height"));
  const uint32_t pf_flags = le32(h + 76), fourcc = le32(h + 80), bit_count = le32(h + 84);
  size_t data_at = kMagicSize + kHeaderSize;
  DdsFormat format;
  if (pf_flags & kPixelFormatFourCc) {
    if (fourcc == four_cc("DXT1")) {
      format.squish_flags = squish::kDxt1;
    } else if (fourcc == four_cc("DXT3")) {
      format.squish_flags = squish::kDxt3;
    } else if (fourcc == four_cc("DXT5")) {
      format.squish_flags = squish::kDxt5;
    } else if (fourcc == four_cc("DX10")) {
      if (file.size() < data_at + kDx10Size) return fail(truncated());
      Result<DdsFormat> f = dx10_format(le32(file.data() + data_at));
      if (!f) return fail(std::move(f.error()));
      format = *f;
      // Pixel data now starts at byte 148 instead of 128.
      data_at += kDx10Size;
    } else {
      return fail(unsupported());
    }
  } else if ((pf_flags & kPixelFormatRgb) && (bit_count == 24 || bit_count == 32)) {
    // Without the alpha flag the stored mask is ignored and the image comes out as RGB.
    const uint32_t alpha = (pf_flags & kPixelFormatAlpha) ? le32(h + 100) : 0;
    format = {0, bit_count, Channel(le32(h + 88)), Channel(le32(h + 92)), Channel(le32(h + 96)), Channel(alpha)};
    const uint32_t all = bit_count == 32 ? 0xffffffffu : 0xffffffu;
    // Since max is the mask shifted down, it shares no bit with max + 1 only if it has no gaps:
    // 0xff & 0x100 is 0, but 5 & 6 is 4. A full 32-bit mask wraps to 0 and passes, as does an
    // empty one, which is why the colours are tested again below.
    for (const Channel* c : {&format.r, &format.g, &format.b, &format.a}) {
      // Each mask one run of bits inside the pixel; colour masks non-empty.
      if ((c->mask & ~all) != 0 || (c->max & (c->max + 1)) != 0) return fail(unsupported());
    }
    if (format.r.mask == 0 || format.g.mask == 0 || format.b.mask == 0) return fail(unsupported());
  } else {
    return fail(unsupported());
  }

  // Block-compressed images keep this layout, matching the four bytes per pixel that libsquish
  // writes.
  PixelLayout layout = kRgba8;
  if (format.squish_flags == 0) {
    const bool has_alpha = format.a.mask != 0;
    // The widest channel sets the depth for all: 10-bit colours with 2-bit alpha give four 16-bit
    // samples.
    const int bits = std::max({format.r.bits(), format.g.bits(), format.b.bits(), format.a.bits()});
    layout = {static_cast<uint8_t>(has_alpha ? 4 : 3), bits > 8 ? SampleType::U16 : SampleType::U8};
  }
  return std::make_unique<DdsDecoder>(file, data_at, ImageInfo{width, height, layout}, format);
}

}  // namespace shotglaze
