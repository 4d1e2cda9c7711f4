// load_image: turns one path of the command line into an 8-bit RGBA image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// The memory allowance for one image: its decoded pixels in their native
// layout, and the file's bytes where a decoder reads the whole file.
inline constexpr uint64_t kMemoryAllowance = 512ull * 1024 * 1024;

// Opens the file, chooses the decoder from the path's extension, checks the
// decoded size against the allowance before any pixel is read, decodes and
// converts to RGBA. Every failure is wrapped with "Failed to open image '<path>'".
Result<RgbaImage> load_image(std::string_view path);

// Reads all of an open file descriptor, of any kind (a FIFO too), refusing to
// read more than `limit` bytes with "Memory limit exceeded".
Result<std::vector<uint8_t>> read_bounded(int fd, uint64_t limit);

}  // namespace shotglaze
