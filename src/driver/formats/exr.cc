// OpenEXR through the OpenEXR 3 C++ library, read from memory. The image is
// the header's data window, as 32-bit float RGBA: half channels are widened,
// float channels kept as they are, a missing alpha is 1.0 and a missing
// colour channel 0. A file with only a luminance channel (Y, no chroma)
// becomes grey with alpha; one with luminance and chroma channels is turned
// into RGB by the library's RGBA interface, which works in half precision.
//
// The header alone is parsed when the decoder is opened: constructing the
// library's input file reads the chunk offset table, whose size follows the
// declared height, so that waits until the allowance has been checked.
//
// The library reports errors by exceptions; none leaves this file.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <Iex.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

// The file's bytes as the library's input stream. Reading past the end
// throws, as the library's own file stream does.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const uint8_t> bytes) : Imf::IStream("image"), bytes_(bytes) {}

  bool read(char c[], int n) override {
    if (n < 0 || pos_ > bytes_.size() || static_cast<uint64_t>(n) > bytes_.size() - pos_)
      throw Iex::InputExc("Unexpected end of file.");
    std::memcpy(c, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<uint64_t>(n);
    return pos_ < bytes_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Block decompression runs on the library's pool of worker threads, set up
// once for the process.
void start_worker_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    const unsigned n = std::thread::hardware_concurrency();
    Imf::setGlobalThreadCount(static_cast<int>(std::clamp(n, 1u, 8u)));
  });
}

// What the channel list asks for.
enum class Channels { Rgba, GreyAlpha, LuminanceChroma };

class ExrDecoder final : public Decoder {
 public:
  explicit ExrDecoder(std::span<const uint8_t> file) : file_(file) {}

  Status read_header() {
    MemoryStream stream(file_);
    char magic[4];
    stream.read(magic, 4);
    if (!Imf::isImfMagic(magic)) return fail(Error::msg("The file is not an OpenEXR image"));
    int version = 0;
    Imf::Xdr::read<Imf::StreamIO>(stream, version);
    Imf::Header header;
    header.readFrom(stream, version);

    const Imath::Box2i& window = header.dataWindow();
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    if (width < 1 || height < 1 || width > UINT32_MAX || height > UINT32_MAX)
      return fail(Error::msg("The OpenEXR data window is empty or invalid"));

    const Imf::ChannelList& list = header.channels();
    const bool colour = list.findChannel("R") || list.findChannel("G") || list.findChannel("B");
    const bool chroma = list.findChannel("RY") || list.findChannel("BY");
    channels_ = colour || !list.findChannel("Y") ? Channels::Rgba
                : chroma                         ? Channels::LuminanceChroma
                                                 : Channels::GreyAlpha;
    info_.width = static_cast<uint32_t>(width);
    info_.height = static_cast<uint32_t>(height);
    info_.layout = channels_ == Channels::GreyAlpha ? PixelLayout{2, SampleType::F32} : kRgbaF32;
    return {};
  }

  ImageInfo info() const override { return info_; }

  // The library has no bound on its own buffers; they hold a few blocks of
  // scan lines, small beside the image.
  Result<NativeImage> decode(uint64_t) override {
    start_worker_threads();
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(info_.byte_size())};
    MemoryStream stream(file_);
    if (channels_ == Channels::LuminanceChroma) {
      read_luminance_chroma(stream, out);
    } else {
      Imf::InputFile file(stream);
      const Imath::Box2i window = file.header().dataWindow();
      if (!same_size(window)) return fail(Error::msg("The OpenEXR data window changed"));
      const size_t pixel = info_.layout.bytes_per_pixel();
      const size_t row = pixel * info_.width;
      const char* names[4] = {"R", "G", "B", "A"};
      const char* grey[2] = {"Y", "A"};
      Imf::FrameBuffer frame;
      for (size_t c = 0; c < info_.layout.channels; ++c) {
        const bool alpha = c + 1 == info_.layout.channels;
        frame.insert(channels_ == Channels::GreyAlpha ? grey[c] : names[c],
                     Imf::Slice::Make(Imf::FLOAT, out.bytes.data() + c * sizeof(float), window, pixel, row,
                                      1, 1, alpha ? 1.0 : 0.0));
      }
      file.setFrameBuffer(frame);
      file.readPixels(window.min.y, window.max.y);
    }
    return out;
  }

 private:
  bool same_size(const Imath::Box2i& window) const {
    return int64_t{window.max.x} - window.min.x + 1 == info_.width &&
           int64_t{window.max.y} - window.min.y + 1 == info_.height;
  }

  // Luminance and chroma through the RGBA interface, a band of rows at a
  // time into a half buffer, widened into the result.
  void read_luminance_chroma(MemoryStream& stream, NativeImage& out) const {
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i window = file.dataWindow();
    if (!same_size(window)) throw Iex::InputExc("The OpenEXR data window changed");
    constexpr int kBand = 64;
    std::vector<Imf::Rgba> band(size_t{info_.width} * kBand);
    float* dst = reinterpret_cast<float*>(out.bytes.data());
    for (int64_t y = window.min.y; y <= window.max.y; y += kBand) {
      const int64_t last = std::min<int64_t>(y + kBand - 1, window.max.y);
      file.setFrameBuffer(Imf::ComputeBasePointer(band.data(), Imath::V2i(window.min.x, static_cast<int>(y)),
                                                  info_.width),
                          1, info_.width);
      file.readPixels(static_cast<int>(y), static_cast<int>(last));
      const size_t count = static_cast<size_t>(last - y + 1) * info_.width;
      for (size_t i = 0; i < count; ++i, dst += 4) {
        dst[0] = band[i].r;
        dst[1] = band[i].g;
        dst[2] = band[i].b;
        dst[3] = band[i].a;
      }
    }
  }

  std::span<const uint8_t> file_;
  ImageInfo info_;
  Channels channels_ = Channels::Rgba;
};

// Runs `step`, turning anything the library throws into an error.
template <typename F>
auto guarded(F step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(Error::msg(e.what()));
  } catch (...) {
    return fail(Error::msg("Unknown OpenEXR error"));
  }
}

// The decoder as handed out: every call into the library guarded.
class GuardedExrDecoder final : public Decoder {
 public:
  explicit GuardedExrDecoder(std::span<const uint8_t> file) : inner_(file) {}
  Status read_header() {
    return guarded([&] { return inner_.read_header(); });
  }
  ImageInfo info() const override { return inner_.info(); }
  Result<NativeImage> decode(uint64_t allowance) override {
    return guarded([&] { return inner_.decode(allowance); });
  }

 private:
  ExrDecoder inner_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_exr(std::span<const uint8_t> file) {
  auto decoder = std::make_unique<GuardedExrDecoder>(file);
  if (Status s = decoder->read_header(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
