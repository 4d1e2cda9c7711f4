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
#include "screenshot_art.h"

namespace shotglaze {
namespace {

const RgbaImage& screenshot_4k() {
  static const RgbaImage image = made_up_desktop(3840, 2160);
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
