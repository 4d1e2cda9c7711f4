#include "driver/formats/dib.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace shotglaze {
namespace {

constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
constexpr size_t kOs2v2HeaderSize = 64;

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// The Windows headers of 56 bytes and more hold an alpha mask; the 40-byte
// one holds four masks after it only for BI_ALPHABITFIELDS.
bool has_alpha_mask(uint32_t header_size) { return header_size >= 56 && header_size != kOs2v2HeaderSize; }

bool known_header_size(uint32_t size) {
  for (uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
    if (size == s) return true;
  return false;
}

// One channel of a bit-field pixel, scaled from its mask's range to 0..255
// rounding to nearest.
class MaskChannel {
 public:
  // A zero mask gets shift 0 because countr_zero would give 32, too far to shift a 32-bit value.
  // Mask 0x7c00 gives shift 10 and max_ 31. The initialisers rely on mask_, shift_ and max_ being
  // declared in that order.
  explicit MaskChannel(uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)), max_(mask >> shift_) {
    // Ranges of up to 16 bits are scaled once into a table; wider ones are computed per pixel, as
    // their table would be too large.
    if (max_ != 255 && max_ != 0 && max_ <= 0xffff) {
      table_.resize(max_ + 1);
      for (uint32_t v = 0; v <= max_; ++v) table_[v] = scale(v);
    }
  }

  uint8_t operator()(uint32_t pixel) const {
    const uint32_t v = (pixel & mask_) >> shift_;
    if (max_ == 255) return static_cast<uint8_t>(v);
    if (!table_.empty()) return table_[v];
    return max_ == 0 ? 0 : scale(v);
  }

 private:
  // Adding half of max_ before dividing rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132.
  // The product is taken in 64 bits because v can fill all 32.
  uint8_t scale(uint32_t v) const { return static_cast<uint8_t>((uint64_t{v} * 255 + max_ / 2) / max_); }

  uint32_t mask_;
  int shift_;
  uint32_t max_;
  std::vector<uint8_t> table_;
};

}  // namespace

Result<DibHeader> read_dib_header(std::span<const uint8_t> dib, const DibMessages& messages) {
  const auto invalid = [&](const char* what) { return Error::msg(std::string(messages.invalid) + what); };
  if (dib.size() < 4) return fail(Error::msg(messages.truncated));
  DibHeader h;
  h.header_size = le32(&dib[0]);
  if (!known_header_size(h.header_size)) return fail(invalid("unknown header size"));
  if (dib.size() < h.header_size) return fail(Error::msg(messages.truncated));
  const uint8_t* d = dib.data();
  int64_t width = 0, height = 0;
  uint32_t colours_used = 0;
  if (h.header_size == 12) {
    width = le16(d + 4);
    height = le16(d + 6);
    h.bits = le16(d + 10);
    h.palette_entry = 3;
  } else {
    width = static_cast<int32_t>(le32(d + 4));
    height = static_cast<int32_t>(le32(d + 8));
    h.bits = le16(d + 14);
    if (h.header_size >= 40) {
      h.compression = le32(d + 16);
      colours_used = le32(d + 32);
    }
  }
  if (width <= 0 || height == 0) return fail(invalid("zero or negative width or height"));
  h.width = static_cast<uint32_t>(width);
  h.height = static_cast<uint32_t>(height < 0 ? -height : height);
  h.bottom_up = height > 0;

  size_t masks_after = 0;
  switch (h.compression) {
    case kRgb:
      if (h.bits == 16) {
        h.masks = {0x7c00, 0x03e0, 0x001f, 0};
      } else if (h.bits == 32) {
        // The fourth byte is reserved: it is alpha only where the header
        // gives an alpha mask, which those of 56 bytes and more hold. An
        // icon's reader makes it alpha itself.
        h.masks = {0xff0000, 0xff00, 0xff, has_alpha_mask(h.header_size) ? le32(d + 52) : 0};
      } else if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) {
        return fail(invalid("unsupported bit depth"));
      }
      break;
    case kDibRle8:
    case kDibRle4:
      if (h.bits != (h.compression == kDibRle8 ? 8u : 4u))
        return fail(invalid("run-length compression does not match the bit depth"));
      break;
    case kBitFields:
    case kAlphaBitFields: {
      // In the 64-byte OS/2 header, 3 is Huffman coding.
      if (h.header_size == kOs2v2HeaderSize) return fail(invalid("unsupported compression"));
      if (h.bits != 16 && h.bits != 32) return fail(invalid("bit fields need 16 or 32 bits per pixel"));
      size_t at = 40, count = 4;
      if (h.header_size == 40) {
        count = h.compression == kAlphaBitFields ? 4 : 3;
        masks_after = 4 * count;
        if (dib.size() < 40 + masks_after) return fail(Error::msg(messages.truncated));
      } else if (h.header_size == 52) {
        count = 3;
      }
      for (size_t i = 0; i < count; ++i) h.masks[i] = le32(d + at + 4 * i);
      h.compression = kRgb;
      break;
    }
    default:
      return fail(invalid("unsupported compression"));
  }
  h.palette_at = h.header_size + masks_after;
  if (h.bits <= 8) {
    const size_t most = size_t{1} << h.bits;
    h.colours = colours_used == 0 || colours_used > most ? most : colours_used;
  }
  return h;
}

DibPalette read_dib_palette(std::span<const uint8_t> dib, const DibHeader& h, size_t end) {
  DibPalette palette{};
  end = std::min(end, dib.size());
  for (size_t i = 0; i < h.colours; ++i) {
    const size_t at = h.palette_at + i * h.palette_entry;
    // Stops at the first entry that does not fit whole; the rest keep the black they were
    // initialised with.
    if (at + h.palette_entry > end) break;
    // Entries are stored blue first; a fourth byte, where present, is ignored.
    palette[i] = {dib[at + 2], dib[at + 1], dib[at]};
  }
  return palette;
}

bool decode_dib_rows(const DibHeader& h, const DibPalette& palette, const uint8_t* pixels,
                     NativeImage& out) {
  const size_t channels = out.layout.channels;
  const uint64_t stride = h.stride(), width = h.width;
  const MaskChannel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]);
  uint8_t any_alpha = 0;
  for (uint64_t row = 0; row < h.height; ++row) {
    const uint8_t* src = pixels + row * stride;
    // Stored row 0 of a bottom-up image is the last output row.
    const uint64_t y = h.bottom_up ? h.height - 1 - row : row;
    uint8_t* dst = out.bytes.data() + y * width * channels;
    switch (h.bits) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / h.bits, low = (1u << h.bits) - 1;
        for (uint64_t x = 0; x < width; ++x, dst += channels) {
          // The leftmost pixel sits in the highest bits: at 1 bit, x = 10 reads byte 1 with shift
          // 5.
          const unsigned shift = 8 - h.bits - (x % per_byte) * h.bits;
          const auto& c = palette[(src[x / per_byte] >> shift) & low];
          std::copy(c.begin(), c.end(), dst);
          if (channels == 4) dst[3] = 255;
        }
        break;
      }
      case 24:
        for (uint64_t x = 0; x < width; ++x, src += 3, dst += channels) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          if (channels == 4) dst[3] = 255;
        }
        break;
      default: {  // 16 or 32 bits through the masks
        const size_t bytes = h.bits / 8;
        for (uint64_t x = 0; x < width; ++x, src += bytes, dst += channels) {
          const uint32_t v = bytes == 2 ? le16(src) : le32(src);
          dst[0] = r(v);
          dst[1] = g(v);
          dst[2] = b(v);
          if (channels == 4) {
            dst[3] = h.has_alpha() ? a(v) : 255;
            // Lets the caller tell an alpha channel that is zero throughout from one in use.
            any_alpha |= dst[3];
          }
        }
        break;
      }
    }
  }
  return any_alpha != 0;
}

Status decode_dib_rle(const DibHeader& h, const DibPalette& palette, std::span<const uint8_t> codes,
                      NativeImage& out, const DibMessages& messages) {
  const uint64_t width = h.width, rows = h.height;
  const bool nibbles = h.compression == kDibRle4;
  // The codes only move forward through the stored rows, so whatever lies
  // between two places they write is filled as it is passed over.
  uint64_t x = 0, row = 0;  // row counts from the first stored row
  uint8_t* line = nullptr;  // the stored row `row`, while it is one of the image's
  const auto to_row = [&](uint64_t r) {
    row = r;
    // The factor 3 requires `out` to be RGB without alpha.
    line = r < rows ? out.bytes.data() + (h.bottom_up ? rows - 1 - r : r) * width * 3 : nullptr;
  };
  const auto fill = [&](uint64_t from, uint64_t to) {  // in the current row
    if (line == nullptr) return;
    for (uint64_t i = from; i < std::min(to, width); ++i) std::copy(palette[0].begin(), palette[0].end(), line + i * 3);
  };
  // Skips to stored row `r` (at most `rows`) and column `to_x` there.
  const auto skip_to = [&](uint64_t r, uint64_t to_x) {
    if (r == row) {
      fill(x, to_x);
    } else {
      fill(x, width);
      // Going from row 2 to row 5 fills the rest of row 2, then rows 3 and 4 whole, then row 5 up
      // to to_x.
      for (to_row(row + 1); row < std::min(r, rows); to_row(row + 1)) fill(0, width);
      to_row(r);
      fill(0, to_x);
    }
    x = to_x;
  };
  const auto put = [&](uint8_t index) {
    if (x < width && line != nullptr) std::copy(palette[index].begin(), palette[index].end(), line + x * 3);
    // Advances even past the row's edge, so x may exceed width until the row changes.
    ++x;
  };
  to_row(0);
  size_t at = 0;
  const size_t end = codes.size();
  while (row < rows) {
    // The subtraction cannot wrap, as each advance of `at` is checked against `end` first.
    if (end - at < 2) return fail(Error::msg(messages.truncated));
    const uint8_t count = codes[at], value = codes[at + 1];
    at += 2;
    if (count > 0) {
      // Pixels past the row's end are dropped; skip them without a loop.
      const uint64_t shown = x < width ? std::min<uint64_t>(count, width - x) : 0;
      for (unsigned i = 0; i < shown; ++i) put(nibbles ? (i % 2 == 0 ? value >> 4 : value & 0xf) : value);
      // With width 10, x = 8 and count 5, two pixels are written and x ends at 13.
      x += count - shown;
    } else if (value == 0) {  // end of line
      skip_to(row + 1, 0);
    } else if (value == 1) {  // end of bitmap
      // Fills everything left, and reaching `rows` ends the loop.
      skip_to(rows, 0);
    } else if (value == 2) {  // delta: move right and down
      if (end - at < 2) return fail(Error::msg(messages.truncated));
      const uint64_t dx = codes[at], dy = codes[at + 1];
      at += 2;
      skip_to(std::min(row + dy, rows), x + dx);
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const size_t bytes = nibbles ? (value + 1u) / 2 : value;
      // Five 4-bit pixels take 3 bytes, padded to 4.
      const size_t padded = bytes + (bytes & 1);
      if (end - at < padded) return fail(Error::msg(messages.truncated));
      for (unsigned i = 0; i < value; ++i)
        put(nibbles ? (i % 2 == 0 ? codes[at + i / 2] >> 4 : codes[at + i / 2] & 0xf) : codes[at + i]);
      at += padded;
    }
  }
  return {};
}

}  // namespace shotglaze
