// PNG scanline filtering (filter method 0) for 8-bit RGBA rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shotglaze {

// The five filter types of filter method 0, by their numbers in the file.
enum class PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Writes the filtered stream of a width x height RGBA image into `out`:
// per row one filter-type byte, then the 4 * width filtered bytes. For every
// row the filter type is the one whose filtered bytes, read as signed, have
// the smallest sum of absolute values; ties go to the lower type number.
// `pixels` holds width * height * 4 bytes, `out` height * (1 + 4 * width).
// The caller has checked that these sizes fit in size_t.
void filter_rgba_rows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out);

// The same for rows [first_row, first_row + rows) of the image that starts
// at `pixels`, so that an image can be filtered a strip at a time; the row
// above `first_row` is read from the image. `out` receives
// rows * (1 + 4 * width) bytes. The widest vectors the processor has do
// the work (chosen at run time); tests hold every version the build holds
// against the plain definition by limiting hwy's targets.
void filter_rgba_row_range(const uint8_t* pixels, uint32_t width, uint32_t first_row, uint32_t rows,
                           uint8_t* out);

}  // namespace shotglaze
