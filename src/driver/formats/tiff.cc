// TIFF through libtiff, reading the first directory from memory.
//
// Strip images of 8 or 16-bit unsigned or 32-bit float samples, grey or RGB,
// with or without one alpha sample, in one plane, are read strip by strip
// straight into the native buffer, so the deeper samples reach the shared
// conversion. Everything else (palette, bilevel, white-is-zero, YCbCr, CMYK,
// tiles, separate planes, other depths) goes through libtiff's RGBA reader,
// which gives 8-bit samples.
//
// Alpha: the result has straight alpha. Samples marked as associated
// (premultiplied) alpha are divided back here; unassociated and unspecified
// extra samples are taken as straight alpha. The RGBA reader always hands
// out premultiplied samples (it multiplies unassociated alpha in itself), so
// its output is divided back too, which loses some colour precision where
// alpha is very small.
//
// The Orientation tag is metadata like any other and is not applied: both
// paths give the rows in the order the file stores them.
//
// libtiff reports through handlers set per handle; they keep the first error
// and drop warnings, so nothing reaches the terminal. Its largest single
// allocation is bounded by what remains of the allowance.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "driver/formats/openers.h"
#include "driver/load_image.h"

namespace shotglaze {
namespace {

// The file as libtiff sees it, and the first error it reported.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->bytes.size()) return 0;
  const size_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = f->bytes.size();
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  if (offset > std::numeric_limits<uint64_t>::max() - base) return static_cast<toff_t>(-1);
  f->pos = base + offset;
  return f->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// libtiff only reads through the mapping (it maps files read-only itself).
// Mapping also sidesteps libtiff 4.5.0's refusal of uncompressed tiles that
// are read through read_proc ("Invalid tile byte count").
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<uint8_t*>(f->bytes.data());
  *size = f->bytes.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int error_handler(TIFF*, void* user_data, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user_data);
  if (f->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // Some messages run over two lines; the error is reported on one, each
    // line break and the indentation after it turned into one space.
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c != '\n' && *c != '\r') {
        f->error += *c;
        continue;
      }
      while (c[1] == ' ' || c[1] == '\t' || c[1] == '\n' || c[1] == '\r') ++c;
      f->error += ' ';
    }
  }
  return 1;  // handled: the process-wide handler is not called
}

int warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The few messages libtiff still sends to its process-wide handlers, which
// print to standard error by default, are dropped.
void silence_global_handlers() {
  static const bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open_handle(MemoryFile& file, uint64_t max_alloc) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  // 0 would mean no limit.
  const uint64_t limit = std::clamp<uint64_t>(max_alloc, 1, std::numeric_limits<tmsize_t>::max());
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, error_handler, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, warning_handler, &file);
  file.pos = 0;
  TIFF* tif = TIFFClientOpenExt("TIFF", "r", &file, read_proc, write_proc, seek_proc, close_proc,
                                size_proc, map_proc, unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  return TiffHandle(tif);
}

// Divides premultiplied colour samples by their alpha, rounding, clamped to
// the sample's range. A zero alpha leaves the colour as it is.
template <typename T>
void unpremultiply(uint8_t* data, size_t pixels, unsigned channels) {
  const unsigned colours = channels - 1;
  for (size_t i = 0; i < pixels; ++i, data += channels * sizeof(T)) {
    T px[4];
    std::memcpy(px, data, channels * sizeof(T));
    const T a = px[colours];
    if constexpr (std::is_floating_point_v<T>) {
      if (!(a > 0)) continue;
      for (unsigned c = 0; c < colours; ++c) px[c] /= a;
    } else {
      if (a == 0) continue;
      constexpr uint64_t kMax = std::numeric_limits<T>::max();
      for (unsigned c = 0; c < colours; ++c)
        px[c] = static_cast<T>(std::min<uint64_t>(kMax, (uint64_t{px[c]} * kMax + a / 2) / a));
    }
    std::memcpy(data, px, channels * sizeof(T));
  }
}

class TiffDecoder final : public Decoder {
 public:
  explicit TiffDecoder(std::span<const uint8_t> file) : file_{file, 0, {}} {}

  Status read_header() {
    tif_ = open_handle(file_, kMemoryAllowance);
    if (tif_ == nullptr) return fail(library_error("Cannot open the TIFF file"));
    TIFF* tif = tif_.get();
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
      return fail(library_error("The TIFF file gives no image size"));
    uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

    info_.width = width;
    info_.height = height;
    info_.layout = kRgba8;
    native_ = false;

    const bool one_plane = planar == PLANARCONFIG_CONTIG || spp == 1;
    const unsigned colours = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    const bool sample_ok = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                           (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    const bool channels_ok = colours != 0 && (spp == colours || (spp == colours + 1 && extra_count == 1));
    if (has_photometric && !TIFFIsTiled(tif) && one_plane && sample_ok && channels_ok) {
      native_ = true;
      const SampleType sample = bits == 8 ? SampleType::U8 : bits == 16 ? SampleType::U16 : SampleType::F32;
      info_.layout = PixelLayout{static_cast<uint8_t>(spp), sample};
      associated_ = spp > colours && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t allowance) override {
    // Reopened so that libtiff's allocations are bounded by what is left of
    // the allowance rather than by all of it.
    file_.error.clear();
    tif_ = open_handle(file_, allowance);
    if (tif_ == nullptr) return fail(library_error("Cannot open the TIFF file"));
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(info_.byte_size())};
    if (Status s = native_ ? read_strips(out) : read_rgba(out); !s) return fail(std::move(s.error()));
    return out;
  }

 private:
  // libtiff's first error message, or ours where it reported none.
  Error library_error(const char* fallback) const {
    return Error::msg(file_.error.empty() ? fallback : file_.error);
  }

  Status read_strips(NativeImage& out) {
    TIFF* tif = tif_.get();
    const uint64_t row_bytes = uint64_t{info_.width} * info_.layout.bytes_per_pixel();
    if (TIFFScanlineSize64(tif) != row_bytes) return fail(library_error("Unexpected TIFF scanline size"));
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, std::max<uint32_t>(info_.height, 1));
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint32_t strip = 0;
    for (uint64_t row = 0; row < info_.height; row += rows_per_strip, ++strip) {
      if (strip >= strips) return fail(Error::msg("The TIFF file has too few strips"));
      const uint64_t rows = std::min<uint64_t>(rows_per_strip, info_.height - row);
      const uint64_t want = rows * row_bytes;
      const tmsize_t got =
          TIFFReadEncodedStrip(tif, strip, out.bytes.data() + row * row_bytes, static_cast<tmsize_t>(want));
      if (got < 0) return fail(library_error("Cannot read a TIFF strip"));
      if (static_cast<uint64_t>(got) != want) return fail(Error::msg("A TIFF strip is shorter than its rows"));
    }
    if (associated_) {
      const size_t pixels = size_t{info_.width} * info_.height;
      const unsigned channels = info_.layout.channels;
      switch (info_.layout.sample) {
        case SampleType::U8: unpremultiply<uint8_t>(out.bytes.data(), pixels, channels); break;
        case SampleType::U16: unpremultiply<uint16_t>(out.bytes.data(), pixels, channels); break;
        case SampleType::F32: unpremultiply<float>(out.bytes.data(), pixels, channels); break;
      }
    }
    return {};
  }

  Status read_rgba(NativeImage& out) {
    TIFF* tif = tif_.get();
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return fail(Error::msg(message));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Asking for the file's own orientation makes the reader keep the stored
    // row order. The buffer's storage comes from operator new, aligned for
    // uint32_t.
    auto* raster = reinterpret_cast<uint32_t*>(out.bytes.data());
    if (!TIFFReadRGBAImageOriented(tif, info_.width, info_.height, raster, orientation, 1))
      return fail(library_error("Cannot read the TIFF image"));
    for (size_t i = 0; i < out.bytes.size(); i += 4) {
      uint32_t px;
      std::memcpy(&px, &out.bytes[i], 4);
      const uint8_t rgba[4] = {static_cast<uint8_t>(TIFFGetR(px)), static_cast<uint8_t>(TIFFGetG(px)),
                               static_cast<uint8_t>(TIFFGetB(px)), static_cast<uint8_t>(TIFFGetA(px))};
      std::memcpy(&out.bytes[i], rgba, 4);
    }
    unpremultiply<uint8_t>(out.bytes.data(), size_t{info_.width} * info_.height, 4);
    return {};
  }

  MemoryFile file_;
  TiffHandle tif_;
  ImageInfo info_;
  bool native_ = false;
  bool associated_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_tiff(std::span<const uint8_t> file) {
  silence_global_handlers();
  auto decoder = std::make_unique<TiffDecoder>(file);
  if (Status s = decoder->read_header(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
