// PNG encoding of a 4K screenshot: ours, and libspng's encoder at its fastest
// compression level for comparison; and the encoding side's stages one by
// one: filter, deflate (ours, and libdeflate at level 1 as the floor has it)
// and write (the PNG into a stand-in editor's pipe).
#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "effects/rgba_image.h"
#include "effects/pixel_buffer.h"
#include "handoff/editor.h"
#include "handoff/encode_png.h"
#include "handoff/png_filter.h"
#include "handoff/zlib_deflate.h"
#include "screenshot_art.h"
#include "support/cli.h"

namespace shotglaze {
namespace {

// Measures how long a 4K RGBA image takes to become a PNG and to reach an editor, as a whole and
// stage by stage. The source image and its filtered rows are function-local statics, made on first
// use; the benchmarks fetch them before their timed loops, so drawing and filtering do not count
// towards later stages. The deflate benchmarks share the same filtered bytes, which makes their
// times and their zlib_bytes counters comparable. The two whole-image encoders likewise share one
// picture and report png_bytes. A failing step ends its benchmark with an error instead of a time.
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
  // The rate counts raw pixels, 3840 * 2160 * 4 = 33,177,600 bytes an iteration, and not the PNG's
  // size, so a better compression ratio does not change it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.pixels.size()));
  state.counters["png_bytes"] = static_cast<double>(png_size);
}
BENCHMARK(BM_EncodePng4k)->Unit(benchmark::kMillisecond);

// The adaptive filter alone, into a buffer made once.
void BM_FilterRows4k(benchmark::State& state) {
  const RgbaImage& image = screenshot_4k();
  // Each filtered row is one filter-type byte and four bytes a pixel: 3840 * 4 + 1 = 15,361 bytes,
  // times 2160 rows is 33,179,760. The size_t makes the product wider than 32 bits where size_t
  // is.
  PixelBuffer filtered((size_t{image.width} * 4 + 1) * image.height);
  for (auto _ : state) {
    filter_rgba_rows(image.pixels.data(), image.width, image.height, filtered.data());
    benchmark::DoNotOptimize(filtered.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.pixels.size()));
}
BENCHMARK(BM_FilterRows4k)->Unit(benchmark::kMillisecond);

const PixelBuffer& filtered_4k() {
  static const PixelBuffer filtered = [] {
    const RgbaImage& image = screenshot_4k();
    PixelBuffer out((size_t{image.width} * 4 + 1) * image.height);
    filter_rgba_rows(image.pixels.data(), image.width, image.height, out.data());
    return out;
  }();
  return filtered;
}

// Stage "deflate": the filtered image through ZlibDeflate in 256 KiB pieces,
// as encode_png feeds it, into room made once.
void BM_Deflate4k(benchmark::State& state) {
  const PixelBuffer& in = filtered_4k();
  // Room for the input, an eighth more and 64 KiB: 33,179,760 + 4,147,470 + 65,536 = 37,392,766
  // bytes. It is made before the loop, so its allocation is not timed.
  PixelBuffer out(in.size() + in.size() / 8 + (1 << 16));
  constexpr size_t kPiece = size_t{256} << 10;
  size_t produced = 0;
  for (auto _ : state) {
    ZlibDeflate deflate;
    produced = 0;
    // Using up the input does not end the stream. The loop goes on with empty pieces until the
    // compressor reports that it has finished, so output still held back is written too.
    for (size_t at = 0; at < in.size() || !deflate.finished();) {
      const size_t len = std::min(kPiece, in.size() - at);
      // The last argument is true once the piece reaches the end of the input. If every piece is
      // taken whole, that is the 127th, of 149,616 bytes; a piece taken in part is offered again
      // from its first unconsumed byte.
      Result<ZlibDeflate::Progress> step = deflate.compress(
          {in.data() + at, len}, {out.data() + produced, out.size() - produced}, at + len == in.size());
      // A step that neither reads nor writes would repeat forever, so it counts as a failure.
      if (!step || (step->consumed == 0 && step->produced == 0)) {
        state.SkipWithError("deflate failed");
        return;
      }
      at += step->consumed;
      produced += step->produced;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["zlib_bytes"] = static_cast<double>(produced);
}
BENCHMARK(BM_Deflate4k)->Unit(benchmark::kMillisecond);

// The floor's deflate: libdeflate at level 1, whole.
void BM_LibdeflateLevel1_4k(benchmark::State& state) {
  const PixelBuffer& in = filtered_4k();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  // The bound is libdeflate's worst case for this input length, so the output cannot run out of
  // room.
  const size_t bound = libdeflate_zlib_compress_bound(compressor, in.size());
  PixelBuffer out(bound);
  size_t produced = 0;
  for (auto _ : state) {
    produced = libdeflate_zlib_compress(compressor, in.data(), in.size(), out.data(), bound);
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(compressor);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["zlib_bytes"] = static_cast<double>(produced);
}
BENCHMARK(BM_LibdeflateLevel1_4k)->Unit(benchmark::kMillisecond);

// Stage "write": the finished PNG into the pipe of a stand-in editor that
// reads it and exits, start and wait included.
void BM_WriteToEditor4k(benchmark::State& state) {
  Result<std::vector<uint8_t>> png = encode_png(screenshot_4k());
  if (!png) {
    state.SkipWithError("encode_png failed");
    return;
  }
  testing::ScopedTempDir dir;
  testing::write_fake_swappy(dir.path(), "cat > /dev/null\n");
  const char* old_path = std::getenv("PATH");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old_path ? old_path : "/usr/bin:/bin";
  setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  for (auto _ : state) {
    if (!open_in_editor(*png, "shot.png")) {
      state.SkipWithError("open_in_editor failed");
      break;
    }
  }
  // The break on failure also lands here, so benchmarks that run later in this process do not
  // inherit the changed PATH.
  setenv("PATH", saved.c_str(), 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * png->size()));
}
BENCHMARK(BM_WriteToEditor4k)->Unit(benchmark::kMillisecond);

void BM_SpngEncodeFastest4k(benchmark::State& state) {
  const RgbaImage& image = screenshot_4k();
  size_t png_size = 0;
  for (auto _ : state) {
    // A libspng context encodes one image, so each iteration pays for making and freeing its own.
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
    // The caller owns the returned buffer. It therefore outlives the context freed on the next
    // line and has to be released with free.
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
