// PNG encoding of a 4K screenshot: ours, and libspng's encoder at its fastest
// compression level for comparison.
#include <spng.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "effects/rgba_image.h"
#include "effects/pixel_buffer.h"
#include "handoff/encode_png.h"
#include "handoff/png_filter.h"

namespace shotglaze {
namespace {

// A deterministic stand-in for a desktop screenshot: a gradient wallpaper,
// flat window panels with title bars, and lines of small glyph-like strokes.
RgbaImage screenshot(uint32_t width, uint32_t height) {
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(40 + x * 80 / width);
      p[1] = static_cast<uint8_t>(60 + y * 100 / height);
      p[2] = static_cast<uint8_t>(140 + (x + y) * 60 / (width + height));
      p[3] = 255;
    }
  uint32_t state = 2024;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  struct Window {
    uint32_t x0, y0, x1, y1;
    uint8_t shade;
  };
  const Window windows[] = {
      {100, 80, 2000, 1400, 250}, {1700, 300, 3700, 2050, 236}, {300, 1500, 1500, 2100, 40}};
  for (const Window& w : windows) {
    for (uint32_t y = w.y0; y < w.y1; ++y)
      for (uint32_t x = w.x0; x < w.x1; ++x) {
        uint8_t* p = image.at(x, y);
        const bool title = y < w.y0 + 36;
        p[0] = p[1] = p[2] = title ? 200 : w.shade;
      }
    // Text: 14-pixel lines of glyph cells, each a few random strokes.
    const uint8_t ink = w.shade > 128 ? 30 : 220;
    for (uint32_t line = w.y0 + 50; line + 14 < w.y1; line += 20) {
      uint32_t x = w.x0 + 12;
      const uint32_t line_end = w.x0 + 12 + next() % (w.x1 - w.x0 - 24);
      for (; x + 8 < line_end; x += 9) {
        if (next() % 7 == 0) continue;  // a space
        const uint32_t glyph = next();
        for (uint32_t gy = 0; gy < 14; ++gy)
          for (uint32_t gx = 0; gx < 8; ++gx) {
            if (!((glyph >> ((gy * 3 + gx) % 24)) & 1) || (gx + gy) % 3 == 0) continue;
            uint8_t* p = image.at(x + gx, line + gy);
            p[0] = p[1] = p[2] =
                static_cast<uint8_t>(ink + (gx == 0 ? 40 : 0));  // an anti-aliased edge
          }
      }
    }
  }
  return image;
}

const RgbaImage& screenshot_4k() {
  static const RgbaImage image = screenshot(3840, 2160);
  return image;
}

void BM_EncodePng4k(benchmark::State& state) {
  const RgbaImage& image = screenshot_4k();
  size_t png_size = 0;
  for (auto _ : state) {
    Result<std::vector<uint8_t>> png = encode_png(image);
    if (!png) {
      state.SkipWithError("encode_png failed");
      break;
    }
    png_size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.pixels.size()));
  state.counters["png_bytes"] = static_cast<double>(png_size);
}
BENCHMARK(BM_EncodePng4k)->Unit(benchmark::kMillisecond);

// The adaptive filter alone, into a buffer made once.
void BM_FilterRows4k(benchmark::State& state) {
  const RgbaImage& image = screenshot_4k();
  PixelBuffer filtered((size_t{image.width} * 4 + 1) * image.height);
  for (auto _ : state) {
    filter_rgba_rows(image.pixels.data(), image.width, image.height, filtered.data());
    benchmark::DoNotOptimize(filtered.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.pixels.size()));
}
BENCHMARK(BM_FilterRows4k)->Unit(benchmark::kMillisecond);

void BM_SpngEncodeFastest4k(benchmark::State& state) {
  const RgbaImage& image = screenshot_4k();
  size_t png_size = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    const int rc = spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                     SPNG_ENCODE_FINALIZE);
    int err = 0;
    void* buf = rc == 0 ? spng_get_png_buffer(ctx, &png_size, &err) : nullptr;
    spng_ctx_free(ctx);
    if (buf == nullptr) {
      state.SkipWithError("libspng failed");
      break;
    }
    benchmark::DoNotOptimize(buf);
    std::free(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.pixels.size()));
  state.counters["png_bytes"] = static_cast<double>(png_size);
}
BENCHMARK(BM_SpngEncodeFastest4k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
