// JPEG through the TurboJPEG API of libjpeg-turbo. Grey images stay grey;
// colour images come out as RGB. Four-channel files (CMYK, and YCCK, which the
// library turns into CMYK) are decoded as CMYK and converted to RGB here,
// since the library has no CMYK-to-RGB conversion of its own.
//
// TurboJPEG reports problems in the data (a truncated file, say) as warnings
// and goes on, filling the missing part with grey; a decode that reports a
// warning is treated as failed so that a damaged picture is never passed on.
// That includes "extraneous bytes before marker", which is what corrupt scan
// data most often produces. Padding after the last scan is never read.
#include <turbojpeg.h>

#include <cstring>
#include <string>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

Error turbojpeg_error(tjhandle handle) { return Error::msg(tjGetErrorStr2(handle)); }

// Whether the file carries Adobe's APP14 marker. Adobe's applications store
// CMYK inverted (0 is full ink), and every writer that emits the marker
// follows them; a CMYK file without it holds plain ink values.
bool has_adobe_marker(std::span<const uint8_t> file) {
  size_t pos = 2;  // after SOI
  while (pos + 4 <= file.size()) {
    if (file[pos] != 0xFF) return false;
    const uint8_t marker = file[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
    const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (marker == 0xEE && length >= 7 && pos + 9 <= file.size() &&
        std::memcmp(&file[pos + 4], "Adobe", 5) == 0)
      return true;
    pos += 2 + length;
  }
  return false;
}

// One CMYK sample set to RGB: with inverted storage a channel is C * K / 255
// (both already 255 - ink), otherwise (255 - C) * (255 - K) / 255.
uint8_t cmyk_channel(unsigned c, unsigned k, bool inverted) {
  if (!inverted) {
    c = 255 - c;
    k = 255 - k;
  }
  return static_cast<uint8_t>((c * k + 127) / 255);
}

class JpegDecoder final : public Decoder {
 public:
  JpegDecoder(tjhandle handle, std::span<const uint8_t> file) : handle_(handle), file_(file) {}
  ~JpegDecoder() override { tjDestroy(handle_); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  Status read_header() {
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle_, file_.data(), file_.size(), &width, &height, &subsamp,
                            &colorspace) != 0)
      return fail(turbojpeg_error(handle_));
    info_.width = static_cast<uint32_t>(width);
    info_.height = static_cast<uint32_t>(height);
    switch (colorspace) {
      case TJCS_GRAY:
        info_.layout = kGrey8;
        pixel_format_ = TJPF_GRAY;
        break;
      case TJCS_CMYK:
      case TJCS_YCCK:
        // Decoded as four bytes a pixel, converted in place to RGBX.
        info_.layout = kRgba8;
        pixel_format_ = TJPF_CMYK;
        break;
      default:
        info_.layout = kRgb8;
        pixel_format_ = TJPF_RGB;
    }
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t) override {
    // TurboJPEG has no limit on its own working memory. Beyond a few rows,
    // only progressive files need more: their coefficients, two bytes a
    // sample, for the whole image whose size has been checked.
    NativeImage out{info_.width, info_.height, info_.layout,
                    PixelBuffer(info_.byte_size())};
    const int pitch = static_cast<int>(info_.width * info_.layout.bytes_per_pixel());
    // LIMITSCANS refuses progressive files with absurd numbers of scans,
    // which would otherwise take minutes to decode; a warning fails the
    // decode anyway, so stop at the first.
    if (tjDecompress2(handle_, file_.data(), file_.size(), out.bytes.data(),
                      static_cast<int>(info_.width), pitch, static_cast<int>(info_.height),
                      pixel_format_, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
      return fail(turbojpeg_error(handle_));
    if (pixel_format_ == TJPF_CMYK) {
      const bool inverted = has_adobe_marker(file_);
      for (size_t i = 0; i < out.bytes.size(); i += 4) {
        uint8_t* p = &out.bytes[i];
        const unsigned k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = cmyk_channel(p[c], k, inverted);
        p[3] = 255;
      }
    }
    return out;
  }

 private:
  tjhandle handle_;
  std::span<const uint8_t> file_;
  ImageInfo info_;
  int pixel_format_ = TJPF_RGB;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_jpeg(std::span<const uint8_t> file) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return fail(Error::msg(tjGetErrorStr2(nullptr)));
  auto decoder = std::make_unique<JpegDecoder>(handle, file);
  if (Status s = decoder->read_header(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
