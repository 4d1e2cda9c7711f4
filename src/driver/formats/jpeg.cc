// JPEG through libjpeg-turbo's libjpeg API, which decodes every chroma
// subsampling the format allows (4:1:0 and other factors included). Grey
// images stay grey; colour images come out as RGB. Four-channel files (CMYK,
// and YCCK, which the library turns into CMYK) are decoded as CMYK and
// converted to RGB here, since the library has no CMYK-to-RGB conversion of
// its own.
//
// The library reports problems in the data (a truncated file, say) as
// warnings and goes on, filling the missing part with grey; the first warning
// fails the decode so that a damaged picture is never passed on. That
// includes "extraneous bytes before marker", which is what corrupt scan data
// most often produces. Padding between the last scan's data and the end
// marker is read as part of that data and costs nothing.
//
// The library's errors end in longjmp back into this file; between setjmp
// and any call into the library nothing with a destructor is created.
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

// Progressive files with more scans than this are refused: absurd numbers of
// scans would otherwise take minutes to decode.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

ErrorManager& manager_of(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

[[noreturn]] void on_error(j_common_ptr cinfo) {
  ErrorManager& err = manager_of(cinfo);
  (*cinfo->err->format_message)(cinfo, err.message);
  std::longjmp(err.jump, 1);
}

// Level -1 is a warning, which fails like an error; higher levels are trace
// messages, dropped.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  ErrorManager& err = manager_of(cinfo);
  std::snprintf(err.message, sizeof err.message, "Progressive JPEG image has more than %d scans", kMaxScans);
  std::longjmp(err.jump, 1);
}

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
  explicit JpegDecoder(std::span<const uint8_t> file) : file_(file) {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = on_error;
    err_.pub.emit_message = on_message;
    progress_.progress_monitor = on_progress;
  }
  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  Status read_header() {
    // Earlier versions read the header through TurboJPEG, whose message for
    // an empty file is kept.
    if (file_.empty()) return fail(Error::msg("tjDecompressHeader3(): Invalid argument"));
    if (setjmp(err_.jump) != 0) return fail(library_error());
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, file_.data(), static_cast<unsigned long>(file_.size()));
    jpeg_read_header(&cinfo_, TRUE);
    info_.width = cinfo_.image_width;
    info_.height = cinfo_.image_height;
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        info_.layout = kGrey8;
        cinfo_.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        // Decoded as four bytes a pixel, converted in place to RGBX.
        info_.layout = kRgba8;
        cinfo_.out_color_space = JCS_CMYK;
        break;
      default:
        // Any other number of components fails in the library's colour
        // conversion.
        info_.layout = kRgb8;
        cinfo_.out_color_space = JCS_RGB;
    }
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t allowance) override {
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(info_.byte_size())};
    // Beyond a few rows the library needs whole-image buffers only for
    // progressive (and multi-scan) files: their coefficients, two bytes a
    // sample. It has no backing store, so buffers beyond the allowance fail
    // before any scan is read.
    cinfo_.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(std::max<uint64_t>(allowance, 1), std::numeric_limits<long>::max()));
    if (!read_pixels(out)) return fail(library_error());
    if (cinfo_.out_color_space == JCS_CMYK) {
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
  // Only a whole-image buffer beyond the allowance asks for a backing store.
  Error library_error() const {
    if (err_.pub.msg_code == JERR_NO_BACKING_STORE) return Error::msg("Memory limit exceeded");
    return Error::msg(err_.message);
  }

  // Decodes every row into `out`; false with err_.message set on failure.
  bool read_pixels(NativeImage& out) {
    if (setjmp(err_.jump) != 0) return false;
    jpeg_start_decompress(&cinfo_);
    const size_t pitch = size_t{info_.width} * info_.layout.bytes_per_pixel();
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION at = cinfo_.output_scanline;
      const JDIMENSION n = std::min<JDIMENSION>(kBatch, cinfo_.output_height - at);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.bytes.data() + (size_t{at} + i) * pitch;
      if (jpeg_read_scanlines(&cinfo_, rows, n) == 0) {
        // Cannot happen with data in memory, which never suspends.
        std::snprintf(err_.message, sizeof err_.message, "The JPEG decoder stopped before the last row");
        return false;
      }
    }
    // Reads what follows the last scan up to the end marker, as a check.
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  std::span<const uint8_t> file_;
  jpeg_decompress_struct cinfo_{};
  ErrorManager err_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  ImageInfo info_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_jpeg(std::span<const uint8_t> file) {
  auto decoder = std::make_unique<JpegDecoder>(file);
  if (Status s = decoder->read_header(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
