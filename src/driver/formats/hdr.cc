// Radiance HDR (RGBE), read here as 32-bit float RGB: a mantissa byte m of
// a pixel with exponent byte e becomes m * 2^(e - 136), and e = 0 is black.
// The header must name the format 32-bit_rle_rgbe; the resolution line
// must be "-Y <height> +X <width>", rows from the top, left to right.
// Images narrower than 8 or at least 32768 pixels wide hold flat RGBE
// pixels; others hold run-length scanlines, unless the first scanline lacks
// the run-length mark, which makes the whole image flat. A flat scanline
// after run-length ones, a zero-length run or one past the row's end is
// refused.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

Error truncated() { return Error::msg("The HDR file is truncated"); }
Error bad_data(std::string_view what) { return Error::msg("Invalid HDR data: " + std::string(what)); }
Error bad_header(std::string_view what) { return Error::msg("Invalid HDR header: " + std::string(what)); }

std::string_view as_text(std::span<const uint8_t> file) {
  return {reinterpret_cast<const char*>(file.data()), file.size()};
}

bool has_signature(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  return text.starts_with("#?RADIANCE\n") || text.starts_with("#?RGBE\n");
}

struct Header {
  size_t data_at = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A decimal number of the resolution line, up to 2^32 - 1.
bool dimension(const char*& p, uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p || errno != 0 || v > UINT32_MAX || *p == '-') return false;
  out = static_cast<uint32_t>(v);
  p = end;
  return true;
}

// The header: the signature line, lines up to an empty one (one of them
// naming the format), then the resolution line.
Result<Header> read_header(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  const size_t blank = text.find("\n\n");
  if (blank == std::string_view::npos) return fail(truncated());
  bool rgbe = false;
  for (size_t at = text.find('\n') + 1; at <= blank;) {
    const size_t eol = text.find('\n', at);
    rgbe = rgbe || text.substr(at, eol - at) == "FORMAT=32-bit_rle_rgbe";
    at = eol + 1;
  }
  if (!rgbe) return fail(bad_header("unsupported format"));
  const size_t at = blank + 2;
  const size_t eol = text.find('\n', at);
  if (eol == std::string_view::npos) return fail(truncated());
  const std::string line(text.substr(at, eol - at));
  Header h;
  const char* p = line.c_str();
  if (!line.starts_with("-Y ")) return fail(bad_data("unsupported resolution line"));
  p += 3;
  while (*p == ' ') ++p;
  if (!dimension(p, h.height)) return fail(bad_data("unsupported resolution line"));
  while (*p == ' ') ++p;
  if (std::string_view(p).substr(0, 3) != "+X ") return fail(bad_data("unsupported resolution line"));
  p += 3;
  while (*p == ' ') ++p;
  if (!dimension(p, h.width)) return fail(bad_data("unsupported resolution line"));
  if (h.width == 0 || h.height == 0) return fail(bad_header("zero width or height"));
  h.data_at = eol + 1;
  return h;
}

// 2^(e - 136) for each exponent byte e, 0 for e = 0. A mantissa byte times
// one of these is exact in single precision, down to 2^-135.
const std::array<float, 256> kScale = [] {
  std::array<float, 256> scale{};
  for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - 136);
  return scale;
}();

// One RGBE pixel as three floats.
void to_floats(const uint8_t* rgbe, uint8_t* out) {
  const float f = kScale[rgbe[3]];
  const float rgb[3] = {rgbe[0] * f, rgbe[1] * f, rgbe[2] * f};
  std::memcpy(out, rgb, sizeof rgb);
}

class HdrDecoder final : public Decoder {
 public:
  HdrDecoder(std::span<const uint8_t> file, Header h) : file_(file), h_(h) {}

  ImageInfo info() const override { return {h_.width, h_.height, kRgbF32}; }

  Result<NativeImage> decode(uint64_t) override {
    const ImageInfo inf = info();
    const uint64_t width = h_.width, height = h_.height;
    const uint64_t end = file_.size();
    uint64_t at = h_.data_at;
    NativeImage out{inf.width, inf.height, inf.layout, PixelBuffer(inf.byte_size())};
    uint8_t* dst = out.bytes.data();
    const auto flat = [&]() -> Result<NativeImage> {
      if ((end - at) / 4 / width < height) return fail(truncated());
      for (uint64_t i = 0; i < width * height; ++i, at += 4, dst += 12) to_floats(&file_[at], dst);
      return std::move(out);
    };
    if (width < 8 || width >= 32768) return flat();
    std::vector<uint8_t> line(width * 4);  // R, G, B and E of each pixel
    for (uint64_t y = 0; y < height; ++y) {
      if (end - at < 4) return fail(truncated());
      const uint8_t* s = &file_[at];
      if (s[0] != 2 || s[1] != 2 || (s[2] & 0x80) != 0) {
        if (y != 0) return fail(bad_data("flat scanline after run-length ones"));
        return flat();
      }
      if ((uint64_t{s[2]} << 8 | s[3]) != width) return fail(bad_data("scanline length differs from the width"));
      at += 4;
      for (int channel = 0; channel < 4; ++channel) {
        for (uint64_t x = 0; x < width;) {
          if (at >= end) return fail(truncated());
          const uint8_t code = file_[at++];
          const uint64_t count = code > 128 ? code - 128u : code;
          if (count == 0 || count > width - x) return fail(bad_data("bad run length"));
          if (code > 128) {
            if (at >= end) return fail(truncated());
            for (uint64_t i = 0; i < count; ++i) line[(x + i) * 4 + channel] = file_[at];
            ++at;
          } else {
            if (end - at < count) return fail(truncated());
            for (uint64_t i = 0; i < count; ++i) line[(x + i) * 4 + channel] = file_[at + i];
            at += count;
          }
          x += count;
        }
      }
      for (uint64_t x = 0; x < width; ++x, dst += 12) to_floats(&line[x * 4], dst);
    }
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  Header h_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_hdr(std::span<const uint8_t> file) {
  if (!has_signature(file)) return fail(Error::msg("Invalid HDR header: no #?RADIANCE or #?RGBE signature"));
  Result<Header> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  return std::make_unique<HdrDecoder>(file, *h);
}

}  // namespace shotglaze
