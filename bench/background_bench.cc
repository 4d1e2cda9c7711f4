// The background step on a 3840 x 2160 screenshot, as the driver runs it:
// last, on the image the other effects made (here rounded and shadowed, so
// with a translucent margin), and on a bare opaque screenshot.
#include <benchmark/benchmark.h>

#include "effects/background.h"
#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "screenshot_art.h"

namespace shotglaze {
namespace {

const RgbaImage& opaque_shot() {
  static const RgbaImage image = made_up_screenshot(3840, 2160);
  return image;
}

const RgbaImage& glazed_shot() {
  static const RgbaImage image = [] {
    EffectsConfig s;
    s.drop_shadow = true;
    s.shadow_blur_radius = 20.0f;
    s.shadow_offset_y = 8.0f;
    s.shadow_color = {0, 0, 0, 160};
    return *apply_drop_shadow(*apply_rounded_corners(opaque_shot(), 12.0f), s);
  }();
  return image;
}

void BM_Background(benchmark::State& state) {
  const RgbaImage& source = state.range(0) != 0 ? glazed_shot() : opaque_shot();
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(apply_background(std::move(copy), {255, 255, 255, 255}));
  }
}
BENCHMARK(BM_Background)->ArgName("glazed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
