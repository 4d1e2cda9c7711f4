#include "handoff/encode_png.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "handoff/png_filter.h"

namespace shotglaze {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// IHDR fields after width and height: bit depth 8, colour type 6 (RGBA),
// compression 0, filter method 0, no interlacing.
constexpr std::array<uint8_t, 5> kIhdrTail = {8, 6, 0, 0, 0};
// The largest width or height, and the largest chunk length, PNG allows.
constexpr uint32_t kPngMax = 0x7fffffff;
// The compressed stream is cut into IDAT chunks of at most this length.
constexpr size_t kIdatChunk = size_t{1} << 20;

// Level 1: speed before size.
constexpr int kCompressionLevel = 1;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

std::string size_text(const RgbaImage& image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height);
}

class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<uint8_t>& out) : out_(out) {}

  void chunk(const char (&type)[5], const uint8_t* data, size_t len) {
    be32(static_cast<uint32_t>(len));
    const size_t crc_from = out_.size();
    out_.insert(out_.end(), type, type + 4);
    out_.insert(out_.end(), data, data + len);
    be32(libdeflate_crc32(0, out_.data() + crc_from, 4 + len));
  }

 private:
  void be32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out_.insert(out_.end(), b, b + 4);
  }
  std::vector<uint8_t>& out_;
};

Result<std::vector<uint8_t>> encode(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return fail(Error::msg("image has zero width or height (" + size_text(image) + ")"));
  if (image.width > kPngMax || image.height > kPngMax)
    return fail(Error::msg("image of " + size_text(image) +
                           " pixels is larger than PNG allows (at most 2147483647 per side)"));

  // With both sides below 2^31 the byte counts below fit in 64 bits; the
  // checks keep them honest where size_t is narrower.
  constexpr uint64_t kSizeMax = std::numeric_limits<size_t>::max();
  const uint64_t row_bytes = uint64_t{image.width} * 4;
  const uint64_t pixel_bytes = row_bytes * image.height;
  const uint64_t filtered_bytes = (row_bytes + 1) * image.height;
  if (pixel_bytes != image.pixels.size())
    return fail(Error::msg("pixel buffer holds " + std::to_string(image.pixels.size()) +
                           " bytes, not the " + std::to_string(pixel_bytes) + " of a " +
                           size_text(image) + " image"));
  // The bound adds a few bytes per 10 KiB or so; keep well clear of the top.
  if (filtered_bytes > kSizeMax / 2)
    return fail(Error::msg("image of " + size_text(image) + " pixels is too large to encode"));

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return fail(Error::msg("could not allocate the compressor"));

  // The scratch buffers come zeroed at no cost (see PixelBuffer); of the
  // compressed one only the part written is ever touched.
  const size_t filtered_size = static_cast<size_t>(filtered_bytes);
  PixelBuffer filtered(filtered_size);
  filter_rgba_rows(image.pixels.data(), image.width, image.height, filtered.data());

  const size_t zlib_capacity = libdeflate_zlib_compress_bound(compressor.get(), filtered_size);
  PixelBuffer zlib(zlib_capacity);
  const size_t zlib_size = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered_size,
                                                    zlib.data(), zlib_capacity);
  if (zlib_size == 0) return fail(Error::msg("the compressed stream did not fit its bound"));
  filtered.clear();

  const size_t idat_count = (zlib_size + kIdatChunk - 1) / kIdatChunk;
  std::vector<uint8_t> out;
  out.reserve(kSignature.size() + 25 + 12 * idat_count + zlib_size + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  ChunkWriter writer(out);

  uint8_t ihdr[13];
  const uint32_t dims[2] = {image.width, image.height};
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 4; ++k) ihdr[4 * d + k] = static_cast<uint8_t>(dims[d] >> (24 - 8 * k));
  std::memcpy(ihdr + 8, kIhdrTail.data(), kIhdrTail.size());
  writer.chunk("IHDR", ihdr, sizeof ihdr);

  for (size_t pos = 0; pos < zlib_size; pos += kIdatChunk)
    writer.chunk("IDAT", zlib.data() + pos, std::min(kIdatChunk, zlib_size - pos));
  writer.chunk("IEND", nullptr, 0);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  return with_context(encode(image), "Failed to encode processed image as PNG");
}

}  // namespace shotglaze
