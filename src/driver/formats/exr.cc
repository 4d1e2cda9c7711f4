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
// The library allocates what the header declares before it reads it: each
// attribute's value and, when the input file is made, a set of buffers of a
// block (a tile, or the scan lines compressed together) for each of twice as
// many buffers as it has threads: the block as read and what its compressor
// works in (buffer_set_bytes). Declared sizes are checked against the file
// first, and the buffers against the allowance before the library is asked
// for them: the file gets fewer threads where the buffers would pass
// kBlockBudget, and fails with "Memory limit exceeded" where even one
// thread's are larger than what the allowance leaves. Tiled files are read
// tile by tile straight into the result.
//
// The library reports errors by exceptions; none leaves this file, and its
// messages, which quote names from the file, are kept on one line. An
// allocation that fails, in the library or here, is "Memory limit exceeded".
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfTiledInputFile.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <Iex.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "driver/formats/openers.h"
#include "driver/text.h"

namespace shotglaze {
namespace {

// What the library's block buffers may take before it gets fewer threads.
constexpr uint64_t kBlockBudget = 32ull << 20;
// What a size in the header may claim beyond the end of the file: allocating that
// much on a file's word costs nothing worth refusing it for.
constexpr uint64_t kDeclaredSlack = 1ull << 20;

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

uint32_t read_le32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// The bytes the library reads for a value of a known fixed-size type,
// whatever size the attribute declares; 0 for the other types.
uint64_t fixed_value_size(std::string_view type) {
  static constexpr std::pair<std::string_view, uint64_t> kSizes[] = {
      {"box2i", 16},  {"box2f", 16},     {"chromaticities", 32}, {"compression", 1}, {"double", 8},
      {"envmap", 1},  {"float", 4},      {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
      {"m33f", 36},   {"m33d", 72},      {"m44f", 64},           {"m44d", 128},      {"rational", 8},
      {"tiledesc", 9}, {"timecode", 8},  {"v2i", 8},             {"v2f", 8},         {"v2d", 16},
      {"v3i", 12},    {"v3f", 12},       {"v3d", 24},            {"deepImageState", 1},
  };
  for (const auto& [name, size] : kSizes)
    if (name == type) return size;
  return 0;
}

// Follows the header (every header of a multi-part file) as the library
// reads it, and fails where the library would allocate from a declared size
// that passes the end of the file by more than kDeclaredSlack: an
// attribute's value, or a string of a string vector. The library reads a
// value of a fixed-size type, or a channel list, without regard to the
// declared size, so the walk does too. A file cut short, and a header the
// walk cannot follow, are left to the library, which reports them in its
// own words.
Status check_declared_sizes(std::span<const uint8_t> file) {
  if (file.size() < 8) return {};
  const bool multipart = (read_le32(file, 4) & 0x1000) != 0;
  // The library reads names of up to 255 bytes, long-names flag or not.
  constexpr size_t longest_name = 255;
  size_t pos = 8;
  // A zero-terminated text of at most `longest` bytes before the zero.
  const auto read_text = [&](std::string_view& out, size_t longest) {
    const size_t span = std::min(file.size() - pos, longest + 1);
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(file.data() + pos, 0, span));
    if (end == nullptr) return false;
    out = {reinterpret_cast<const char*>(file.data() + pos), static_cast<size_t>(end - (file.data() + pos))};
    pos += out.size() + 1;
    return true;
  };
  const auto too_large = [&](std::string_view name, uint64_t size) {
    return fail(Error::msg("The OpenEXR attribute " + debug_quoted(utf8_lossy(name)) + " declares " +
                           std::to_string(size) + " bytes, more than the file holds"));
  };
  for (;;) {  // one header: attributes up to an empty name
    std::string_view name, type;
    // An empty name first ends the list of headers of a multi-part file.
    if (!read_text(name, longest_name) || name.empty()) return {};
    do {
      if (!read_text(type, longest_name) || file.size() - pos < 4) return {};
      const uint32_t size = read_le32(file, pos);
      pos += 4;
      if (size > INT32_MAX) return {};  // refused by the library
      if (const uint64_t fixed = fixed_value_size(type); fixed != 0) {
        if (file.size() - pos < fixed) return {};
        pos += fixed;
      } else if (type == "chlist") {
        std::string_view channel;
        for (;;) {
          if (!read_text(channel, 255)) return {};
          if (channel.empty()) break;
          if (file.size() - pos < 16) return {};
          pos += 16;
        }
      } else {
        if (size > file.size() - pos + kDeclaredSlack) return too_large(name, size);
        if (size > file.size() - pos) return {};  // cut short
        if (type == "stringvector") {
          for (size_t at = pos; size - (at - pos) >= 4;) {
            const uint32_t length = read_le32(file, at);
            at += 4;
            if (length > INT32_MAX) break;
            if (length > file.size() - at + kDeclaredSlack) return too_large(name, length);
            if (length > size - (at - pos)) break;
            at += length;
          }
        }
        pos += size;
      }
      if (!read_text(name, longest_name)) return {};
    } while (!name.empty());
    if (!multipart) return {};
  }
}

// Library messages quote channel and attribute names from the file.
std::string on_one_line(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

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
    if (Status s = check_declared_sizes(file_); !s) return s;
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

    // The library's buffers hold every channel of the file, read or not.
    uint64_t pixel = 0;
    for (Imf::ChannelList::ConstIterator c = list.begin(); c != list.end(); ++c)
      pixel += c.channel().type == Imf::HALF ? 2 : 4;
    compression_ = header.compression();
    if (header.hasTileDescription()) {
      const Imf::TileDescription& tiles = header.tileDescription();
      tiled_ = true;
      block_bytes_ = saturating_mul(saturating_mul(tiles.xSize, tiles.ySize), pixel);
    } else {
      block_bytes_ = saturating_mul(saturating_mul(info_.width, lines_per_block(header.compression())), pixel);
    }
    // The RGBA interface filters chroma over a window of a few dozen rows,
    // and reads tiles as scan lines, keeping a whole row of tiles.
    if (channels_ == Channels::LuminanceChroma) {
      fixed_bytes_ = saturating_mul(saturating_mul(info_.width, 64), sizeof(Imf::Rgba));
      if (tiled_) {
        const uint64_t row = saturating_mul(saturating_mul(info_.width, header.tileDescription().ySize), pixel);
        fixed_bytes_ = saturating_add(fixed_bytes_, row);
      }
    }
    return {};
  }

  ImageInfo info() const override { return info_; }

  Result<NativeImage> decode(uint64_t allowance) override {
    start_worker_threads();
    Result<int> threads = threads_within(allowance);
    if (!threads) return fail(std::move(threads.error()));
    NativeImage out{info_.width, info_.height, info_.layout, PixelBuffer(info_.byte_size())};
    MemoryStream stream(file_);
    if (channels_ == Channels::LuminanceChroma) {
      read_luminance_chroma(stream, *threads, out);
    } else {
      if (tiled_) {
        // Tile by tile into the result: the scan-line interface would keep
        // a whole row of tiles besides.
        Imf::TiledInputFile file(stream, *threads);
        const Imath::Box2i window = file.header().dataWindow();
        if (!same_size(window)) return fail(Error::msg("The OpenEXR data window changed"));
        file.setFrameBuffer(frame_for(out, window));
        file.readTiles(0, file.numXTiles(0) - 1, 0, file.numYTiles(0) - 1, 0, 0);
      } else {
        Imf::InputFile file(stream, *threads);
        const Imath::Box2i window = file.header().dataWindow();
        if (!same_size(window)) return fail(Error::msg("The OpenEXR data window changed"));
        file.setFrameBuffer(frame_for(out, window));
        file.readPixels(window.min.y, window.max.y);
      }
    }
    return out;
  }

 private:
  // Float slices of the result for the channels the layout takes.
  Imf::FrameBuffer frame_for(NativeImage& out, const Imath::Box2i& window) const {
    const size_t pixel = info_.layout.bytes_per_pixel();
    const size_t row = pixel * info_.width;
    const char* names[4] = {"R", "G", "B", "A"};
    const char* grey[2] = {"Y", "A"};
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < info_.layout.channels; ++c) {
      const bool alpha = c + 1 == info_.layout.channels;
      frame.insert(channels_ == Channels::GreyAlpha ? grey[c] : names[c],
                   Imf::Slice::Make(Imf::FLOAT, out.bytes.data() + c * sizeof(float), window, pixel, row, 1, 1,
                                    alpha ? 1.0 : 0.0));
    }
    return frame;
  }

  bool same_size(const Imath::Box2i& window) const {
    return int64_t{window.max.x} - window.min.x + 1 == info_.width &&
           int64_t{window.max.y} - window.min.y + 1 == info_.height;
  }

  // Scan lines the library compresses together.
  static uint64_t lines_per_block(Imf::Compression compression) {
    switch (compression) {
      case Imf::NO_COMPRESSION:
      case Imf::RLE_COMPRESSION:
      case Imf::ZIPS_COMPRESSION: return 1;
      case Imf::ZIP_COMPRESSION:
      case Imf::PXR24_COMPRESSION: return 16;
      case Imf::DWAB_COMPRESSION: return 256;
      default: return 32;  // PIZ, B44, B44A, DWAA
    }
  }

  // What the library reserves for each of its buffers of a block, as
  // OpenEXR 3.1 does (measured for every compression): the block as read,
  // which tiled files get when the input file is made, and its compressor's
  // buffers, none for an uncompressed file. Most compressors make two of a
  // block each, RLE's second half as large again; DWA makes its own as it
  // decompresses the first block, up to three blocks together. A
  // compressor's buffer may pass the block by 1% and some 80 KiB (ZIP, PIZ).
  static uint64_t buffer_set_bytes(Imf::Compression compression, uint64_t block) {
    uint64_t halves;  // blocks, in halves
    switch (compression) {
      case Imf::NO_COMPRESSION: return block;
      case Imf::RLE_COMPRESSION: halves = 7; break;
      case Imf::DWAA_COMPRESSION:
      case Imf::DWAB_COMPRESSION: halves = 8; break;
      default: halves = 6;  // ZIPS, ZIP, PIZ, PXR24, B44, B44A
    }
    const uint64_t blocks = saturating_mul(block, halves) / 2;
    return saturating_add(blocks, saturating_add(block / 100, 128u << 10));
  }

  // The most threads (up to the pool's) whose buffers stay within the
  // budget; fails when even one thread's would be larger than what is left
  // of the allowance.
  Result<int> threads_within(uint64_t allowance) const {
    const uint64_t set = buffer_set_bytes(compression_, block_bytes_);
    const auto cost = [&](int threads) {
      const uint64_t sets = static_cast<uint64_t>(std::max(1, 2 * threads));
      return saturating_add(saturating_mul(sets, set), fixed_bytes_);
    };
    int threads = Imf::globalThreadCount();
    while (threads > 0 && cost(threads) > kBlockBudget) --threads;
    if (cost(threads) > allowance) return fail(Error::msg("Memory limit exceeded"));
    return threads;
  }

  // Luminance and chroma through the RGBA interface, a band of rows at a
  // time into a half buffer, widened into the result.
  void read_luminance_chroma(MemoryStream& stream, int threads, NativeImage& out) const {
    Imf::RgbaInputFile file(stream, threads);
    const Imath::Box2i window = file.dataWindow();
    if (!same_size(window)) throw Iex::InputExc("The OpenEXR data window changed");
    // Up to 64 rows, within 8 MiB unless a single row is larger.
    const int band_rows = static_cast<int>(
        std::clamp<uint64_t>((8ull << 20) / (uint64_t{info_.width} * sizeof(Imf::Rgba)), 1, 64));
    std::vector<Imf::Rgba> band(size_t{info_.width} * static_cast<size_t>(std::min<int64_t>(band_rows, info_.height)));
    float* dst = reinterpret_cast<float*>(out.bytes.data());
    for (int64_t y = window.min.y; y <= window.max.y; y += band_rows) {
      const int64_t last = std::min<int64_t>(y + band_rows - 1, window.max.y);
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
  bool tiled_ = false;
  Imf::Compression compression_ = Imf::NO_COMPRESSION;
  uint64_t block_bytes_ = 0;  // one block of every channel, undecompressed
  uint64_t fixed_bytes_ = 0;  // buffers made once, whatever the threads
};

// Runs `step`, turning anything the library throws into an error. A worker
// thread's failure reaches the caller as its text only, behind the
// library's words.
template <typename F>
auto guarded(F step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(Error::msg("Memory limit exceeded"));
  } catch (const std::exception& e) {
    const std::string what = e.what();
    if (what.find("std::bad_alloc") != std::string::npos) return fail(Error::msg("Memory limit exceeded"));
    return fail(Error::msg(on_one_line(what)));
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
