// A fast road for the PNG files screenshot tools write: non-interlaced, 8-bit
// grey, grey with alpha, RGB or RGBA, any filter types. It is an optimisation
// of the libspng road, never a second opinion: for a file it does not take,
// or the first irregularity it meets (a CRC mismatch, an unexpected chunk, a
// stream too short or too long, a bad filter type, bytes after IEND), it
// declines, and the whole file goes through libspng, so every message and
// every result of a broken file stays libspng's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "driver/error.h"
#include "driver/formats/decoder.h"
#include "driver/formats/native_image.h"

namespace shotglaze {

// What the walk over the chunks found in a file the fast road takes.
struct FastPngPlan {
  ImageInfo info;              // the layout as the file holds it
  uint8_t color_type = 0;      // 0, 2, 4 or 6
  size_t first_idat = 0;       // offset of the first IDAT chunk
  size_t idat_chunks = 0;      // how many follow each other from there
};

// Walks every chunk and checks every CRC; nullopt declines the file.
std::optional<FastPngPlan> plan_fast_png(std::span<const uint8_t> file);

// Inflates and unfilters straight into an 8-bit RGBA image (for any of the
// four layouts), in one buffer of the image's size; nullopt declines.
std::optional<NativeImage> decode_fast_png(std::span<const uint8_t> file, const FastPngPlan& plan);

// The libspng road alone, which open_png takes for every file the fast road
// declines; the tests compare the two.
Result<std::unique_ptr<Decoder>> open_png_with_libspng(std::span<const uint8_t> file);

// The unfiltering of one row (filter method 0), four lanes per pixel. `src`
// holds the 4 * width filtered bytes, `prior` the unfiltered row above (zeros
// for the first), `dst` receives the row. `src` may overlap `dst` if it
// starts at or after it. `alpha` is ORed into every stored pixel's fourth
// byte (255 where the file has no alpha: the lane's other content is then
// never looked at). Returns false for a filter type above 4.
bool unfilter_row(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width,
                  uint8_t alpha);
// One filtered row of the file (`channels` samples a pixel, after the filter
// type byte) unfiltered into 8-bit RGBA: spread to four lanes in `lanes`
// first unless it already has four. Returns false for a bad filter type.
bool unfilter_row_to_rgba(uint8_t filter, const uint8_t* samples, uint8_t channels, uint8_t* lanes,
                          const uint8_t* prior, uint8_t* dst, size_t width);
// The same, one byte at a time as the format defines it: the reference the
// tests hold the fast version to.
bool unfilter_row_reference(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                            size_t width, uint8_t alpha);

}  // namespace shotglaze
