// PNG. The files screenshot tools write take the fast road of png_fast.h;
// every other file, and every file that road declines, goes through libspng.
// Palettes and transparency chunks are expanded to RGB(A), bit depths below 8
// to 8 bits; 16-bit samples stay 16-bit so the shared conversion applies. No
// gamma or colour-profile handling. For an animated PNG the default image (the
// IDAT stream) is decoded.
//
// libspng reads, inflates and keeps text, profile and EXIF chunks that the
// program never looks at; a small file of such chunks can cost hundreds of
// megabytes. It is given the file without them (png_chunks.h).
#include <spng.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/formats/openers.h"
#include "driver/formats/png_chunks.h"
#include "driver/formats/png_fast.h"
#include "driver/load_image.h"

namespace shotglaze {
namespace {

Error spng_error(int code) { return Error::msg(spng_strerror(code)); }

class PngDecoder final : public Decoder {
 public:
  PngDecoder(spng_ctx* ctx, std::optional<std::vector<uint8_t>> view) : ctx_(ctx), view_(std::move(view)) {}
  ~PngDecoder() override { spng_ctx_free(ctx_); }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  Status read_header(std::span<const uint8_t> file) {
    spng_ihdr ihdr;
    if (int rc = spng_get_ihdr(ctx_, &ihdr)) {
      // libspng refuses sizes whose row arithmetic overflows its types; such
      // an image is far above the allowance, which is the truer message.
      if (rc == SPNG_EOVERFLOW && file.size() >= 29) {
        info_.width = read_be32(&file[16]);
        info_.height = read_be32(&file[20]);
        if (choose(file[25], file[24], false) && info_.byte_size() > kMemoryAllowance) return {};
      }
      return fail(spng_error(rc));
    }
    info_.width = ihdr.width;
    info_.height = ihdr.height;
    // tRNS is only known once the chunks before IDAT are read, and reading
    // them makes libspng compute buffer sizes that overflow for absurd
    // headers. The size without tRNS decides whether reading on is worth it:
    // an image already above the allowance is refused by the loader anyway.
    if (!choose(ihdr.color_type, ihdr.bit_depth, false)) return fail(spng_error(SPNG_ECOLOR_TYPE));
    if (info_.byte_size() > kMemoryAllowance) return {};
    // Looking for tRNS reads every chunk before IDAT, and libspng keeps
    // (and inflates) their data: what it keeps must fit in what the pixels
    // leave of the allowance before that reading starts.
    set_chunk_limits(kMemoryAllowance - info_.byte_size());
    spng_trns trns;
    if (int rc = spng_get_trns(ctx_, &trns); rc == 0) {
      choose(ihdr.color_type, ihdr.bit_depth, true);
    } else if (rc != SPNG_ECHUNKAVAIL) {
      return fail(spng_error(rc));
    }
    return {};
  }

  ImageInfo info() const override { return info_; }

  // What libspng reads: the view without unused chunks, or the file itself.
  std::span<const uint8_t> bytes(std::span<const uint8_t> file) const {
    return view_ ? std::span<const uint8_t>(*view_) : file;
  }

  void set_chunk_limits(uint64_t allowance) {
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(allowance, UINT32_MAX));
    spng_set_chunk_limits(ctx_, limit, limit);
  }

  Result<NativeImage> decode(uint64_t allowance) override {
    // Chunk data the decoder keeps (text, profiles, unknown chunks) comes out
    // of what is left of the allowance.
    set_chunk_limits(allowance);
    size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx_, fmt_, &size)) return fail(spng_error(rc));
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(size)};
    if (int rc = spng_decode_image(ctx_, out.bytes.data(), size, fmt_, flags_))
      return fail(spng_error(rc));
    return out;
  }

 private:
  // The native layout and the libspng output format for a colour type and
  // depth: palettes and tRNS expand to RGB(A), depths below 8 to 8 bits.
  bool choose(uint8_t color_type, uint8_t bit_depth, bool has_trns) {
    const bool deep = bit_depth == 16;
    const auto set = [&](PixelLayout layout, int fmt, int flags) {
      info_.layout = layout;
      fmt_ = fmt;
      flags_ = flags;
      return true;
    };
    const auto with_trns = [&] {
      return set(deep ? kRgba16 : kRgba8, deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    };
    switch (color_type) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        if (has_trns) return with_trns();
        if (deep) return set(kGrey16, SPNG_FMT_PNG, 0);
        return set(kGrey8, bit_depth == 8 ? SPNG_FMT_PNG : SPNG_FMT_G8, 0);
      case SPNG_COLOR_TYPE_TRUECOLOR:
        if (has_trns) return with_trns();
        return set(deep ? kRgb16 : kRgb8, SPNG_FMT_PNG, 0);
      case SPNG_COLOR_TYPE_INDEXED:
        if (has_trns) return with_trns();
        return set(kRgb8, SPNG_FMT_RGB8, 0);
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return set(deep ? kGreyAlpha16 : kGreyAlpha8, SPNG_FMT_PNG, 0);
      case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        return set(deep ? kRgba16 : kRgba8, SPNG_FMT_PNG, 0);
    }
    return false;
  }

  spng_ctx* ctx_;
  // The file as libspng reads it, when it differs from the file.
  std::optional<std::vector<uint8_t>> view_;
  ImageInfo info_;
  int fmt_ = SPNG_FMT_PNG;
  int flags_ = 0;
};

// The fast road's decoder; it falls back to libspng for the whole file when
// the road declines it halfway.
class FastPngDecoder final : public Decoder {
 public:
  FastPngDecoder(std::span<const uint8_t> file, FastPngPlan plan) : file_(file), plan_(plan) {}

  ImageInfo info() const override { return plan_.info; }

  Result<NativeImage> decode(uint64_t allowance) override {
    if (std::optional<NativeImage> image = decode_fast_png(file_, plan_)) return std::move(*image);
    Result<std::unique_ptr<Decoder>> decoder = open_png_with_libspng(file_);
    if (!decoder) return fail(std::move(decoder.error()));
    return (*decoder)->decode(allowance);
  }

 private:
  std::span<const uint8_t> file_;
  FastPngPlan plan_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_png_with_libspng(std::span<const uint8_t> file) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return fail(Error::msg("out of memory"));
  auto decoder = std::make_unique<PngDecoder>(ctx, without_unused_chunks(file));
  const std::span<const uint8_t> bytes = decoder->bytes(file);
  // No separate limit on width or height: the allowance bounds the size.
  spng_set_image_limits(ctx, UINT32_MAX >> 1, UINT32_MAX >> 1);
  if (int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size())) return fail(spng_error(rc));
  if (Status s = decoder->read_header(bytes); !s) return fail(std::move(s.error()));
  return decoder;
}

Result<std::unique_ptr<Decoder>> open_png(std::span<const uint8_t> file) {
  if (std::optional<FastPngPlan> plan = plan_fast_png(file))
    return std::make_unique<FastPngDecoder>(file, *plan);
  return open_png_with_libspng(file);
}

}  // namespace shotglaze
