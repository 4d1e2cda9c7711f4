// The frame's steps on a 3840 x 2160 screenshot, as the driver runs them:
// the border after the corners, the padding before the shadow (with the
// shadow on, only its canvas, which the shadow is laid onto), and the
// background's layers (gradient, wallpaper) under the padded, shadowed result.
#include <benchmark/benchmark.h>

#include <optional>

#include "effects/background.h"
#include "effects/border.h"
#include "effects/drop_shadow.h"
#include "effects/padding.h"
#include "effects/raster.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"
#include "screenshot_art.h"

namespace shotglaze {
namespace {

constexpr float kRadius = 12.0f;

EffectsConfig shadow_settings() {
  EffectsConfig s;
  s.rounded_corners = true;
  s.corner_radius = kRadius;
  s.drop_shadow = true;
  s.shadow_blur_radius = 20.0f;
  s.shadow_offset_y = 10.0f;
  s.shadow_color = {0, 0, 0, 255};
  return s;
}

const RgbaImage& rounded_shot() {
  static const RgbaImage image = *apply_rounded_corners(made_up_desktop(3840, 2160), kRadius);
  return image;
}

Margins shadow_margins(uint32_t w, uint32_t h) {
  const ShadowLayout at = *shadow_layout(w, h, shadow_settings());
  return {at.image_x, at.image_y, at.canvas_width - w - at.image_x, at.canvas_height - h - at.image_y};
}

// Rounded, padded by 64 and shadowed: what the background step receives.
const RgbaImage& padded_shot() {
  static const RgbaImage image =
      *apply_drop_shadow(*apply_padding(rounded_shot(), shadow_margins(3840, 2160), 64.0f), shadow_settings());
  return image;
}

const Pixmap& wallpaper() {
  static const Pixmap p = *image_to_pixmap(made_up_desktop(3840, 2160));
  return p;
}

void BM_Border(benchmark::State& state) {
  const Border border{4.0f, {255, 255, 255, 255}};
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = rounded_shot();
    state.ResumeTiming();
    benchmark::DoNotOptimize(apply_border(std::move(copy), border, true, kRadius));
  }
}
BENCHMARK(BM_Border)->Unit(benchmark::kMillisecond);

void BM_Padding(benchmark::State& state) {
  const Margins later = shadow_margins(3840, 2160);
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = rounded_shot();
    state.ResumeTiming();
    benchmark::DoNotOptimize(apply_padding(std::move(copy), later, 64.0f));
  }
}
BENCHMARK(BM_Padding)->Unit(benchmark::kMillisecond);

// The shadow alone (padded:0); on the image padded first, whose canvas is
// the padded canvas (padded:1); and as the driver runs it with padding, the
// padded canvas made and the image and its shadow laid straight onto it
// (padded:2, which leaves out padded:1's copy of the image).
void BM_ShadowPadded(benchmark::State& state) {
  const Margins later = shadow_margins(3840, 2160);
  const RgbaImage padded = *apply_padding(rounded_shot(), later, 64.0f);
  for (auto _ : state) {
    if (state.range(0) == 2) {
      state.PauseTiming();
      RgbaImage copy = rounded_shot();
      state.ResumeTiming();
      std::optional<PaddedCanvas> room = **padded_canvas(copy.width, copy.height, later, 64.0f);
      benchmark::DoNotOptimize(apply_drop_shadow(std::move(copy), shadow_settings(), std::move(*room)));
    } else {
      benchmark::DoNotOptimize(apply_drop_shadow(state.range(0) != 0 ? padded : rounded_shot(), shadow_settings()));
    }
  }
}
BENCHMARK(BM_ShadowPadded)->ArgName("padded")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// layers:0 a gradient, 1 a 4K wallpaper, 2 both, 3 a white colour alone.
void BM_BackgroundLayers(benchmark::State& state) {
  const Gradient gradient{{255, 120, 80, 255}, {90, 60, 200, 120}, 135.0f};
  BackgroundLayers layers;
  const int64_t which = state.range(0);
  if (which == 0 || which == 2) layers.gradient = gradient;
  if (which == 1 || which == 2) {
    layers.wallpaper = &wallpaper();
    layers.wallpaper_opaque = true;
  }
  if (which == 3) layers.color = std::array<uint8_t, 4>{255, 255, 255, 255};
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = padded_shot();
    state.ResumeTiming();
    benchmark::DoNotOptimize(apply_background(std::move(copy), layers));
  }
}
BENCHMARK(BM_BackgroundLayers)->ArgName("layers")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The PNG of what the editor receives: frame:0 both effects alone, frame:1
// the padded image on the gradient (its dithered margin compresses less
// well than the shadow's smooth one).
void BM_EncodeFramed(benchmark::State& state) {
  static const RgbaImage plain = *apply_drop_shadow(rounded_shot(), shadow_settings());
  static const RgbaImage framed = *apply_background(
      RgbaImage(padded_shot()), {std::nullopt, nullptr, Gradient{{255, 120, 80, 255}, {90, 60, 200, 255}, 135.0f}});
  const RgbaImage& image = state.range(0) != 0 ? framed : plain;
  for (auto _ : state) benchmark::DoNotOptimize(encode_png(image));
}
BENCHMARK(BM_EncodeFramed)->ArgName("frame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 4K wallpaper scaled to cover a whole canvas in one pass: shrink:1
// onto the padded 1920 x 1080 shot's canvas (2048 x 1208, a shrink by
// 1.875), shrink:0 onto the padded 3840 x 2160 one (3968 x 2288, enlarged).
void BM_ScaleWallpaper(benchmark::State& state) {
  const uint32_t w = state.range(0) != 0 ? 2048 : 3968, h = state.range(0) != 0 ? 1208 : 2288;
  Pixmap canvas = *Pixmap::create(w, h);
  const CoverPlacement at = cover_placement(wallpaper().width(), wallpaper().height(), w, h);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        draw_scaled(wallpaper(), view_of(canvas), at.scale, at.offset_x, at.offset_y, DrawOp::Source));
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ScaleWallpaper)->ArgName("shrink")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One row of gradient as wide as the padded canvas, every pixel computed.
void BM_GradientRow(benchmark::State& state) {
  const Gradient gradient{{255, 120, 80, 255}, {90, 60, 200, 120}, 135.0f};
  const uint32_t w = 3968, h = 2288;
  const GradientLine line = gradient_line(w, h, gradient.angle);
  std::vector<uint8_t> row(size_t{w} * 4);
  uint32_t y = 0;
  for (auto _ : state) {
    gradient_row(gradient, line, y++ % h, 0, w, row.data());
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * w);
}
BENCHMARK(BM_GradientRow);

}  // namespace
}  // namespace shotglaze
