// Decoding a 4K screenshot through the whole loader (read, PNG decode, RGBA).
#include <benchmark/benchmark.h>

#include "driver/load_image.h"
#include "screenshot_art.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

void BM_LoadImage4kPng(benchmark::State& state) {
  testing::ScopedTempDir dir;
  const auto path = dir.path() / "shot.png";
  const RgbaImage art = made_up_screenshot(3840, 2160);
  testing::write_file(path, testing::make_rgba_png(art));
  for (auto _ : state) {
    Result<RgbaImage> image = load_image(path.string());
    if (!image) state.SkipWithError(render_one_line(image.error()).c_str());
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(art.pixels.size()));
}
BENCHMARK(BM_LoadImage4kPng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
