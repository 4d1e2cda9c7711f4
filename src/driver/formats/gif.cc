// GIF through giflib's record-level reader. Only the first image of the file
// is decoded, placed at its position on the logical screen; the rest of the
// screen stays transparent, and so do pixels of the graphics control block's
// transparent index. The screen size from the header is the image size, so
// the allowance is checked before any record past it is read. Beyond the
// result, decoding needs one row of the frame and giflib's few kilobytes of
// decoder state: no record is slurped whole.
//
// giflib refuses LZW minimum code sizes above 8, which the format allows up
// to 11 (codes of up to 12 bits from the first one); such an image's data is
// decoded here (WideLzw), with giflib's messages for the faults its own
// decoder reports.
#include <gif_lib.h>

#include <algorithm>
#include <array>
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

// The smallest and largest LZW minimum code sizes that giflib refuses and
// WideLzw reads.
constexpr int kWideFirst = 9, kWideLast = 11;

// LZW data of an image whose minimum code size giflib refuses, read from its
// sub-blocks as tolerant decoders read it: a full table (4096 codes) takes
// no more entries, and 12-bit codes go on being decoded against it until a
// clear code. The faults giflib reports for smaller code sizes fail with its
// messages; a code past the table's next entry is a defect too.
class WideLzw {
 public:
  WideLzw(std::span<const uint8_t> file, size_t pos, int min_size)
      : file_(file), pos_(pos), clear_(1u << min_size), min_size_(min_size) {
    for (uint32_t i = 0; i < clear_; ++i) first_[i] = static_cast<uint16_t>(i);
    restart();
  }

  // The next `out.size()` indices of the image.
  Status read(std::span<uint16_t> out) {
    for (uint16_t& index : out) {
      if (pending_ == 0)
        if (Status s = decode_code(); !s) return s;
      index = stack_[--pending_];
    }
    return {};
  }

  // Passes over the sub-blocks after the last pixel, up to their terminator,
  // as giflib does once an image is complete.
  Status finish() {
    pos_ += block_left_;
    block_left_ = 0;
    while (!blocks_ended_)
      if (Status s = next_block(); !s) return s;
    return {};
  }

 private:
  static constexpr uint32_t kTableSize = 4096;
  static constexpr int kMaxBits = 12;
  static constexpr uint32_t kNone = kTableSize;

  void restart() {
    bits_ = min_size_ + 1;
    next_ = clear_ + 2;
    previous_ = kNone;
  }

  // Decodes codes up to the next one that stands for pixels, and leaves its
  // string on the stack, first pixel on top.
  Status decode_code() {
    for (;;) {
      uint32_t code = 0;
      if (Status s = read_code(code); !s) return s;
      if (code == clear_) {
        restart();
        continue;
      }
      if (code == clear_ + 1) return fail(gif_error(D_GIF_ERR_EOF_TOO_SOON));
      if (previous_ == kNone) {  // the first code after a clear: a pixel
        if (code > clear_) return fail(gif_error(D_GIF_ERR_IMAGE_DEFECT));
        stack_[pending_++] = static_cast<uint16_t>(code);
        previous_ = code;
        return {};
      }
      if (code > next_) return fail(gif_error(D_GIF_ERR_IMAGE_DEFECT));
      // The code's string, last pixel first; the code not yet in the table
      // is the previous string and that string's first pixel.
      if (code == next_) stack_[pending_++] = first_[previous_];
      uint32_t c = code == next_ ? previous_ : code;
      while (c > clear_) {
        stack_[pending_++] = suffix_[c];
        c = prefix_[c];
      }
      stack_[pending_++] = static_cast<uint16_t>(c);
      if (next_ < kTableSize) {
        prefix_[next_] = static_cast<uint16_t>(previous_);
        suffix_[next_] = static_cast<uint16_t>(c);
        first_[next_] = first_[previous_];
        ++next_;
        if (next_ == (1u << bits_) && bits_ < kMaxBits) ++bits_;
      }
      previous_ = code;
      return {};
    }
  }

  Status read_code(uint32_t& code) {
    while (have_ < bits_) {
      while (block_left_ == 0) {
        if (blocks_ended_) return fail(gif_error(D_GIF_ERR_IMAGE_DEFECT));
        if (Status s = next_block(); !s) return s;
      }
      acc_ |= uint32_t{file_[pos_++]} << have_;
      have_ += 8;
      --block_left_;
    }
    code = acc_ & ((1u << bits_) - 1);
    acc_ >>= bits_;
    have_ -= bits_;
    return {};
  }

  // Steps into the next sub-block; a zero length ends the image's data.
  Status next_block() {
    if (pos_ >= file_.size()) return fail(gif_error(D_GIF_ERR_READ_FAILED));
    const size_t length = file_[pos_++];
    if (length == 0) {
      blocks_ended_ = true;
      return {};
    }
    if (file_.size() - pos_ < length) return fail(gif_error(D_GIF_ERR_READ_FAILED));
    block_left_ = length;
    return {};
  }

  std::span<const uint8_t> file_;
  size_t pos_;  // the next unread byte
  size_t block_left_ = 0;
  bool blocks_ended_ = false;
  uint32_t acc_ = 0;
  int have_ = 0;  // bits in acc_
  const uint32_t clear_;  // the end code is one above
  const int min_size_;
  int bits_ = 0;
  uint32_t next_ = 0;      // the next table entry
  uint32_t previous_ = 0;  // the code before, or kNone after a clear
  // Entries above the end code: the string of prefix_ followed by suffix_;
  // first_ holds every code's first pixel.
  std::array<uint16_t, kTableSize> prefix_{}, suffix_{}, first_{};
  std::array<uint16_t, kTableSize + 1> stack_{};
  size_t pending_ = 0;  // pixels on the stack
};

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
      const size_t desc_at = reader_.pos;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) {
        // giflib has read the descriptor and colour table when it refuses
        // the code size that follows them.
        const int min_size = wide_code_size(desc_at);
        if (min_size == 0) return fail(gif_error(gif_->Error));
        WideLzw lzw(reader_.file, reader_.pos, min_size);
        const auto wide_line = [&](std::span<uint16_t> line) { return lzw.read(line); };
        if (Status s = read_frame<uint16_t>(transparent, out, wide_line); !s) return fail(std::move(s.error()));
        if (Status s = lzw.finish(); !s) return fail(std::move(s.error()));
        return out;
      }
      const auto get_line = [&](std::span<GifPixelType> line) -> Status {
        if (DGifGetLine(gif_, line.data(), static_cast<int>(line.size())) == GIF_ERROR)
          return fail(gif_error(gif_->Error));
        return {};
      };
      if (Status s = read_frame<GifPixelType>(transparent, out, get_line); !s) return fail(std::move(s.error()));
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

  // The minimum code size that made giflib fail on the image descriptor at
  // `desc_at`, when it is one WideLzw reads and giflib stopped right after
  // it; else 0.
  int wide_code_size(size_t desc_at) const {
    if (gif_->Error != D_GIF_ERR_READ_FAILED) return 0;
    const std::span<const uint8_t> file = reader_.file;
    if (file.size() - desc_at < 9) return 0;
    const uint8_t flags = file[desc_at + 8];
    const size_t at = desc_at + 9 + (flags & 0x80 ? size_t{3} << ((flags & 7) + 1) : 0);
    if (at >= file.size() || reader_.pos != at + 1) return 0;
    return file[at] >= kWideFirst && file[at] <= kWideLast ? file[at] : 0;
  }

  // `get_line` fills a span of the frame's width with the next row's indices.
  template <typename Index, typename GetLine>
  Status read_frame(int transparent, NativeImage& out, GetLine get_line) {
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
    if (map == nullptr) return fail(Error::msg("The GIF image has no colour table"));
    const int64_t width = desc.Width, height = desc.Height;
    std::vector<Index> line(static_cast<size_t>(std::max<int64_t>(width, 1)));

    // Rows arrive in file order; an interlaced image sends every 8th row from
    // 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int64_t start = desc.Interlace ? kStart[pass] : 0;
      const int64_t step = desc.Interlace ? kStep[pass] : 1;
      for (int64_t row = start; row < height; row += step) {
        if (Status s = get_line(std::span<Index>(line.data(), static_cast<size_t>(width))); !s) return s;
        put_row<Index>(row, line, transparent, *map, out);
      }
    }
    return {};
  }

  // Copies one decoded frame row onto the screen, clipped to it. Indices
  // outside the colour table, like the transparent index, leave the pixel
  // transparent.
  template <typename Index>
  void put_row(int64_t row, const std::vector<Index>& line, int transparent, const ColorMapObject& map,
               NativeImage& out) const {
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
