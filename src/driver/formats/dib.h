// Device-independent bitmaps: the info header and pixel rows that BMP files
// and ICO entries share. Every info-header size in use is read: 12 (OS/2
// 1.x, three-byte palette entries), 16 and 64 (OS/2 2.x), 40, 52, 56, 108
// and 124 (Windows, the last two V4 and V5). Bit-field masks are read where
// the header puts them: after a 40-byte header for BI_BITFIELDS (three) and
// BI_ALPHABITFIELDS (four), inside the larger Windows headers. A 32-bit
// pixel without bit fields takes its alpha mask from the header where it
// has one (56 bytes and more), else it has none: its fourth byte is
// reserved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/error.h"
#include "driver/formats/native_image.h"

namespace shotglaze {

inline constexpr uint32_t kDibRle8 = 1, kDibRle4 = 2;

struct DibHeader {
  uint32_t header_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;  // rows, whatever the sign in the file
  bool bottom_up = true;
  uint32_t bits = 0;
  uint32_t compression = 0;  // 0, or kDibRle8 or kDibRle4; bit fields become masks
  // R, G, B, A of a 16- or 32-bit pixel; A zero when there is no alpha.
  std::array<uint32_t, 4> masks{};
  size_t palette_at = 0;     // from the start of the info header
  size_t palette_entry = 4;  // bytes per palette entry
  size_t colours = 0;        // palette entries declared, at most 2^bits

  // Bytes per stored row, padded to four.
  uint64_t stride() const { return (uint64_t{width} * bits + 31) / 32 * 4; }
  bool has_alpha() const { return masks[3] != 0; }
};

// How the caller's format words its failures.
struct DibMessages {
  const char* truncated;  // "The BMP file is truncated"
  const char* invalid;    // "Invalid BMP header: ", followed by what is wrong
};

// Reads the info header at the start of `dib` (which runs to the end of the
// file or entry) and the masks after it.
Result<DibHeader> read_dib_header(std::span<const uint8_t> dib, const DibMessages& messages);

using DibPalette = std::array<std::array<uint8_t, 3>, 256>;

// The palette entries as R, G, B; those the header declares but that do not
// fit below `end` (an offset from the start of the info header), and those
// it does not declare, are black.
DibPalette read_dib_palette(std::span<const uint8_t> dib, const DibHeader& h, size_t end);

// Decodes the uncompressed rows at `pixels` (stride() * height bytes, checked
// by the caller) into `out`, whose layout is 8-bit RGB or RGBA with h's
// width and height, top row first. With RGBA output the alpha comes from
// the alpha mask where there is one, else 255. Returns whether any alpha
// sample was not zero.
bool decode_dib_rows(const DibHeader& h, const DibPalette& palette, const uint8_t* pixels,
                     NativeImage& out);

// Expands BI_RLE8 or BI_RLE4 codes from `codes` into 8-bit RGB `out`, with
// the end-of-line, end-of-bitmap and delta codes; pixels the codes skip take
// the palette's first colour. Each pixel is written once.
Status decode_dib_rle(const DibHeader& h, const DibPalette& palette, std::span<const uint8_t> codes,
                      NativeImage& out, const DibMessages& messages);

}  // namespace shotglaze
