// GIF through giflib's record-level reader. Only the first image of the file
// is decoded, placed at its position on the logical screen; the rest of the
// screen stays transparent, and so do pixels of the graphics control block's
// transparent index. The screen size from the header is the image size, so
// the allowance is checked before any record past it is read. Beyond the
// result, decoding needs one row of the frame and giflib's few kilobytes of
// decoder state: no record is slurped whole.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

struct MemoryReader {
  std::span<const uint8_t> file;
  size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), reader->file.size() - reader->pos);
  std::memcpy(out, reader->file.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error::msg(text != nullptr ? text : "Unknown GIF error");
}

class GifDecoder final : public Decoder {
 public:
  explicit GifDecoder(std::span<const uint8_t> file) : reader_{file, 0} {}
  ~GifDecoder() override {
    if (gif_ != nullptr) {
      int ignored = 0;
      DGifCloseFile(gif_, &ignored);
    }
  }
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  Status open() {
    int code = 0;
    gif_ = DGifOpen(&reader_, read_memory, &code);
    if (gif_ == nullptr) return fail(gif_error(code));
    info_ = {static_cast<uint32_t>(gif_->SWidth), static_cast<uint32_t>(gif_->SHeight), kRgba8};
    if (info_.width == 0 || info_.height == 0)
      return fail(Error::msg("The GIF screen is empty (" + std::to_string(info_.width) + " x " +
                             std::to_string(info_.height) + ")"));
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t) override {
    NativeImage out{info_.width, info_.height, kRgba8, PixelBuffer(info_.byte_size())};
    int transparent = -1;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail(gif_error(gif_->Error));
      if (type == TERMINATE_RECORD_TYPE) return fail(Error::msg("The GIF file holds no image"));
      if (type == EXTENSION_RECORD_TYPE) {
        if (Status s = read_extension(transparent); !s) return fail(std::move(s.error()));
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;  // giflib reports anything else itself
      if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail(gif_error(gif_->Error));
      if (Status s = read_frame(transparent, out); !s) return fail(std::move(s.error()));
      return out;
    }
  }

 private:
  // Extensions before the first image; only the graphics control block is
  // kept, for its transparent index.
  Status read_extension(int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return fail(gif_error(gif_->Error));
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (block != nullptr)
      if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return fail(gif_error(gif_->Error));
    return {};
  }

  Status read_frame(int transparent, NativeImage& out) {
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
    if (map == nullptr) return fail(Error::msg("The GIF image has no colour table"));
    const int64_t width = desc.Width, height = desc.Height;
    std::vector<GifPixelType> line(static_cast<size_t>(std::max<int64_t>(width, 1)));

    // Rows arrive in file order; an interlaced image sends every 8th row from
    // 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int64_t start = desc.Interlace ? kStart[pass] : 0;
      const int64_t step = desc.Interlace ? kStep[pass] : 1;
      for (int64_t row = start; row < height; row += step) {
        if (DGifGetLine(gif_, line.data(), static_cast<int>(width)) == GIF_ERROR)
          return fail(gif_error(gif_->Error));
        put_row(row, line, transparent, *map, out);
      }
    }
    return {};
  }

  // Copies one decoded frame row onto the screen, clipped to it. Indices
  // outside the colour table, like the transparent index, leave the pixel
  // transparent.
  void put_row(int64_t row, const std::vector<GifPixelType>& line, int transparent,
               const ColorMapObject& map, NativeImage& out) const {
    const GifImageDesc& desc = gif_->Image;
    const int64_t y = desc.Top + row;
    if (y < 0 || y >= int64_t{info_.height}) return;
    uint8_t* dst_row = out.bytes.data() + static_cast<size_t>(y) * info_.width * 4;
    for (int64_t i = 0; i < desc.Width; ++i) {
      const int64_t x = desc.Left + i;
      if (x < 0 || x >= int64_t{info_.width}) continue;
      const int index = line[static_cast<size_t>(i)];
      if (index == transparent || index >= map.ColorCount) continue;
      uint8_t* p = dst_row + static_cast<size_t>(x) * 4;
      p[0] = map.Colors[index].Red;
      p[1] = map.Colors[index].Green;
      p[2] = map.Colors[index].Blue;
      p[3] = 255;
    }
  }

  MemoryReader reader_;
  GifFileType* gif_ = nullptr;
  ImageInfo info_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_gif(std::span<const uint8_t> file) {
  auto decoder = std::make_unique<GifDecoder>(file);
  if (Status s = decoder->open(); !s) return fail(std::move(s.error()));
  return decoder;
}

}  // namespace shotglaze
