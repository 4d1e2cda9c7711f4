// QOI through the reference decoder (qoi.h). Its decoder repeats the last
// pixel when the data runs out, so this adapter walks the chunk stream first
// and hands over only files whose chunks cover every pixel.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

constexpr size_t kHeaderSize = 14;
constexpr size_t kEndMarkerSize = 8;

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Error truncated() { return Error::msg("The QOI file is truncated"); }

// Whether the chunks before the end marker decode at least `pixels` pixels.
bool chunks_cover(std::span<const uint8_t> file, uint64_t pixels) {
  if (file.size() < kHeaderSize + kEndMarkerSize) return false;
  const size_t end = file.size() - kEndMarkerSize;
  size_t at = kHeaderSize;
  for (uint64_t done = 0; done < pixels;) {
    if (at >= end) return false;
    const uint8_t op = file[at];
    if (op == 0xfe) {  // RGB
      at += 4;
      done += 1;
    } else if (op == 0xff) {  // RGBA
      at += 5;
      done += 1;
    } else if ((op >> 6) == 2) {  // LUMA
      at += 2;
      done += 1;
    } else if ((op >> 6) == 3) {  // RUN
      at += 1;
      done += (op & 0x3f) + 1u;
    } else {  // INDEX, DIFF
      at += 1;
      done += 1;
    }
  }
  return at <= end;
}

class QoiDecoder final : public Decoder {
 public:
  QoiDecoder(std::span<const uint8_t> file, ImageInfo info) : file_(file), info_(info) {}

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t allowance) override {
    // The reference decoder allocates the decoded size itself, which is then
    // copied into ours.
    const uint64_t size = info_.byte_size();
    if (size > allowance) return fail(Error::msg("Memory limit exceeded"));
    if (!chunks_cover(file_, uint64_t{info_.width} * info_.height)) return fail(truncated());
    qoi_desc desc;
    void* px = qoi_decode(file_.data(), static_cast<int>(file_.size()), &desc, info_.layout.channels);
    if (px == nullptr) return fail(Error::msg("The QOI decoder rejected the image"));
    const uint8_t* bytes = static_cast<const uint8_t*>(px);
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(std::span(bytes, size))};
    std::free(px);
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  ImageInfo info_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_qoi(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return fail(truncated());
  if (std::memcmp(file.data(), "qoif", 4) != 0) return fail(Error::msg("Invalid QOI header: no qoif signature"));
  const uint8_t channels = file[12], colourspace = file[13];
  if (channels != 3 && channels != 4) return fail(Error::msg("Invalid QOI header: channels must be 3 or 4"));
  if (colourspace > 1) return fail(Error::msg("Invalid QOI header: unknown colour space"));
  const ImageInfo info{be32(&file[4]), be32(&file[8]), channels == 3 ? kRgb8 : kRgba8};
  if (info.width == 0 || info.height == 0) return fail(Error::msg("Invalid QOI header: zero width or height"));
  return std::make_unique<QoiDecoder>(file, info);
}

}  // namespace shotglaze
