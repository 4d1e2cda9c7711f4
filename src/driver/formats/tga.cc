// TGA through stb_image (stb.h). stb_image guesses the format from the data
// and fills missing bytes with zeros, so this adapter first checks the
// header's fields and that the file holds every byte the pixels need,
// walking the run-length packets of a compressed image.
#include <cstdint>

#include "driver/formats/openers.h"
#include "driver/formats/stb.h"

namespace shotglaze {
namespace {

constexpr size_t kHeaderSize = 18;

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

// The offset just past the pixel data, or 0 when the data runs past the end.
// The header has been checked.
uint64_t end_of_pixels(std::span<const uint8_t> file) {
  const uint8_t* h = file.data();
  const bool indexed = h[1] == 1;
  const bool rle = h[2] >= 8;
  const uint64_t pixels = uint64_t{le16(h + 12)} * le16(h + 14);
  const uint64_t pixel_bytes = (h[16] + 7u) / 8;
  uint64_t at = kHeaderSize + h[0];
  // stb_image skips the first-entry field's count of bytes before the
  // colour map, then reads the map.
  if (indexed) at += le16(h + 3) + uint64_t{le16(h + 5)} * ((h[7] + 7u) / 8);
  if (!rle) {
    at += pixels * pixel_bytes;
    return at <= file.size() ? at : 0;
  }
  for (uint64_t done = 0; done < pixels;) {
    if (at >= file.size()) return 0;
    const uint8_t packet = file[at++];
    const uint64_t count = (packet & 0x7f) + 1u;
    at += (packet & 0x80) ? pixel_bytes : count * pixel_bytes;
    done += count;
  }
  return at <= file.size() ? at : 0;
}

Status check_pixel_data(std::span<const uint8_t> file) {
  if (end_of_pixels(file) == 0) return fail(Error::msg("The TGA file is truncated"));
  return {};
}

}  // namespace

Result<std::unique_ptr<Decoder>> open_tga(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return fail(Error::msg("The TGA file is truncated"));
  // A colour-map type above 1 also rules out the signature of every other
  // format stb_image knows, so it cannot mistake the data for one of them.
  const uint8_t map_type = file[1], image_type = file[2];
  const bool type_ok = map_type == 1 ? (image_type == 1 || image_type == 9)
                       : map_type == 0
                           ? (image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11)
                           : false;
  if (!type_ok) return fail(Error::msg("Invalid TGA header: unsupported colour-map or image type"));
  if (le16(file.data() + 12) == 0 || le16(file.data() + 14) == 0)
    return fail(Error::msg("Invalid TGA header: zero width or height"));
  return open_with_stb(file, /*floats=*/false, check_pixel_data);
}

}  // namespace shotglaze
