// The background's layers (colour, wallpaper, gradient) and their geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/background.h"
#include "support/simd_targets.h"

namespace shotglaze {
namespace {

using Colour = std::array<uint8_t, 4>;

Pixmap solid_pixmap(uint32_t w, uint32_t h, Colour premultiplied) {
  Pixmap p = *Pixmap::create(w, h);
  for (size_t i = 0; i < size_t{w} * h; ++i) std::memcpy(p.data() + i * 4, premultiplied.data(), 4);
  return p;
}

Colour pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

Gradient flat(Colour c) { return {c, c, 0.0f}; }

// Bottom up: colour, wallpaper, gradient, then the image. With opaque
// layers each hides what lies beneath it; a transparent layer hides nothing.
TEST(BackgroundLayersTest, TheLayersStackBottomUp) {
  const Pixmap green = solid_pixmap(3, 2, {0, 200, 0, 255});
  const Colour red = {200, 0, 0, 255}, blue = {0, 0, 255, 255};
  RgbaImage image(6, 5);  // transparent, with one opaque pixel on top
  std::memcpy(image.at(2, 2), Colour{1, 2, 3, 255}.data(), 4);
  const struct {
    BackgroundLayers layers;
    Colour want;
  } cases[] = {
      {{red, nullptr, std::nullopt}, red},
      {{red, &green, std::nullopt}, {0, 200, 0, 255}},
      {{red, &green, flat(blue)}, blue},
      {{std::nullopt, &green, flat({0, 0, 255, 0})}, {0, 200, 0, 255}},
      {{red, nullptr, flat({0, 0, 0, 0})}, red},
      {{std::nullopt, nullptr, flat(blue)}, blue},
      {{Colour{0, 0, 0, 0}, &green, std::nullopt}, {0, 200, 0, 255}},
  };
  for (const auto& c : cases) {
    Result<RgbaImage> out = apply_background(image, c.layers);
    ASSERT_TRUE(out);
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 6; ++x)
        ASSERT_EQ(pixel(*out, x, y), (x == 2 && y == 2 ? Colour{1, 2, 3, 255} : c.want)) << x << "," << y;
  }
}

// The effect makes the layers only under the image's pixels that are not
// opaque, run by run; the bytes are those of whole-canvas layers with the
// image drawn over them.
TEST(BackgroundLayersTest, MatchesTheWholeCanvasStepsByteForByte) {
  // Every alpha, opaque runs of several lengths between, and more rows than
  // the effect scales the wallpaper at once.
  RgbaImage image(61, 150);
  for (size_t i = 0; i < size_t{61} * 150; ++i) {
    uint8_t* p = &image.pixels[i * 4];
    p[0] = static_cast<uint8_t>(i * 37 + 11), p[1] = static_cast<uint8_t>(i * 101), p[2] = static_cast<uint8_t>(i * 7);
    p[3] = (i / 23) % 3 == 0 ? 255 : static_cast<uint8_t>(i * 13);
  }
  // And transparent runs at the ends of some rows and inside others, as a
  // padded canvas has them.
  for (uint32_t y = 3; y < 150; y += 7)
    for (uint32_t x = 0; x < 61; ++x)
      if (x < 19 || x >= 50 || (y % 2 == 0 && x >= 30 && x < 37)) image.pixels[(size_t{y} * 61 + x) * 4 + 3] = 0;
  Pixmap paper = *Pixmap::create(50, 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 50; ++x) {
      const uint8_t a = static_cast<uint8_t>(128 + x);
      const Colour c = {static_cast<uint8_t>(x * 5 * a / 255), 0, static_cast<uint8_t>(y * 12 * a / 255), a};
      std::memcpy(paper.at(x, y), c.data(), 4);
    }
  Pixmap big = *Pixmap::create(300, 500);  // shrunk by the box filter
  for (uint32_t y = 0; y < 500; ++y)
    for (uint32_t x = 0; x < 300; ++x)
      std::memcpy(big.at(x, y), Colour{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90, 255}.data(), 4);
  const Gradient g{{255, 120, 80, 90}, {90, 60, 200, 200}, 135.0f};
  const struct {
    std::optional<Colour> colour;
    const Pixmap* wallpaper;
    std::optional<Gradient> gradient;
  } cases[] = {
      {std::nullopt, nullptr, g}, {Colour{30, 60, 90, 140}, nullptr, g}, {std::nullopt, &paper, g},
      {Colour{30, 60, 90, 255}, &paper, g}, {Colour{30, 60, 90, 140}, &paper, std::nullopt},
      {Colour{30, 60, 90, 140}, nullptr, std::nullopt}, {std::nullopt, &big, g},
  };
  for (const auto& c : cases) {
    Pixmap canvas = *Pixmap::create(image.width, image.height);
    if (c.colour) {
      const Colour& k = *c.colour;
      const Colour pre = {premultiply_channel(k[0], k[3]), premultiply_channel(k[1], k[3]),
                          premultiply_channel(k[2], k[3]), k[3]};
      for (size_t i = 0; i < size_t{image.width} * image.height; ++i) std::memcpy(canvas.data() + i * 4, pre.data(), 4);
    }
    if (c.wallpaper) {
      const CoverPlacement at =
          cover_placement(c.wallpaper->width(), c.wallpaper->height(), image.width, image.height);
      ASSERT_TRUE(draw_scaled(*c.wallpaper, view_of(canvas), at.scale, at.offset_x, at.offset_y, DrawOp::Over));
    }
    if (c.gradient) {
      Pixmap shade = *Pixmap::create(image.width, image.height);
      const GradientLine line = gradient_line(image.width, image.height, g.angle);
      for (uint32_t y = 0; y < image.height; ++y) gradient_row(g, line, y, 0, image.width, shade.at(0, y));
      ASSERT_TRUE(draw(shade, canvas, 0, 0, DrawOp::Over));
    }
    ASSERT_TRUE(draw(*image_to_pixmap(image), canvas, 0, 0, DrawOp::Over));
    Result<RgbaImage> out = apply_background(image, {c.colour, c.wallpaper, c.gradient, false});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, pixmap_to_image(std::move(canvas)));
  }
}

// A half-transparent gradient tints what lies beneath it.
TEST(BackgroundLayersTest, ATranslucentGradientTintsTheWallpaper) {
  const Pixmap white = solid_pixmap(4, 4, {255, 255, 255, 255});
  Result<RgbaImage> out = apply_background(RgbaImage(8, 8), {std::nullopt, &white, flat({0, 0, 0, 128})});
  ASSERT_TRUE(out);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const Colour p = pixel(*out, x, y);
      EXPECT_EQ(p[3], 255);
      EXPECT_NEAR(p[0], 127, 1) << x << "," << y;
    }
}

// CSS: the gradient line passes through the centre, and its ends fall on the
// corners (or the sides) that the angle points away from and towards.
TEST(BackgroundLayersTest, TheGradientLineEndsWhereCssPutsThem) {
  const uint32_t w = 100, h = 50;
  const struct {
    float angle;
    double x0, y0, x1, y1;  // where t is 0 and where it is 1
  } cases[] = {
      {0.0f, 30, 50, 70, 0},   {90.0f, 0, 10, 100, 40}, {180.0f, 20, 0, 80, 50},  {270.0f, 100, 25, 0, 25},
      {45.0f, 0, 50, 100, 0},  {135.0f, 0, 0, 100, 50}, {225.0f, 100, 0, 0, 50},  {-45.0f, 100, 50, 0, 0},
      {405.0f, 0, 50, 100, 0},
  };
  for (const auto& c : cases) {
    const GradientLine line = gradient_line(w, h, c.angle);
    // t at a point (px, py) of the plane; pixel centres are at + 0.5.
    const auto t = [&](double px, double py) {
      return (static_cast<double>(line.base) + (px - 0.5) * static_cast<double>(line.step_x) +
              (py - 0.5) * static_cast<double>(line.step_y)) /
             static_cast<double>(kGradientOne);
    };
    // Off by the rounding of half a pixel's step, some units of 2^-30.
    EXPECT_NEAR(t(c.x0, c.y0), 0.0, 1e-7) << c.angle;
    EXPECT_NEAR(t(c.x1, c.y1), 1.0, 1e-7) << c.angle;
    EXPECT_EQ(t(w / 2.0, h / 2.0), 0.5) << c.angle;
  }
}

// The dither keeps each sample within one step of the exact ramp and makes
// the mean of every 8 x 8 block follow it closely, where rounding alone
// would leave steps 190 pixels wide on a 4K canvas. It is the same on
// every run.
TEST(BackgroundLayersTest, TheDitherFollowsTheRampWithoutBands) {
  const uint32_t w = 3840, h = 16;
  const Gradient g{{40, 90, 200, 255}, {60, 80, 200, 255}, 90.0f};
  const GradientLine line = gradient_line(w, h, g.angle);
  std::vector<uint8_t> rows(size_t{w} * h * 4), again(rows.size());
  for (uint32_t y = 0; y < h; ++y) gradient_row(g, line, y, 0, w, &rows[size_t{y} * w * 4]);
  for (uint32_t y = 0; y < h; ++y) gradient_row(g, line, y, 0, w, &again[size_t{y} * w * 4]);
  EXPECT_EQ(rows, again);
  const auto exact = [&](uint32_t x, int c) {
    const double t = (x + 0.5) / w;
    return g.from[c] + t * (g.to[c] - g.from[c]);
  };
  double worst_block = 0;
  for (uint32_t bx = 0; bx < w; bx += 8) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0, want = 0;
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = bx; x < bx + 8; ++x) {
          const double v = rows[(size_t{y} * w + x) * 4 + c];
          ASSERT_LT(std::fabs(v - exact(x, c)), 1.0) << x << " channel " << c;
          sum += v;
          want += exact(x, c);
        }
      worst_block = std::max(worst_block, std::fabs(sum - want) / 64);
    }
  }
  EXPECT_LT(worst_block, 0.05);
}

// Premultiplied interpolation: from opaque red to transparent blue the
// colour stays red while it fades (a straight mix would pass through purple),
// and no colour byte exceeds its alpha.
TEST(BackgroundLayersTest, ColoursMixPremultiplied) {
  const uint32_t w = 256;
  const Gradient g{{255, 0, 0, 255}, {0, 0, 255, 0}, 90.0f};
  std::vector<uint8_t> row(w * 4);
  gradient_row(g, gradient_line(w, 1, g.angle), 0, 0, w, row.data());
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t* p = &row[x * 4];
    ASSERT_LE(p[0], p[3]);
    ASSERT_EQ(p[1], 0);
    ASSERT_EQ(p[2], 0) << x;
  }
  EXPECT_NEAR(row[128 * 4 + 3], 127, 1);
}

// The vectorised rows against the plain ones on every target: runs that
// start at each place of the dither and of a vector, short and long, with
// translucent and opaque colours, steep and shallow angles and clamped ends.
TEST(BackgroundLayersTest, VectorisedGradientRowsMatchThePlainOnes) {
  testing::for_each_simd_target([] {
    const Gradient gradients[] = {{{255, 120, 80, 255}, {90, 60, 200, 255}, 135.0f},
                                  {{255, 120, 80, 90}, {90, 60, 200, 200}, 30.0f},
                                  {{255, 0, 0, 255}, {0, 0, 255, 0}, 90.0f},
                                  {{3, 250, 7, 1}, {250, 2, 128, 254}, -170.0f},
                                  {{40, 90, 200, 255}, {60, 80, 200, 255}, 271.5f}};
    for (const Gradient& g : gradients) {
      for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{3968, 2288}, {37, 5}, {1, 1000}}) {
        const GradientLine line = gradient_line(w, h, g.angle);
        for (uint32_t y : {0u, 1u, 7u, h / 2, h - 1}) {
          for (uint32_t x0 = 0; x0 < std::min(w, 19u); ++x0) {
            for (uint32_t count : {0u, 1u, 3u, 4u, 8u, 15u, 16u, 17u, 33u, w - x0}) {
              if (count > w - x0) continue;
              std::vector<uint8_t> fast(size_t{count} * 4 + 1, 7), plain(size_t{count} * 4 + 1, 7);
              gradient_row(g, line, y, x0, count, fast.data());
              gradient_row_reference(g, line, y, x0, count, plain.data());
              ASSERT_EQ(fast, plain) << g.angle << " " << w << "x" << h << " y " << y << " x0 " << x0 << " n " << count;
            }
          }
        }
      }
    }
    // Runs from every seventh column of every row of a canvas.
    const Gradient g{{255, 120, 80, 200}, {90, 60, 200, 40}, 30.0f};
    const GradientLine line = gradient_line(990, 590, g.angle);
    for (uint32_t y = 0; y < 590; ++y) {
      for (uint32_t x0 = 0; x0 < 990; x0 += 7) {
        const uint32_t count = std::min(990 - x0, 70u);
        std::vector<uint8_t> fast(size_t{count} * 4), plain(size_t{count} * 4);
        gradient_row(g, line, y, x0, count, fast.data());
        gradient_row_reference(g, line, y, x0, count, plain.data());
        ASSERT_EQ(fast, plain) << "y " << y << " x0 " << x0;
      }
    }
  });
}

TEST(BackgroundLayersTest, TheWallpaperCoversTheCanvasCentred) {
  const struct {
    uint32_t ww, wh, w, h;
    double scale, ox, oy;
  } cases[] = {
      {200, 100, 100, 100, 1.0, -50, 0},
      {100, 200, 300, 300, 3.0, 0, -150},
      {3840, 2160, 768, 432, 0.2, 0, 0},
      {7680, 4320, 500, 500, 500.0 / 4320, (500 - 7680 * (500.0 / 4320)) / 2, 0},
  };
  for (const auto& c : cases) {
    const CoverPlacement at = cover_placement(c.ww, c.wh, c.w, c.h);
    EXPECT_DOUBLE_EQ(at.scale, c.scale);
    EXPECT_NEAR(at.offset_x, c.ox, 1e-9);
    EXPECT_NEAR(at.offset_y, c.oy, 1e-9);
  }
  // Left half red, right half blue, twice as wide as the canvas: the
  // canvas shows the middle, red on its left and blue on its right.
  Pixmap halves = *Pixmap::create(200, 100);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x)
      std::memcpy(halves.at(x, y), (x < 100 ? Colour{255, 0, 0, 255} : Colour{0, 0, 255, 255}).data(), 4);
  Result<RgbaImage> out = apply_background(RgbaImage(100, 100), {std::nullopt, &halves, std::nullopt});
  ASSERT_TRUE(out);
  EXPECT_EQ(pixel(*out, 0, 0), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*out, 49, 99), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*out, 50, 0), (Colour{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*out, 99, 99), (Colour{0, 0, 255, 255}));
}

// Stripes one pixel wide shrink to their average, not to a pattern of
// whichever stripe a sample happens to hit.
TEST(BackgroundLayersTest, ShrinkingAWallpaperDoesNotAlias) {
  for (uint32_t canvas : {100u, 77u, 13u}) {
    Pixmap stripes = *Pixmap::create(400, 400);
    for (uint32_t y = 0; y < 400; ++y)
      for (uint32_t x = 0; x < 400; ++x)
        std::memcpy(stripes.at(x, y), ((x + y / 50) % 2 ? Colour{255, 255, 255, 255} : Colour{0, 0, 0, 255}).data(),
                    4);
    ASSERT_TRUE(all_opaque(stripes));
    Result<RgbaImage> out =
        apply_background(RgbaImage(canvas, canvas), {std::nullopt, &stripes, std::nullopt, true});
    ASSERT_TRUE(out);
    for (uint32_t y = 0; y < canvas; ++y)
      for (uint32_t x = 0; x < canvas; ++x) {
        const Colour p = pixel(*out, x, y);
        ASSERT_EQ(p[3], 255);
        ASSERT_NEAR(p[0], 128, canvas == 100 ? 2 : 24) << canvas << ": " << x << "," << y;
      }
  }
  // Enlarged, the edge pixels repeat outward: no fade to transparent.
  Pixmap two = solid_pixmap(2, 2, {10, 20, 30, 255});
  Result<RgbaImage> out = apply_background(RgbaImage(50, 30), {std::nullopt, &two, std::nullopt});
  ASSERT_TRUE(out);
  EXPECT_EQ(pixel(*out, 0, 0), (Colour{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*out, 49, 29), (Colour{10, 20, 30, 255}));
}

// The sampler's coordinates are 16.16 fixed point: a wider wallpaper is
// refused, not drawn wrong.
TEST(BackgroundLayersTest, AWallpaperTooWideToScaleFails) {
  const Pixmap wide = solid_pixmap(32768, 1, {1, 2, 3, 255});
  Result<RgbaImage> out = apply_background(RgbaImage(4, 4), {std::nullopt, &wide, std::nullopt, true});
  ASSERT_FALSE(out);
  EXPECT_EQ(render_one_line(out.error()),
            "Failed to apply background: Cannot scale an image of 32768 x 1 pixels: a side may be at most 32767");
}

}  // namespace
}  // namespace shotglaze
