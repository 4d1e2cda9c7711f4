// Fuzz target for the road of one image, built once per format: the input is
// written to a file with the format's extension (SHOTGLAZE_FUZZ_EXTENSION),
// loaded by load_image, given rounded corners and a drop shadow, and encoded
// as PNG. A failed load must be one chain under "Failed to open image" that
// renders on one line; a loaded image must hold width x height pixels, and
// the effects and the encoder must not fail on it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "driver/formats/format.h"
#include "driver/load_image.h"
#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"

#ifndef SHOTGLAZE_FUZZ_EXTENSION
#error "SHOTGLAZE_FUZZ_EXTENSION names the extension the input is loaded with"
#endif

namespace shotglaze {
namespace {

// Legal images up to the allowance take seconds under the sanitizers and would
// only be reported as hangs: headers declaring more than this, or a larger
// shadow canvas, are left out.
constexpr uint64_t kLargestDecoded = 64ull << 20;
constexpr uint64_t kLargestPixels = 4ull << 20;

const EffectsConfig kEffects{
    .rounded_corners = true,
    .corner_radius = 6.5f,
    .drop_shadow = true,
    .shadow_blur_radius = 7.0f,
    .shadow_offset_x = 3.0f,
    .shadow_offset_y = -5.0f,
    .shadow_color = {20, 40, 60, 180},
};

[[noreturn]] void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// One file per process, on a memory file system where there is one.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("SHOTGLAZE_FUZZ_DIR");
    std::string base = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    return base + "/shotglaze-fuzz-" + std::to_string(getpid()) + "." SHOTGLAZE_FUZZ_EXTENSION;
  }();
  return path;
}

bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// What the header declares, without decoding: false when it is too large to
// be worth decoding here (a header the decoder refuses is worth it).
bool small_enough(std::span<const uint8_t> bytes, const std::string& path) {
  Result<const FormatEntry*> format = format_for_path(path);
  if (!format || (*format)->open == nullptr) return true;
  Result<std::unique_ptr<Decoder>> decoder = (*format)->open(bytes);
  if (!decoder) return true;
  const ImageInfo info = (*decoder)->info();
  if (info.byte_size() > kLargestDecoded) return false;
  // The effects' cost follows the shadow's canvas, many times the image for
  // a single row.
  Result<ShadowLayout> layout = shadow_layout(info.width, info.height, kEffects);
  return layout && uint64_t{layout->canvas_width} * layout->canvas_height <= kLargestPixels;
}

void run_one(const uint8_t* data, size_t size) {
  const std::string& path = input_path();
  if (!small_enough({data, size}, path)) return;
  if (!write_input(path, data, size)) violated("cannot write the input to", path);
  Result<RgbaImage> image = load_image(path);
  unlink(path.c_str());
  if (!image) {
    const std::string line = render_one_line(image.error());
    if (image.error().outermost() != "Failed to open image '" + path + "'" || image.error().size() < 2)
      violated("not a load failure", line);
    if (line.find('\n') != std::string::npos) violated("not one line", line);
    return;
  }
  if (image->pixels.size() != size_t{image->width} * image->height * 4)
    violated("wrong pixel count", std::to_string(image->width) + "x" + std::to_string(image->height));

  const uint32_t width = image->width, height = image->height;
  Result<RgbaImage> rounded = apply_rounded_corners(std::move(*image), kEffects.corner_radius);
  if (!rounded) violated("rounded corners failed", render_one_line(rounded.error()));
  if (rounded->width != width || rounded->height != height) violated("rounded corners resized", "");
  Result<RgbaImage> shadowed = apply_drop_shadow(std::move(*rounded), kEffects);
  if (!shadowed) violated("drop shadow failed", render_one_line(shadowed.error()));
  Result<ShadowLayout> layout = shadow_layout(width, height, kEffects);
  if (!layout || shadowed->width != layout->canvas_width || shadowed->height != layout->canvas_height ||
      shadowed->pixels.size() != size_t{shadowed->width} * shadowed->height * 4)
    violated("drop shadow canvas of the wrong size", "");
  Result<std::vector<uint8_t>> png = encode_png(*shadowed);
  if (!png) violated("encoding failed", render_one_line(png.error()));
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png->size() < 8 || !std::equal(kSignature, kSignature + 8, png->begin())) violated("not a PNG", "");
}

}  // namespace
}  // namespace shotglaze

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shotglaze::run_one(data, size);
  return 0;
}
