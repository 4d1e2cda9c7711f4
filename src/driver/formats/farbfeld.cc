// farbfeld, read here: the magic "farbfeld", width and height as big-endian
// 32-bit numbers, then 16-bit big-endian R, G, B, A samples row by row.
#include <cstdint>
#include <cstring>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

// The magic takes 8 bytes and the two 4-byte numbers follow it: 8 + 4 + 4 = 16.
constexpr size_t kHeaderSize = 16;

uint32_t be32(const uint8_t* p) {
  // Each of the upper bytes is widened before its shift: left alone it would promote to int, where
  // 0x80 << 24 does not fit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

class FarbfeldDecoder final : public Decoder {
 public:
  FarbfeldDecoder(std::span<const uint8_t> file, ImageInfo info) : file_(file), info_(info) {}

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t) override {
    const uint64_t size = info_.byte_size();
    // The subtraction cannot wrap, because open_farbfeld has already refused files under 16 bytes.
    // Bytes after the last sample are ignored.
    if (file_.size() - kHeaderSize < size) return fail(Error::msg("The farbfeld file is truncated"));
    NativeImage out{info_.width, info_.height, kRgba16, PixelBuffer(size)};
    const uint8_t* src = file_.data() + kHeaderSize;
    for (size_t i = 0; i < size; i += 2) {
      // Built by arithmetic and then stored with memcpy, the sample ends up in host byte order:
      // bytes 01 02 give 258 on any machine.
      const uint16_t v = static_cast<uint16_t>(src[i] << 8 | src[i + 1]);
      std::memcpy(&out.bytes[i], &v, 2);
    }
    return out;
  }

 private:
  // Not owned: the file's bytes must outlive the decoder.
  std::span<const uint8_t> file_;
  ImageInfo info_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_farbfeld(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return fail(Error::msg("The farbfeld file is truncated"));
  if (std::memcmp(file.data(), "farbfeld", 8) != 0)
    return fail(Error::msg("Invalid farbfeld header: no farbfeld signature"));
  const ImageInfo info{be32(&file[8]), be32(&file[12]), kRgba16};
  if (info.width == 0 || info.height == 0) return fail(Error::msg("Invalid farbfeld header: zero width or height"));
  return std::make_unique<FarbfeldDecoder>(file, info);
}

}  // namespace shotglaze
