#include "driver/formats/stb.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <string>

// stb_image keeps a few switches in global or thread-local state (vertical
// flipping, unpremultiplying, the iPhone PNG conversion). None is set here,
// so each keeps its default: off.
namespace shotglaze {
namespace {

Error stb_error(const char* fallback) {
  const char* reason = stbi_failure_reason();
  return Error::msg(reason != nullptr && *reason != '\0' ? reason : fallback);
}

// Frees what stb_image returned on every path.
struct StbPixels {
  void* data = nullptr;
  StbPixels() = default;
  StbPixels(const StbPixels&) = delete;
  StbPixels& operator=(const StbPixels&) = delete;
  ~StbPixels() { stbi_image_free(data); }
};

class StbDecoder final : public Decoder {
 public:
  StbDecoder(std::span<const uint8_t> file, ImageInfo info, StbDataCheck check)
      : file_(file), info_(info), check_(check) {}

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t allowance) override {
    // stb_image allocates a buffer of the decoded size itself, which is then
    // copied into ours; that buffer is the decoder's own and must fit in
    // what is left of the allowance.
    const uint64_t size = info_.byte_size();
    if (size > allowance) return fail(Error::msg("Memory limit exceeded"));
    if (check_ != nullptr)
      if (Status s = check_(file_); !s) return fail(std::move(s.error()));
    const int channels = info_.layout.channels;
    const int len = static_cast<int>(file_.size());
    int w = 0, h = 0, file_channels = 0;
    StbPixels px;
    switch (info_.layout.sample) {
      case SampleType::U8:
        px.data = stbi_load_from_memory(file_.data(), len, &w, &h, &file_channels, channels);
        break;
      case SampleType::U16:
        px.data = stbi_load_16_from_memory(file_.data(), len, &w, &h, &file_channels, channels);
        break;
      case SampleType::F32:
        px.data = stbi_loadf_from_memory(file_.data(), len, &w, &h, &file_channels, channels);
        break;
    }
    if (px.data == nullptr) return fail(stb_error("decoding failed"));
    if (static_cast<uint32_t>(w) != info_.width || static_cast<uint32_t>(h) != info_.height)
      return fail(Error::msg("The decoded size differs from the header's"));
    const uint8_t* bytes = static_cast<const uint8_t*>(px.data);
    return NativeImage{info_.width, info_.height, info_.layout, PixelBuffer(std::span(bytes, size))};
  }

 private:
  std::span<const uint8_t> file_;
  ImageInfo info_;
  StbDataCheck check_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_with_stb(std::span<const uint8_t> file, bool floats,
                                               StbDataCheck check_data) {
  // The loader never hands over more than the allowance, far below INT_MAX.
  if (file.size() > INT_MAX) return fail(Error::msg("Memory limit exceeded"));
  const int len = static_cast<int>(file.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(file.data(), len, &w, &h, &channels))
    return fail(stb_error("unknown image type"));
  if (w <= 0 || h <= 0 || channels < 1 || channels > 4)
    return fail(Error::msg("The image header is invalid"));
  ImageInfo info{static_cast<uint32_t>(w), static_cast<uint32_t>(h), {}};
  if (floats) {
    info.layout = kRgbF32;
  } else {
    const bool deep = stbi_is_16_bit_from_memory(file.data(), len) != 0;
    info.layout = PixelLayout{static_cast<uint8_t>(channels), deep ? SampleType::U16 : SampleType::U8};
  }
  return std::make_unique<StbDecoder>(file, info, check_data);
}

}  // namespace shotglaze
