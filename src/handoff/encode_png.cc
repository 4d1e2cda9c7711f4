#include "handoff/encode_png.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "handoff/png_filter.h"
#include "handoff/zlib_deflate.h"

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
// The image is filtered and compressed a strip of rows at a time, so that the
// filtered bytes are still in the cache when the compressor reads them and
// no filtered copy of the whole image is ever held. A strip is about this
// many bytes (at least one row).
constexpr size_t kStripBytes = size_t{256} << 10;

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
    if (len != 0) out_.insert(out_.end(), data, data + len);
    be32(crc32(0, std::span(out_).subspan(crc_from)));
  }

  // IDAT chunks that the compressor writes into in place: room() is the
  // free part of the open chunk, at most kIdatChunk long. The buffer grows
  // as the stream does, from kFirstRoom on, doubling, so that a small image
  // does not clear a whole chunk's worth of bytes it never writes.
  std::span<uint8_t> room() {
    if (idat_at_ == kNone || idat_used_ == kIdatChunk) {
      close_idat();
      idat_at_ = out_.size();
      std::memcpy(grow(8), "\0\0\0\0IDAT", 8);
    }
    const size_t data_at = idat_at_ + 8;
    if (out_.size() == data_at + idat_used_)
      grow(std::min(kIdatChunk - idat_used_, std::max(kFirstRoom, out_.size())));
    return std::span(out_).subspan(data_at + idat_used_, out_.size() - data_at - idat_used_);
  }
  void wrote(size_t n) { idat_used_ += n; }
  // Ends the open IDAT chunk, if any: its length, and the CRC after the data.
  void close_idat() {
    if (idat_at_ == kNone) return;
    out_.resize(idat_at_ + 8 + idat_used_);
    put_be32(idat_at_, static_cast<uint32_t>(idat_used_));
    be32(crc32(0, std::span(out_).subspan(idat_at_ + 4)));
    idat_at_ = kNone;
    idat_used_ = 0;
  }

 private:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  static constexpr size_t kFirstRoom = size_t{64} << 10;

  // n more bytes at the end; where they start.
  uint8_t* grow(size_t n) {
    out_.resize(out_.size() + n);
    return out_.data() + out_.size() - n;
  }

  void be32(uint32_t v) {
    out_.resize(out_.size() + 4);
    put_be32(out_.size() - 4, v);
  }
  void put_be32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out_[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  }
  std::vector<uint8_t>& out_;
  size_t idat_at_ = kNone;  // where the open IDAT chunk's length field is
  size_t idat_used_ = 0;    // bytes of data in it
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
  // Keep the stream's byte counts well inside size_t.
  if (filtered_bytes > kSizeMax / 2)
    return fail(Error::msg("image of " + size_text(image) + " pixels is too large to encode"));

  std::vector<uint8_t> out;
  out.reserve(kSignature.size() + 25 + 12 + kIdatChunk + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  ChunkWriter writer(out);

  uint8_t ihdr[13];
  const uint32_t dims[2] = {image.width, image.height};
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 4; ++k) ihdr[4 * d + k] = static_cast<uint8_t>(dims[d] >> (24 - 8 * k));
  std::memcpy(ihdr + 8, kIhdrTail.data(), kIhdrTail.size());
  writer.chunk("IHDR", ihdr, sizeof ihdr);

  const size_t filtered_row = static_cast<size_t>(row_bytes) + 1;
  const uint32_t strip_rows =
      static_cast<uint32_t>(std::clamp<uint64_t>(kStripBytes / filtered_row, 1, image.height));
  std::vector<uint8_t> strip(filtered_row * strip_rows);
  ZlibDeflate deflate;
  for (uint32_t y = 0; y < image.height; y += strip_rows) {
    const uint32_t rows = std::min(strip_rows, image.height - y);
    filter_rgba_row_range(image.pixels.data(), image.width, y, rows, strip.data());
    std::span<const uint8_t> in(strip.data(), filtered_row * rows);
    const bool last = y + rows == image.height;
    while (!in.empty() || (last && !deflate.finished())) {
      const std::span<uint8_t> room = writer.room();
      Result<ZlibDeflate::Progress> step = deflate.compress(in, room, last);
      if (!step) return fail(std::move(step.error()));
      if (step->consumed == 0 && step->produced == 0)
        return fail(Error::msg("the compressor stopped making progress"));
      in = in.subspan(step->consumed);
      writer.wrote(step->produced);
    }
  }
  writer.close_idat();
  writer.chunk("IEND", nullptr, 0);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  return with_context(encode(image), "Failed to encode processed image as PNG");
}

}  // namespace shotglaze
