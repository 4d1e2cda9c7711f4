// Decoding a 4K screenshot through the whole loader (read, PNG decode, RGBA),
// and the fast PNG road's stages one by one: the chunk walk with its CRCs,
// the inflate, and the unfilter with the conversion to RGBA fused into it;
// the libspng road on the same file for comparison. RGBA as the project's
// encoder writes it, and RGB (the same picture without alpha), whose rows are
// spread to four lanes on the way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

#include "driver/formats/png_chunks.h"
#include "driver/formats/png_fast.h"
#include "driver/formats/png_inflate.h"
#include "driver/load_image.h"
#include "handoff/encode_png.h"
#include "screenshot_art.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

constexpr uint32_t kWidth = 3840, kHeight = 2160;

// On a shared machine the fastest repetition says most about the code.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The test PNG, written once per colour type (6 RGBA, 2 RGB) by libspng, or
// (1) RGBA by the project's own encoder, as the editor receives it.
const std::vector<uint8_t>& screenshot_png(uint8_t color_type) {
  static std::optional<std::vector<uint8_t>> files[7];
  if (!files[color_type]) {
    const RgbaImage art = made_up_screenshot(kWidth, kHeight);
    if (color_type == 1) {
      files[1] = *encode_png(art);
    } else if (color_type == 6) {
      files[6] = testing::make_rgba_png(art);
    } else {
      std::vector<uint8_t> rgb;
      rgb.reserve(size_t{kWidth} * kHeight * 3);
      for (size_t i = 0; i < art.pixels.size(); i += 4) rgb.insert(rgb.end(), art.pixels.begin() + i, art.pixels.begin() + i + 3);
      files[2] = testing::make_png({kWidth, kHeight, 2, 8, rgb, {}, {}});
    }
  }
  return *files[color_type];
}

void BM_LoadImage4kPng(benchmark::State& state) {
  testing::ScopedTempDir dir;
  const auto path = dir.path() / "shot.png";
  testing::write_file(path, screenshot_png(static_cast<uint8_t>(state.range(0))));
  for (auto _ : state) {
    Result<RgbaImage> image = load_image(path.string());
    if (!image) state.SkipWithError(render_one_line(image.error()).c_str());
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_LoadImage4kPng)->ComputeStatistics("min", fastest)->ArgName("color_type")->Arg(6)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PngLibspngRoad(benchmark::State& state) {
  const std::vector<uint8_t>& file = screenshot_png(static_cast<uint8_t>(state.range(0)));
  for (auto _ : state) {
    Result<std::unique_ptr<Decoder>> decoder = open_png_with_libspng(file);
    Result<NativeImage> image = (*decoder)->decode(kMemoryAllowance);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_PngLibspngRoad)->ComputeStatistics("min", fastest)->ArgName("color_type")->Arg(6)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PngFastRoad(benchmark::State& state) {
  const std::vector<uint8_t>& file = screenshot_png(static_cast<uint8_t>(state.range(0)));
  for (auto _ : state) {
    std::optional<NativeImage> image = decode_fast_png(file, *plan_fast_png(file));
    if (!image) state.SkipWithError("declined");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_PngFastRoad)->ComputeStatistics("min", fastest)->ArgName("color_type")->Arg(6)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngFastChunkWalk(benchmark::State& state) {
  const std::vector<uint8_t>& file = screenshot_png(6);
  for (auto _ : state) benchmark::DoNotOptimize(plan_fast_png(file));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_PngFastChunkWalk)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

// The filtered rows of the file, inflated.
std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& file, const FastPngPlan& plan) {
  const size_t row = 1 + size_t{kWidth} * plan.info.layout.channels;
  std::vector<uint8_t> out(row * kHeight);
  ZlibInflater inflater;
  inflater.set_output(out);
  size_t at = plan.first_idat;
  for (size_t i = 0; i < plan.idat_chunks; ++i) {
    const std::optional<PngChunk> chunk = read_png_chunk(file, at);
    at += chunk->size;
    inflater.set_input(chunk->body);
    while (inflater.inflate() == ZlibInflater::Step::kOutputFull) {
    }
  }
  return out;
}

void BM_PngFastInflate(benchmark::State& state) {
  const std::vector<uint8_t>& file = screenshot_png(6);
  const FastPngPlan plan = *plan_fast_png(file);
  for (auto _ : state) benchmark::DoNotOptimize(inflate_all(file, plan));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHeight) * (1 + 4 * kWidth));
}
BENCHMARK(BM_PngFastInflate)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

// Unfilter and conversion, from the inflated rows into a separate image
// (the road itself works in one buffer). Counts the rows of each filter type.
void BM_PngFastUnfilter(benchmark::State& state) {
  const uint8_t color_type = static_cast<uint8_t>(state.range(0));
  const std::vector<uint8_t>& file = screenshot_png(color_type);
  const FastPngPlan plan = *plan_fast_png(file);
  const std::vector<uint8_t> filtered = inflate_all(file, plan);
  const size_t channels = plan.info.layout.channels, row = 1 + kWidth * channels;
  int64_t types[5] = {0, 0, 0, 0, 0};
  for (size_t y = 0; y < kHeight; ++y) ++types[filtered[y * row] % 5];
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4), lanes(4 * kWidth), zeros(4 * kWidth);
  for (auto _ : state) {
    for (size_t y = 0; y < kHeight; ++y) {
      uint8_t* dst = &out[y * 4 * kWidth];
      unfilter_row_to_rgba(filtered[y * row], &filtered[y * row + 1], static_cast<uint8_t>(channels), lanes.data(),
                           y == 0 ? zeros.data() : dst - 4 * kWidth, dst, kWidth);
    }
    benchmark::DoNotOptimize(out.data());
  }
  const char* names[] = {"rows_none", "rows_sub", "rows_up", "rows_average", "rows_paeth"};
  for (int i = 0; i < 5; ++i) state.counters[names[i]] = double(types[i]);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PngFastUnfilter)->ComputeStatistics("min", fastest)->ArgName("color_type")->Arg(6)->Arg(2)->Unit(benchmark::kMillisecond);

// The unfilter alone for the RGB file: its rows spread to four lanes
// beforehand, so that the difference to BM_PngFastUnfilter/2 is the spread
// (the conversion to RGBA).
void BM_PngFastUnfilterPrespreadRgb(benchmark::State& state) {
  const std::vector<uint8_t>& file = screenshot_png(2);
  const FastPngPlan plan = *plan_fast_png(file);
  const std::vector<uint8_t> filtered = inflate_all(file, plan);
  const size_t row = 1 + kWidth * 3;
  std::vector<uint8_t> spread(size_t{kWidth} * kHeight * 4), scratch(4 * kWidth), zeros(4 * kWidth);
  for (size_t y = 0; y < kHeight; ++y)
    unfilter_row_to_rgba(0, &filtered[y * row + 1], 3, scratch.data(), zeros.data(), &spread[y * 4 * kWidth], kWidth);
  std::vector<uint8_t> out(spread.size());
  for (auto _ : state) {
    for (size_t y = 0; y < kHeight; ++y) {
      uint8_t* dst = &out[y * 4 * kWidth];
      unfilter_row(filtered[y * row], &spread[y * 4 * kWidth], y == 0 ? zeros.data() : dst - 4 * kWidth, dst,
                   kWidth, 255);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PngFastUnfilterPrespreadRgb)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
