// The effects on a 3840 x 2160 screenshot-sized image.
#include <benchmark/benchmark.h>
#include <hwy/highway.h>

#include <cstdint>
#include <string>

#include "effects/box_blur.h"
#include "effects/drop_shadow.h"
#include "effects/pixmap.h"
#include "effects/rounded_corners.h"
#include "screenshot_art.h"

namespace shotglaze {
namespace {

// Times each effect on one shared source image, which is drawn on first use and never changed
// afterwards, so the results can be set side by side. Effects that are handed an rvalue get a
// fresh copy per iteration; the others read the shared image directly. Each result goes to
// DoNotOptimize, so that the compiler cannot drop the work.
constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;

const RgbaImage& screenshot() {
  static const RgbaImage image = made_up_screenshot(kWidth, kHeight);
  return image;
}

void BM_RoundedCorners(benchmark::State& state) {
  for (auto _ : state) {
    RgbaImage copy = screenshot();
    Result<RgbaImage> out = apply_rounded_corners(std::move(copy), 12.0f);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RoundedCorners)->Unit(benchmark::kMillisecond);

// The same without the copy of the input, which the driver does not make.
void BM_RoundedCornersInPlace(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = screenshot();
    state.ResumeTiming();
    Result<RgbaImage> out = apply_rounded_corners(std::move(copy), 12.0f);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    // Overwriting the result here drops its pixels while the clock is stopped. Left to the end of
    // the loop body, that release would fall into the timed part.
    out = RgbaImage();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RoundedCornersInPlace)->Unit(benchmark::kMillisecond);

void BM_BoxBlur(benchmark::State& state) {
  const auto radius = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(box_blur(screenshot(), radius));
}
BENCHMARK(BM_BoxBlur)->Arg(2)->Arg(20)->Arg(100)->Arg(101)->Arg(128)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The same under each target the program's vector loops are built for that
// this processor has, Highway's dispatch held to it (BM_BoxBlur runs the
// best), to see what each is worth.
void BM_BoxBlurLoops(benchmark::State& state, int64_t target) {
  const auto radius = static_cast<uint32_t>(state.range(0));
  hwy::SetSupportedTargetsForTest(target);
  for (auto _ : state) benchmark::DoNotOptimize(box_blur(screenshot(), radius));
  hwy::SetSupportedTargetsForTest(0);
}
[[maybe_unused]] const bool kLoopsRegistered = [] {
  for (const int64_t target : hwy::SupportedAndGeneratedTargets())
    benchmark::RegisterBenchmark((std::string("BM_BoxBlurLoops/") + hwy::TargetName(target)).c_str(),
                                 BM_BoxBlurLoops, target)
        ->Arg(2)
        ->Arg(20)
        ->Arg(200)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

void BM_BlurPass(benchmark::State& state) {
  // Argument 1 times the horizontal pass and 0 the vertical one, both at radius 20, so the gap
  // between them comes from the direction alone.
  const bool horizontal = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(horizontal ? blur_horizontal(screenshot(), 20) : blur_vertical(screenshot(), 20));
}
BENCHMARK(BM_BlurPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// coloured:0 is a black shadow, whose alpha alone is blurred; coloured:1 a
// blue one, blurred in all four channels.
void BM_DropShadow(benchmark::State& state) {
  EffectsConfig settings;
  settings.drop_shadow = true;
  settings.shadow_blur_radius = 20.0f;
  settings.shadow_offset_x = 8.0f;
  settings.shadow_offset_y = 12.0f;
  // Both colours have alpha 160, so the two runs differ only in the red, green and blue values.
  settings.shadow_color = state.range(0) != 0 ? std::array<uint8_t, 4>{40, 60, 200, 160} : std::array<uint8_t, 4>{0, 0, 0, 160};
  for (auto _ : state) benchmark::DoNotOptimize(apply_drop_shadow(screenshot(), settings));
}
BENCHMARK(BM_DropShadow)->ArgName("coloured")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Conversions(benchmark::State& state) {
  for (auto _ : state) {
    // One iteration is a round trip: the pixmap made from the image is moved into the conversion
    // back, and the time covers both directions.
    Result<Pixmap> pm = image_to_pixmap(screenshot());
    benchmark::DoNotOptimize(pixmap_to_image(std::move(*pm)));
  }
}
BENCHMARK(BM_Conversions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shotglaze
