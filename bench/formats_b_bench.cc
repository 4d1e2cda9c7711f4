// Decoding a 3840 x 2160 image per format, from bytes in memory to 8-bit
// RGBA, the way load_image does it once the file is read.
#include <benchmark/benchmark.h>
#include <qoi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/formats/openers.h"
#include "driver/formats/to_rgba.h"
#include "driver/load_image.h"

namespace shotglaze {
namespace {

// Builds one image file per format in memory and times its way through an opener, the decoder and
// the conversion to RGBA. Each maker writes its header and pixels by hand, except the QOI one,
// which uses the reference encoder. The makers for plain pixel formats draw the same picture
// through sample, while the palette, block and run-length ones write synthetic patterns straight
// in their coded form. The shared decode function runs a maker once before the clock starts and
// then repeats the whole decode on those bytes.
constexpr uint32_t kWidth = 3840, kHeight = 2160;
using Bytes = std::vector<uint8_t>;

// A screenshot-like picture: flat panels with some gradients.
uint8_t sample(uint32_t x, uint32_t y, int c) {
  // The picture is a grid of 480 x 270 tiles, and each third diagonal of tiles is flat with the
  // values 40, 100 and 160. Elsewhere the shift by 4 makes a slow gradient that wraps at 256: x =
  // 500, y = 0, c = 0 gives 500 >> 4 = 31.
  if ((x / 480 + y / 270) % 3 == 0) return static_cast<uint8_t>(40 + 60 * c);
  return static_cast<uint8_t>((x * (c + 1) + y) >> 4);
}

// Least significant byte first: 3840 is 0x0f00, so in two bytes it becomes 00 0f. append_be writes
// the same number as 0f 00.
void append_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void append_be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes tga32() {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  append_le(b, kWidth, 2);
  append_le(b, kHeight, 2);
  // 32 bits a pixel; 0x28 means 8 alpha bits and a top-left origin, so the rows follow from top to
  // bottom. TGA stores the channels as blue, green, red, alpha.
  b.insert(b.end(), {32, 0x28});
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) b.insert(b.end(), {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0), 255});
  return b;
}

Bytes bmp24() {
  // BMP rows are padded to a multiple of 4 bytes. 3840 * 3 = 11,520 already is one, so the resize
  // below adds nothing at this width.
  const uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
  Bytes b = {'B', 'M'};
  append_le(b, 54 + stride * kHeight, 4);
  append_le(b, 0, 4);
  append_le(b, 54, 4);
  append_le(b, 40, 4);
  append_le(b, kWidth, 4);
  append_le(b, kHeight, 4);
  append_le(b, 1, 2);
  append_le(b, 24, 2);
  append_le(b, 0, 24);
  for (uint32_t r = 0; r < kHeight; ++r) {
    // A positive height in the header means that the bottom row is stored first, so r = 0 writes y
    // = 2159.
    const uint32_t y = kHeight - 1 - r;
    for (uint32_t x = 0; x < kWidth; ++x) b.insert(b.end(), {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0)});
    b.resize(b.size() + stride - kWidth * 3);
  }
  return b;
}

Bytes bmp_rle8() {
  Bytes data;
  for (uint32_t r = 0; r < kHeight; ++r) {
    // Each pair is a count and a palette index, so a row is 3840 / 16 = 240 runs of 16 pixels. The
    // pair 0, 0 then ends the row, and 0, 1 ends the bitmap.
    for (uint32_t x = 0; x < kWidth; x += 16) data.insert(data.end(), {16, static_cast<uint8_t>((x / 16 + r) % 256)});
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  Bytes b = {'B', 'M'};
  // The file size depends on the coded length, which is why the runs are built before the header.
  // 1024 is the palette, 256 entries of 4 bytes, and it also moves the pixel offset.
  append_le(b, 54 + 1024 + data.size(), 4);
  append_le(b, 0, 4);
  append_le(b, 54 + 1024, 4);
  append_le(b, 40, 4);
  append_le(b, kWidth, 4);
  append_le(b, kHeight, 4);
  append_le(b, 1, 2);
  append_le(b, 8, 2);
  append_le(b, 1, 4);
  append_le(b, 0, 20);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes ppm(int maxval) {
  const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n" +
                             std::to_string(maxval) + "\n";
  Bytes b(header.begin(), header.end());
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        // PNM stores a sample in two bytes, high byte first, once the maximum exceeds 255.
        // Multiplying by 257 stretches 8 bits to the full 16: 255 becomes 65,535 and 40 becomes
        // 10,280, or 0x2828.
        if (maxval > 255)
          append_be(b, sample(x, y, c) * 257u, 2);
        else
          b.push_back(sample(x, y, c));
      }
  return b;
}

Bytes farbfeld() {
  Bytes b = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  append_be(b, kWidth, 4);
  append_be(b, kHeight, 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c) append_be(b, (c == 3 ? 255 : sample(x, y, c)) * 257u, 2);
  return b;
}

Bytes qoi() {
  Bytes px;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) px.insert(px.end(), {sample(x, y, 0), sample(x, y, 1), sample(x, y, 2), 255});
  const qoi_desc desc{kWidth, kHeight, 4, QOI_SRGB};
  int len = 0;
  void* data = qoi_encode(px.data(), &desc, &len);
  // qoi_encode returns memory from malloc, so the bytes are copied out before it is freed.
  Bytes b(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  std::free(data);
  return b;
}

Bytes dds_dxt1() {
  Bytes b = {'D', 'D', 'S', ' '};
  append_le(b, 124, 4);
  append_le(b, 0x81007, 4);
  append_le(b, kHeight, 4);
  append_le(b, kWidth, 4);
  append_le(b, 0, 56);
  append_le(b, 32, 4);
  append_le(b, 4, 4);
  b.insert(b.end(), {'D', 'X', 'T', '1'});
  append_le(b, 0, 40);
  // Each 4 x 4 block takes 8 bytes: two RGB565 colours and sixteen 2-bit indices. The image has
  // 960 * 540 = 518,400 blocks.
  for (uint32_t i = 0; i < (kWidth / 4) * (kHeight / 4); ++i) {
    // The first colour is at least 0xf800 and so larger than the second, 0x001f, which selects
    // DXT1's mode of four opaque colours.
    append_le(b, 0xf800 | (i & 0x7ff), 2);
    append_le(b, 0x001f, 2);
    append_le(b, 0x1b1b1b1bu ^ i, 4);
  }
  return b;
}

Bytes hdr_rle() {
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(kHeight) + " +X " +
                             std::to_string(kWidth) + "\n";
  Bytes b(header.begin(), header.end());
  for (uint32_t y = 0; y < kHeight; ++y) {
    // The scanline marker 2, 2 and the width, 15 and 0 for 3840, announce run-length coding with
    // the four components stored one after another.
    b.insert(b.end(), {2, 2, static_cast<uint8_t>(kWidth >> 8), static_cast<uint8_t>(kWidth & 0xff)});
    // A count above 128 repeats the next byte count - 128 times. 128 + 120 therefore covers 120
    // pixels, and 32 such runs fill one component of a row.
    for (int c = 0; c < 4; ++c)
      for (uint32_t x = 0; x < kWidth; x += 120) b.insert(b.end(), {128 + 120, static_cast<uint8_t>(c == 3 ? 128 : (x + y) / 16)});
  }
  return b;
}

void decode(benchmark::State& state, Bytes (*make)(), DecoderOpener open) {
  const Bytes file = make();
  for (auto _ : state) {
    // The decoder is opened inside the loop, so header parsing is timed too and every iteration
    // starts with a fresh decoder.
    Result<std::unique_ptr<Decoder>> decoder = open(file);
    if (!decoder) {
      state.SkipWithError(render_one_line(decoder.error()).c_str());
      return;
    }
    const uint64_t size = (*decoder)->info().byte_size();
    // The decoder gets what is left of the allowance after the size that its own info reports.
    Result<NativeImage> native = (*decoder)->decode(kMemoryAllowance - size);
    if (!native) {
      state.SkipWithError(render_one_line(native.error()).c_str());
      return;
    }
    RgbaImage image = to_rgba(std::move(*native));
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // The rate counts RGBA output, 33,177,600 bytes an iteration whatever the file's size, so the
  // formats can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

BENCHMARK_CAPTURE(decode, tga_rgba8, tga32, open_tga)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, bmp_rgb8, bmp24, open_bmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, bmp_rle8, bmp_rle8, open_bmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, hdr_rle, hdr_rle, open_hdr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dds_dxt1, dds_dxt1, open_dds)->Unit(benchmark::kMillisecond);
// A lambda without captures converts to the plain function pointer that decode takes, which is how
// the maximum value gets fixed.
BENCHMARK_CAPTURE(decode, ppm_8bit, [] { return ppm(255); }, open_pnm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, ppm_16bit, [] { return ppm(65535); }, open_pnm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, farbfeld, farbfeld, open_farbfeld)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, qoi, qoi, open_qoi)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
