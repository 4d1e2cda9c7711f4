// TGA, read here: colour-mapped (8- or 16-bit indices into a map of 15-,
// 16-, 24- or 32-bit entries, or 8-bit grey ones), true colour (15, 16, 24 or 32 bits) and grey
// (8 bits, or 16 with alpha), raw or run-length encoded, stored from
// whichever corner the descriptor's two origin bits name. Run-length packets
// may run on from one row into the next. 15- and 16-bit pixels are five
// bits a channel, the attribute bit unused.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

// Checks the 18-byte header in open_tga, turns it into a TgaHeader and hands that, with the file,
// to a TgaDecoder. decode() then walks the file once from the front: past the header and the id
// field, through the colour map if there is one, then over the pixels, which one shared lambda
// converts and a Placer puts in their places. Raw true colour of 24 or 32 bits uses neither and is
// copied row by row. The decoder holds only a view of the file, so the bytes must outlive it.
constexpr size_t kHeaderSize = 18;

// Little-endian: the bytes 0x34 0x12 give 0x1234. Reads two bytes, so the caller must have checked
// that both are there.
uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

Error truncated() { return Error::msg("The TGA file is truncated"); }

enum class Kind : uint8_t { Mapped, TrueColour, Grey };

struct TgaHeader {
  Kind kind = Kind::TrueColour;
  bool rle = false;
  size_t id_length = 0;
  uint32_t map_first = 0, map_length = 0, map_bits = 0;
  uint32_t width = 0, height = 0, bits = 0;
  bool right_to_left = false, top_down = false;

  // For mapped images the entry size decides, not the index size: 8-bit indices into 32-bit
  // entries give RGBA. Entries and pixels of 15 and 16 bits become RGB, as their top bit is
  // dropped.
  PixelLayout layout() const {
    switch (kind) {
      case Kind::Mapped:
        return map_bits == 32 ? kRgba8 : map_bits == 8 ? kGrey8 : kRgb8;
      case Kind::TrueColour:
        return bits == 32 ? kRgba8 : kRgb8;
      case Kind::Grey:
        return bits == 16 ? kGreyAlpha8 : kGrey8;
    }
    return kRgb8;
  }
};

// Scales 0..31 to 0..255, rounding to nearest: 1 gives 270 / 31 = 8, 16 gives 4095 / 31 = 132 and
// 31 gives 255. The mask lets callers pass a shifted pixel with higher bits still set.
uint8_t five_bits(uint32_t v) { return static_cast<uint8_t>(((v & 31) * 255 + 15) / 31); }

// One stored pixel of `bits` bits (a colour-map entry too) into the output's
// channels.
void true_colour(const uint8_t* p, uint32_t bits, uint8_t* out) {
  if (bits <= 16) {
    const uint32_t v = le16(p);
    out[0] = five_bits(v >> 10);
    out[1] = five_bits(v >> 5);
    out[2] = five_bits(v);
    return;
  }
  // Stored blue first, so the order is turned round for RGB output.
  out[0] = p[2];
  out[1] = p[1];
  out[2] = p[0];
  if (bits == 32) out[3] = p[3];
}

// Hands out the place of each pixel in storage order, from the corner the
// origin bits name.
class Placer {
 public:
  Placer(NativeImage& out, bool right_to_left, bool top_down)
      : out_(out),
        channels_(out.layout.channels),
        step_(right_to_left ? 0 - channels_ : channels_),
        right_to_left_(right_to_left),
        top_down_(top_down) {
    start_row();
  }

  // Called once for each pixel of the image, no more.
  uint8_t* next() {
    // Taken before the position moves on, since the caller fills the current pixel after this
    // returns.
    uint8_t* p = out_.bytes.data() + at_;
    if (++x_ == out_.width) {
      x_ = 0;
      ++row_;
      // Not after the last row: row_ then equals the height, and the bottom-up formula in
      // start_row() would wrap below zero.
      if (row_ < out_.height) start_row();
    } else {
      at_ += step_;
    }
    return p;
  }

 private:
  void start_row() {
    // In an RGB image 4 wide and 2 high stored from the bottom right, the first row has y = 1 and
    // starts at (4 + 3) * 3 = 21, the last pixel of the buffer.
    const uint64_t y = top_down_ ? row_ : out_.height - 1 - row_;
    at_ = (y * out_.width + (right_to_left_ ? out_.width - 1 : 0)) * channels_;
  }

  NativeImage& out_;
  size_t channels_;
  size_t step_;  // added modulo 2^64, so a step to the left wraps
  bool right_to_left_, top_down_;
  size_t at_ = 0;
  uint64_t x_ = 0, row_ = 0;
};

class TgaDecoder final : public Decoder {
 public:
  TgaDecoder(std::span<const uint8_t> file, TgaHeader h) : file_(file), h_(h) {}

  ImageInfo info() const override { return {h_.width, h_.height, h_.layout()}; }

  Result<NativeImage> decode(uint64_t) override {
    const ImageInfo inf = info();
    const size_t channels = inf.layout.channels;
    uint64_t at = kHeaderSize + h_.id_length;
    // The map holds entries map_first onwards; indices outside it are zero.
    std::vector<std::array<uint8_t, 4>> map;
    if (h_.kind == Kind::Mapped) {
      const uint64_t entry = (h_.map_bits + 7) / 8;
      // The whole map must be present, even entries that the loop below leaves out because no
      // index can reach them.
      if (at + h_.map_length * entry > file_.size()) return fail(truncated());
      // One slot for each value an index can take, 256 or 65536, so the lookup in convert needs no
      // bounds check.
      map.resize(size_t{1} << h_.bits);
      for (uint64_t i = 0; i < h_.map_length && h_.map_first + i < map.size(); ++i) {
        const uint8_t* e = &file_[at + i * entry];
        uint8_t* c = map[h_.map_first + i].data();
        if (h_.map_bits == 8) {
          c[0] = e[0];
        } else {
          true_colour(e, h_.map_bits, c);
        }
      }
      at += h_.map_length * entry;
    }
    // Rounded up to whole bytes, so 15-bit pixels take two.
    const size_t pixel_bytes = (h_.bits + 7) / 8;
    const auto convert = [&](const uint8_t* p, uint8_t* out) {
      switch (h_.kind) {
        case Kind::Mapped: {
          const auto& c = map[pixel_bytes == 1 ? p[0] : le16(p)];
          for (size_t i = 0; i < channels; ++i) out[i] = c[i];
          break;
        }
        case Kind::TrueColour:
          true_colour(p, h_.bits, out);
          break;
        case Kind::Grey:
          out[0] = p[0];
          if (channels == 2) out[1] = p[1];
          break;
      }
    };

    const uint64_t pixels = uint64_t{inf.width} * inf.height;
    NativeImage out{inf.width, inf.height, inf.layout, PixelBuffer(inf.byte_size())};
    Placer place(out, h_.right_to_left, h_.top_down);
    // The id field alone can reach past the end of a short file. Without this check the
    // subtractions from the file size below would wrap.
    if (at > file_.size()) return fail(truncated());
    if (!h_.rle) {
      // Counts whole pixels only: 10 bytes left at 3 bytes a pixel hold 3. Bytes after the last
      // pixel are ignored.
      if ((file_.size() - at) / pixel_bytes < pixels) return fail(truncated());
      if (h_.kind == Kind::TrueColour && h_.bits >= 24) {
        // The common case row by row, without a conversion chosen per pixel.
        const ptrdiff_t step = h_.right_to_left ? -static_cast<ptrdiff_t>(channels) : static_cast<ptrdiff_t>(channels);
        for (uint64_t r = 0; r < inf.height; ++r) {
          const uint8_t* src = &file_[at + r * inf.width * pixel_bytes];
          const uint64_t y = h_.top_down ? r : inf.height - 1 - r;
          uint8_t* row = out.bytes.data() + y * inf.width * channels;
          uint8_t* dst = h_.right_to_left ? row + (inf.width - 1) * channels : row;
          for (uint64_t x = 0; x < inf.width; ++x, src += pixel_bytes) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (channels == 4) dst[3] = src[3];
            // No step after the last pixel: going left in the first row, it would move the pointer
            // to before the buffer.
            if (x + 1 < inf.width) dst += step;
          }
        }
        return out;
      }
      for (uint64_t i = 0; i < pixels; ++i, at += pixel_bytes) convert(&file_[at], place.next());
      return out;
    }
    for (uint64_t done = 0; done < pixels;) {
      if (at >= file_.size()) return fail(truncated());
      const uint8_t packet = file_[at++];
      // The low seven bits hold the count less one, so 0x82 is a run of 3 pixels. A packet
      // reaching past the image's end is cut to what is left, which keeps place.next() within its
      // one call per pixel.
      const uint64_t count = std::min<uint64_t>((packet & 0x7f) + 1u, pixels - done);
      if (packet & 0x80) {
        if (file_.size() - at < pixel_bytes) return fail(truncated());
        // Converted once and then copied, so a run of 128 mapped pixels costs one map lookup.
        uint8_t px[4];
        convert(&file_[at], px);
        at += pixel_bytes;
        for (uint64_t i = 0; i < count; ++i) {
          uint8_t* p = place.next();
          for (size_t c = 0; c < channels; ++c) p[c] = px[c];
        }
      } else {
        // Checked against the cut count, so a last packet that claims too many pixels needs bytes
        // only for those used.
        if ((file_.size() - at) / pixel_bytes < count) return fail(truncated());
        for (uint64_t i = 0; i < count; ++i, at += pixel_bytes) convert(&file_[at], place.next());
      }
      done += count;
    }
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  TgaHeader h_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_tga(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return fail(truncated());
  const uint8_t* d = file.data();
  const uint8_t map_type = d[1], image_type = d[2];
  // The map flag and the image type must agree: mapped images need a map, and true colour or grey
  // images that carry one are refused.
  const bool type_ok = map_type == 1 ? (image_type == 1 || image_type == 9)
                       : map_type == 0
                           ? (image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11)
                           : false;
  if (!type_ok) return fail(Error::msg("Invalid TGA header: unsupported colour-map or image type"));
  TgaHeader h;
  // The run-length types are the raw ones plus 8, so 9, 10 and 11 leave 1, 2 and 3. This relies on
  // the type check above.
  h.kind = image_type % 8 == 1 ? Kind::Mapped : image_type % 8 == 2 ? Kind::TrueColour : Kind::Grey;
  h.rle = image_type >= 8;
  h.id_length = d[0];
  h.map_first = le16(d + 3);
  h.map_length = le16(d + 5);
  h.map_bits = d[7];
  h.width = le16(d + 12);
  h.height = le16(d + 14);
  h.bits = d[16];
  h.right_to_left = (d[17] & 0x10) != 0;
  h.top_down = (d[17] & 0x20) != 0;
  if (h.width == 0 || h.height == 0) return fail(Error::msg("Invalid TGA header: zero width or height"));
  const auto is_colour = [](uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; };
  bool depth_ok = false;
  // decode() trusts these depths: it sizes the map by the index bits and picks the pixel
  // conversion from them.
  switch (h.kind) {
    case Kind::Mapped:
      if (h.map_length == 0) return fail(Error::msg("Invalid TGA header: empty colour map"));
      if (!is_colour(h.map_bits) && h.map_bits != 8) return fail(Error::msg("Invalid TGA header: unsupported colour-map entry size"));
      depth_ok = h.bits == 8 || h.bits == 16;
      break;
    case Kind::TrueColour:
      depth_ok = is_colour(h.bits);
      break;
    case Kind::Grey:
      depth_ok = h.bits == 8 || h.bits == 16;
      break;
  }
  if (!depth_ok) return fail(Error::msg("Invalid TGA header: unsupported pixel depth"));
  return std::make_unique<TgaDecoder>(file, h);
}

}  // namespace shotglaze
