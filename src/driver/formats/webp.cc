// WebP through libwebp, always decoded straight into the RGBA result. For an
// animated file the demuxer finds the first frame, which is decoded at its
// offset on the canvas; the rest of the canvas stays transparent (the
// background colour is a hint the format lets players ignore). Blending
// the first frame onto a transparent canvas leaves it as it is, so no
// blending is needed.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <string>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

// libwebp reports a status code only; these are its names for them.
Error webp_error(VP8StatusCode status) {
  const char* text = "unknown error";
  switch (status) {
    case VP8_STATUS_OK: text = "no error"; break;
    case VP8_STATUS_OUT_OF_MEMORY: text = "out of memory"; break;
    case VP8_STATUS_INVALID_PARAM: text = "invalid parameter"; break;
    case VP8_STATUS_BITSTREAM_ERROR: text = "bitstream error"; break;
    case VP8_STATUS_UNSUPPORTED_FEATURE: text = "unsupported feature"; break;
    case VP8_STATUS_SUSPENDED: text = "suspended"; break;
    case VP8_STATUS_USER_ABORT: text = "user abort"; break;
    case VP8_STATUS_NOT_ENOUGH_DATA: text = "not enough data"; break;
  }
  return Error::msg(std::string("WebP decoding failed: ") + text);
}

// The part of the file one decode call reads, and where it goes on the canvas.
struct Frame {
  std::span<const uint8_t> bytes;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

class WebpDecoder final : public Decoder {
 public:
  explicit WebpDecoder(std::span<const uint8_t> file) : file_(file) {}

  Status read_header() {
    WebPBitstreamFeatures features;
    if (VP8StatusCode s = WebPGetFeatures(file_.data(), file_.size(), &features); s != VP8_STATUS_OK)
      return fail(webp_error(s));
    // The canvas size for an animation, the image size otherwise.
    info_ = {static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height), kRgba8};
    frame_ = {file_, 0, 0, info_.width, info_.height};
    if (!features.has_animation) return {};

    // The demuxer indexes the file in place; the frame's bytes stay in it.
    const WebPData data{file_.data(), file_.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (demux == nullptr) return fail(Error::msg("WebP decoding failed: malformed or truncated animation"));
    WebPIterator iter;
    if (!WebPDemuxGetFrame(demux.get(), 1, &iter))
      return fail(Error::msg("WebP decoding failed: the animation has no frame"));
    frame_ = {{iter.fragment.bytes, iter.fragment.size},
              static_cast<uint32_t>(iter.x_offset),
              static_cast<uint32_t>(iter.y_offset),
              static_cast<uint32_t>(iter.width),
              static_cast<uint32_t>(iter.height)};
    WebPDemuxReleaseIterator(&iter);
    // The demuxer only accepts frames inside the canvas; keep that promise
    // checked here, where the frame's offset is used for pointer arithmetic.
    if (uint64_t{frame_.x} + frame_.width > info_.width || uint64_t{frame_.y} + frame_.height > info_.height)
      return fail(Error::msg("WebP decoding failed: the first frame lies outside the canvas"));
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t) override {
    NativeImage out{info_.width, info_.height, kRgba8, PixelBuffer(info_.byte_size())};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail(webp_error(VP8_STATUS_INVALID_PARAM));
    const size_t stride = size_t{info_.width} * 4;
    const size_t offset = size_t{frame_.y} * stride + size_t{frame_.x} * 4;
    config.options.use_threads = 1;  // in-loop filtering on a worker thread, lossy files only
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.bytes.data() + offset;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = out.bytes.size() - offset;
    const VP8StatusCode status = WebPDecode(frame_.bytes.data(), frame_.bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail(webp_error(status));
    return out;
  }

 private:
  std::span<const uint8_t> file_;
  ImageInfo info_;
  Frame frame_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_webp(std::span<const uint8_t> file) {
  auto decoder = std::make_unique<WebpDecoder>(file);
  if (Status s = decoder->read_header(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
