// Radiance HDR (RGBE) through stb_image (stb.h), read as 32-bit float RGB.
// stb_image fills a short file with zeros, loops forever on a zero-length
// run and restarts at the top row when a flat scanline follows a
// run-length one, so this adapter walks the scanlines first and hands
// stb_image only files it decodes whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/formats/openers.h"
#include "driver/formats/stb.h"

namespace shotglaze {
namespace {

Error truncated() { return Error::msg("The HDR file is truncated"); }
Error bad_data(std::string_view what) { return Error::msg("Invalid HDR data: " + std::string(what)); }

std::string_view as_text(std::span<const uint8_t> file) {
  return {reinterpret_cast<const char*>(file.data()), file.size()};
}

bool has_signature(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  return text.starts_with("#?RADIANCE\n") || text.starts_with("#?RGBE\n");
}

// The header: lines up to an empty one, then the resolution line
// "-Y <height> +X <width>", the only orientation stb_image reads.
struct Header {
  size_t data_at = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};

Result<Header> read_header(std::span<const uint8_t> file) {
  const std::string_view text = as_text(file);
  size_t at = text.find("\n\n");
  if (at == std::string_view::npos) return fail(truncated());
  at += 2;
  const size_t eol = text.find('\n', at);
  if (eol == std::string_view::npos) return fail(truncated());
  const std::string line(text.substr(at, eol - at));
  char* p = nullptr;
  Header h;
  if (!line.starts_with("-Y ")) return fail(bad_data("unsupported resolution line"));
  h.height = std::strtoull(line.c_str() + 3, &p, 10);
  while (*p == ' ') ++p;
  if (std::string_view(p).substr(0, 3) != "+X ") return fail(bad_data("unsupported resolution line"));
  h.width = std::strtoull(p + 3, nullptr, 10);
  h.data_at = eol + 1;
  return h;
}

Status check_scanlines(std::span<const uint8_t> file) {
  Result<Header> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  const uint64_t width = h->width, height = h->height;
  const uint64_t flat_size = width * height * 4;  // both below 2^24 here
  uint64_t at = h->data_at;
  const uint64_t end = file.size();
  // Files this narrow or wide hold flat RGBE pixels only.
  if (width < 8 || width >= 32768) {
    if (end - at < flat_size) return fail(truncated());
    return {};
  }
  for (uint64_t y = 0; y < height; ++y) {
    if (end - at < 4) return fail(truncated());
    const uint8_t* s = &file[at];
    if (s[0] != 2 || s[1] != 2 || (s[2] & 0x80) != 0) {
      // A flat first scanline makes the whole image flat.
      if (y != 0) return fail(bad_data("flat scanline after run-length ones"));
      if (end - at < flat_size) return fail(truncated());
      return {};
    }
    if ((uint64_t{s[2]} << 8 | s[3]) != width) return fail(bad_data("scanline length differs from the width"));
    at += 4;
    for (int channel = 0; channel < 4; ++channel) {
      for (uint64_t x = 0; x < width;) {
        if (at >= end) return fail(truncated());
        const uint8_t code = file[at++];
        const uint64_t count = code > 128 ? code - 128u : code;
        if (count == 0 || count > width - x) return fail(bad_data("bad run length"));
        const uint64_t bytes = code > 128 ? 1 : count;
        if (end - at < bytes) return fail(truncated());
        at += bytes;
        x += count;
      }
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Decoder>> open_hdr(std::span<const uint8_t> file) {
  // Checked here so that stb_image cannot take the data for another format.
  if (!has_signature(file)) return fail(Error::msg("Invalid HDR header: no #?RADIANCE or #?RGBE signature"));
  Result<Header> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  Result<std::unique_ptr<Decoder>> decoder = open_with_stb(file, /*floats=*/true, check_scanlines);
  if (!decoder) return decoder;
  // The scanline walk relies on stb_image having read the same size.
  const ImageInfo info = (*decoder)->info();
  if (h->width != info.width || h->height != info.height) return fail(bad_data("unsupported resolution line"));
  return decoder;
}

}  // namespace shotglaze
