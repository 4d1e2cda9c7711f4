#include "effects/drop_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "effects/box_blur.h"
#include "effects/raster.h"
#include "effects/rounded_corners.h"
#include "support/simd_targets.h"

namespace shotglaze {
namespace {

EffectsConfig shadow_settings(float blur, float ox, float oy, std::array<uint8_t, 4> color = {0, 0, 0, 255}) {
  EffectsConfig s;
  s.drop_shadow = true;
  s.shadow_blur_radius = blur;
  s.shadow_offset_x = ox;
  s.shadow_offset_y = oy;
  s.shadow_color = color;
  return s;
}

RgbaImage opaque(uint32_t w, uint32_t h) {
  RgbaImage image(w, h);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 31 + 7);
  return image;
}

// Through both overloads, which must agree: the one that reads the image and
// the one that works in its buffer.
RgbaImage shadowed(const RgbaImage& image, const EffectsConfig& s) {
  Result<RgbaImage> out = apply_drop_shadow(image, s);
  EXPECT_TRUE(out) << render_one_line(out.error());
  Result<RgbaImage> in_place = apply_drop_shadow(RgbaImage(image), s);
  EXPECT_TRUE(in_place) << render_one_line(in_place.error());
  EXPECT_TRUE(out && in_place && *in_place == *out);
  return out ? *out : RgbaImage();
}

TEST(DropShadowTest, Layout) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    float blur, ox, oy;
    ShadowLayout expected;  // b, W, H, image x, y, silhouette x, y
  } cases[] = {
      {10, 8, 12, {10, 128, 82, 10, 10, 18, 22}},  {10, -8, -12, {10, 112, 60, 2, 0, -6, -12}},
      {0, 0, 0, {0, 100, 50, 0, 0, 0, 0}},         {0, 5, 0, {0, 105, 50, 0, 0, 5, 0}},
      {0.2f, 0, 0, {1, 102, 52, 1, 1, 1, 1}},      {2.0f, 0, 0, {2, 104, 54, 2, 2, 2, 2}},
      {-3, 0, 0, {0, 100, 50, 0, 0, 0, 0}},        {-0.5f, 0, 0, {0, 100, 50, 0, 0, 0, 0}},  // ceil gives -0
      {nan, 0, 0, {0, 100, 50, 0, 0, 0, 0}},       {10, 2.5f, 0, {10, 122, 70, 10, 10, 12, 10}},
      {10, -2.5f, 0, {10, 118, 70, 8, 10, 5, 10}},  // sx = trunc(8 - 2.5)
      {10, -30, 0, {10, 110, 70, 0, 10, -30, 10}}, {10, -1e30f, 0, {10, 110, 70, 0, 10, kMin, 10}},
      {0, nan, nan, {0, 100, 50, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blur << " " << c.ox << " " << c.oy);
    Result<ShadowLayout> at = shadow_layout(100, 50, shadow_settings(c.blur, c.ox, c.oy));
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, c.expected) << at->blur_radius << " " << at->canvas_width << "x" << at->canvas_height << " "
                               << at->image_x << "," << at->image_y << " " << at->shadow_x << "," << at->shadow_y;
  }
}

// The steps of the drop shadow written out plainly, for images whose alpha
// is only 0 or 255 (where source-over has no rounding of its own).
RgbaImage reference_shadow(const RgbaImage& image, const EffectsConfig& s) {
  const ShadowLayout at = *shadow_layout(image.width, image.height, s);
  RgbaImage shadow(at.canvas_width, at.canvas_height);  // straight alpha from here on
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const int64_t cx = int64_t{at.shadow_x} + x, cy = int64_t{at.shadow_y} + y;
      if (cx < 0 || cy < 0 || cx >= at.canvas_width || cy >= at.canvas_height) continue;
      const uint32_t a = image.at(x, y)[3] * s.shadow_color[3] / 255;
      uint8_t* p = shadow.at(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
      // A tinted pixel premultiplied and back: a colour c at alpha a.
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t pre = s.shadow_color[ch] * a / 255;
        p[ch] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255.0f, std::round(pre / (a / 255.0f))));
      }
      p[3] = static_cast<uint8_t>(a);
    }
  RgbaImage canvas = box_blur(shadow, at.blur_radius);
  for (size_t i = 0; i < canvas.pixels.size(); i += 4) {
    uint8_t* p = &canvas.pixels[i];
    for (int ch = 0; ch < 3; ++ch) {
      const uint32_t pre = p[ch] * p[3] / 255;
      p[ch] = p[3] == 0 ? 0 : static_cast<uint8_t>(std::min(255.0f, std::round(pre / (p[3] / 255.0f))));
    }
  }
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (image.at(x, y)[3] == 255) std::copy_n(image.at(x, y), 4, canvas.at(at.image_x + x, at.image_y + y));
  return canvas;
}

TEST(DropShadowTest, FollowsItsStepsExactly) {
  // An opaque image with a hole and a cut corner, so the silhouette has a
  // shape of its own.
  RgbaImage image = opaque(9, 7);
  for (auto [x, y] : {std::pair{4u, 3u}, {5u, 3u}, {0u, 0u}, {1u, 0u}, {0u, 1u}}) std::fill_n(image.at(x, y), 4, 0);
  struct Case {
    float blur, ox, oy;
    std::array<uint8_t, 4> color;
  } cases[] = {
      {0, 0, 0, {0, 0, 0, 255}},        {0, 3, 2, {200, 40, 90, 255}},
      {1, 2, 1, {0, 0, 0, 255}},        {2.5f, -4, 1.5f, {10, 200, 30, 128}},
      {3, -7, -9, {255, 255, 255, 77}}, {2, 12, 0, {90, 90, 200, 255}},
      {6, -2.5f, 2.5f, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blur << " " << c.ox << " " << c.oy << " A " << +c.color[3]);
    const EffectsConfig s = shadow_settings(c.blur, c.ox, c.oy, c.color);
    EXPECT_EQ(shadowed(image, s), reference_shadow(image, s));
  }
}

// The steps of the drop shadow with whole surfaces, one after the other:
// the silhouette drawn onto a transparent surface, tinted, turned into an
// image, blurred, turned into a pixmap, and the image drawn over it.
RgbaImage reference_steps(const RgbaImage& image, const EffectsConfig& s) {
  const ShadowLayout at = *shadow_layout(image.width, image.height, s);
  Result<Pixmap> surface = Pixmap::create(at.canvas_width, at.canvas_height);
  Result<Pixmap> picture = image_to_pixmap(image);
  EXPECT_TRUE(surface && picture);
  EXPECT_TRUE(draw(*picture, *surface, at.shadow_x, at.shadow_y, DrawOp::Source));
  for (size_t i = 0; i < surface->bytes().size(); i += 4) {
    uint8_t* p = surface->data() + i;
    if (p[3] == 0) continue;
    const uint8_t a = static_cast<uint8_t>(p[3] * s.shadow_color[3] / 255);  // the colour's own alpha weighs in
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(s.shadow_color[c] * a / 255);
    p[3] = a;
  }
  const RgbaImage blurred = box_blur(pixmap_to_image(std::move(*surface)), at.blur_radius);
  Result<Pixmap> canvas = image_to_pixmap(blurred);
  EXPECT_TRUE(canvas);
  EXPECT_TRUE(draw(*picture, *canvas, static_cast<int32_t>(at.image_x), static_cast<int32_t>(at.image_y), DrawOp::Over));
  return pixmap_to_image(std::move(*canvas));
}

// The image on a larger transparent one, as padding puts it.
RgbaImage in_margins(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  RgbaImage out(image.width + left + right, image.height + top + bottom);
  for (uint32_t y = 0; y < image.height; ++y) std::copy_n(image.at(0, y), size_t{image.width} * 4, out.at(left, y + top));
  return out;
}

// For each size: alpha of every kind; the same image opaque; that one with
// rounded, translucent corners, so that some rows are opaque and some not;
// that one in transparent margins; and the opaque one in margins with a
// transparent row, a translucent column and a hole, so that opaque runs
// break off.
std::vector<RgbaImage> test_images(unsigned seed, float corner_radius,
                                   std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  std::vector<RgbaImage> images;
  for (auto [w, h] : sizes) {
    RgbaImage image(w, h);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const int k = kind(rng);
      image.pixels[i] = static_cast<uint8_t>(i % 4 != 3 || k == 3 ? byte(rng) : k == 0 ? 0 : 255);
    }
    images.push_back(image);
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    images.push_back(image);
    images.push_back(*apply_rounded_corners(image, corner_radius));
    images.push_back(in_margins(images.back(), 3, 2, 5, 4));
    if (w > 2 && h > 2) {
      image.at(w / 2, h / 2)[3] = 0;
      for (uint32_t y = 0; y < h; ++y) image.at(w / 3, y)[3] = 128;
      std::fill_n(image.at(0, h - 2), size_t{w} * 4, 0);
      images.push_back(in_margins(image, 17, 1, 2, 16));
    }
  }
  return images;
}

// With every version of the vector code.
TEST(DropShadowTest, MatchesTheWholeSurfaceStepsByteForByte) {
  struct Case {
    float blur, ox, oy;
    std::array<uint8_t, 4> color;
  } cases[] = {
      {0, 0, 0, {0, 0, 0, 255}},       {0, 5, -2, {200, 40, 90, 255}}, {1, 2, 1, {0, 0, 0, 255}},
      {2.5f, -4, 1.5f, {10, 200, 30, 128}}, {3, -7, -9, {255, 255, 255, 77}}, {20, 0, 10, {0, 0, 0, 255}},
      {6, -2.5f, 30, {0, 0, 0, 1}},     {101, 3, -3, {255, 0, 0, 255}},  {150, 0, 0, {40, 50, 60, 255}},
  };
  const std::vector<RgbaImage> images = test_images(5, 4.5f, {{1, 1}, {1, 13}, {13, 1}, {7, 5}, {40, 33}, {3, 70}});
  for (const RgbaImage& image : images) {
    const uint32_t w = image.width, h = image.height;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << " blur " << c.blur << " " << c.ox << " " << c.oy);
      const EffectsConfig s = shadow_settings(c.blur, c.ox, c.oy, c.color);
      const RgbaImage want = reference_steps(image, s);
      testing::for_each_simd_target([&] { ASSERT_EQ(shadowed(image, s), want); });
    }
  }
}

// On a very wide canvas the shadow is made in column tiles, each blurred with
// its neighbours' columns beside it. Tiles of any width, down to one column,
// must give the whole-surface bytes; so must a canvas wide enough to be
// tiled on its own account.
TEST(DropShadowTest, ColumnTilesGiveTheWholeSurfaceBytes) {
  const std::vector<RgbaImage> images = test_images(11, 2.5f, {{1, 1}, {9, 4}, {40, 7}, {57, 3}});
  struct Case {
    float blur, ox, oy;
  } cases[] = {{0, 0, 0}, {1, 3, 1}, {3, -5, 2}, {7, 20, -1}, {30, 0, 0}};
  for (uint32_t tile : {1u, 2u, 5u, 16u, 33u}) {
    drop_shadow_tile_columns(tile);
    for (const RgbaImage& image : images) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tiles of " << tile << ", " << image.width << " x " << image.height
                                          << " blur " << c.blur << " " << c.ox << " " << c.oy);
        const EffectsConfig s = shadow_settings(c.blur, c.ox, c.oy, {30, 60, 90, 200});
        ASSERT_EQ(shadowed(image, s), reference_steps(image, s));
      }
    }
  }
  drop_shadow_tile_columns(0);

  // 300,000 x 3 pixels: the blur's rows at that width would cost far more
  // than the canvas is worth, so it goes in tiles by itself.
  RgbaImage wide(300000, 3);
  for (size_t i = 0; i < wide.pixels.size(); ++i)
    wide.pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? (i / 4 % 7 == 0 ? 90 : 255) : i * 13);
  const EffectsConfig s = shadow_settings(4, 2, 2);
  ASSERT_EQ(shadowed(wide, s), reference_steps(wide, s));
}

// A shadow without colour is blurred as its alpha alone, in four stretches of
// columns side by side, once the canvas is at least 8r + 16 wide. Canvases
// at that width and just below it, of widths that leave the last stretch
// short, with the image anywhere on them, must give the whole-surface bytes,
// and the same bytes as the four-channel blur, with every version of the
// vector code.
TEST(DropShadowTest, ColourlessShadowsGiveTheWholeSurfaceBytes) {
  struct Case {
    float blur, ox, oy;
    uint8_t alpha;
  } cases[] = {
      {1, 0, 0, 255}, {1, 3, -2, 160}, {2, -9, 4, 255}, {3, 0, 0, 1},   {3, 14, 7, 77},
      {5, -2, -30, 255}, {8, 0, 10, 200}, {20, 0, 10, 255}, {20, -35, 3, 128}, {0, 4, 4, 255},
  };
  // Image widths around 8r + 16 - 2r (the canvas adds 2r and the offset),
  // and wider ones whose canvas width leaves each remainder mod 4.
  const std::vector<RgbaImage> images =
      test_images(23, 3.5f, {{1, 1}, {13, 1}, {1, 9}, {7, 4}, {8, 3}, {9, 5}, {10, 2}, {17, 6}, {23, 4},
                             {24, 9}, {25, 3}, {61, 5}, {62, 40}, {63, 7}, {64, 2}, {150, 12}, {151, 3}});
  for (const RgbaImage& image : images) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << image.width << " x " << image.height << " blur " << c.blur << " " << c.ox
                                        << " " << c.oy << " A " << +c.alpha);
      const EffectsConfig s = shadow_settings(c.blur, c.ox, c.oy, {0, 0, 0, c.alpha});
      const RgbaImage want = reference_steps(image, s);
      testing::for_each_simd_target([&] {
        ASSERT_EQ(shadowed(image, s), want);
        drop_shadow_alpha_stretches(false);
        const RgbaImage four_channels = shadowed(image, s);
        drop_shadow_alpha_stretches(true);
        ASSERT_EQ(four_channels, want);
      });
    }
  }
}

Margins shadow_margins(const RgbaImage& image, const EffectsConfig& s) {
  const ShadowLayout at = *shadow_layout(image.width, image.height, s);
  return {at.image_x, at.image_y, at.canvas_width - image.width - at.image_x,
          at.canvas_height - image.height - at.image_y};
}

// The shadow onto the padded canvas against the two steps it stands for:
// the padding's copy of the image, then the shadow of the padded image.
// The same bytes, or the same error.
void expect_padding_then_shadow(const RgbaImage& image, const EffectsConfig& s, float padding) {
  const Margins later = shadow_margins(image, s);
  Result<std::optional<PaddedCanvas>> room = padded_canvas(image.width, image.height, later, padding);
  ASSERT_TRUE(room) << render_one_line(room.error());
  ASSERT_TRUE(*room) << "no side grows";
  EXPECT_EQ((*room)->margins, padded_margins(later, padding));
  Result<RgbaImage> padded = apply_padding(image, later, padding);
  ASSERT_TRUE(padded) << render_one_line(padded.error());
  const Result<RgbaImage> want = apply_drop_shadow(std::move(*padded), s);
  const Result<RgbaImage> got = apply_drop_shadow(RgbaImage(image), s, std::move(**room));
  ASSERT_EQ(got.has_value(), want.has_value()) << render_one_line(got ? want.error() : got.error());
  if (want) {
    ASSERT_EQ(*got, *want);
  } else {
    ASSERT_EQ(render_one_line(got.error()), render_one_line(want.error()));
  }
}

// Padding below the shadow's margins on some sides and above them on
// others, offsets either way and beyond the padding, colours opaque,
// translucent and none, the canvas whole and in column tiles, and a
// colourless shadow in alpha stretches and in four channels.
TEST(DropShadowTest, OntoThePaddedCanvasGivesTheBytesOfPaddingThenShadow) {
  struct Case {
    float blur, ox, oy;
    std::array<uint8_t, 4> color;
    float padding;
  } cases[] = {
      {20, 0, 10, {0, 0, 0, 255}, 25},          // all sides but the bottom grow
      {20, 0, 10, {0, 0, 0, 255}, 64},          // all sides grow
      {20, -30, 10, {0, 0, 0, 255}, 15},        // only the left grows
      {20, -30, 10, {30, 60, 200, 120}, 40},    // translucent
      {6, 4, -9, {0, 0, 0, 77}, 8},             // all but the right, colourless
      {3, -7, -9, {255, 255, 255, 77}, 2.5f},   // the left and the top
      {0, 0, 0, {0, 0, 0, 255}, 4},             // no shadow margins at all
      {0, 5, -2, {200, 40, 90, 255}, 1},        // all but the right
      {2, 40, 35, {0, 0, 0, 255}, 10},          // offsets beyond the padding
      {2, -40, -35, {10, 200, 30, 128}, 10},
      {9, -2.5f, 2.5f, {0, 0, 0, 255}, 30.5f},  // fractional offsets
      {30, 3, -3, {255, 0, 0, 255}, 45},
  };
  std::vector<RgbaImage> images =
      test_images(31, 3.5f, {{1, 1}, {13, 1}, {1, 9}, {7, 5}, {40, 33}, {3, 70}, {150, 12}});
  images.push_back(RgbaImage(0, 5));
  for (uint32_t tile : {0u, 3u, 33u}) {
    drop_shadow_tile_columns(tile);
    for (const RgbaImage& image : images) {
      for (const Case& c : cases) {
        const EffectsConfig s = shadow_settings(c.blur, c.ox, c.oy, c.color);
        // Only a colourless shadow on a whole canvas goes in stretches.
        const bool colourless = c.color[0] == 0 && c.color[1] == 0 && c.color[2] == 0;
        for (bool stretches : {true, false}) {
          if (!stretches && (tile != 0 || !colourless)) continue;
          SCOPED_TRACE(::testing::Message() << "tiles of " << tile << ", " << image.width << " x " << image.height
                                            << " blur " << c.blur << " " << c.ox << " " << c.oy << " A "
                                            << +c.color[3] << " padding " << c.padding << " stretches "
                                            << stretches);
          drop_shadow_alpha_stretches(stretches);
          expect_padding_then_shadow(image, s, c.padding);
          drop_shadow_alpha_stretches(true);
          ASSERT_FALSE(HasFatalFailure());
        }
      }
    }
  }
  drop_shadow_tile_columns(0);

  // A picture without pixels whose padding grows only the top: the padded
  // image has none either, and the shadow refuses it as before.
  const EffectsConfig up = shadow_settings(3, 0, -5);
  expect_padding_then_shadow(RgbaImage(0, 5), up, 3);
  EXPECT_FALSE(apply_drop_shadow(*apply_padding(RgbaImage(0, 5), shadow_margins(RgbaImage(0, 5), up), 3), up));
}

TEST(DropShadowTest, WorkedExamples) {
  const RgbaImage image = opaque(100, 50);

  const RgbaImage down_right = shadowed(image, shadow_settings(10, 8, 12));
  ASSERT_EQ(down_right.width, 128u);
  ASSERT_EQ(down_right.height, 82u);
  EXPECT_EQ(down_right.at(127, 81)[3], 6);  // the spread cut at the canvas edge
  EXPECT_EQ(down_right.at(0, 0)[3], 0);
  EXPECT_EQ(std::vector<uint8_t>(down_right.at(10, 10), down_right.at(10, 10) + 4),
            std::vector<uint8_t>(image.at(0, 0), image.at(0, 0) + 4));

  const RgbaImage up_left = shadowed(image, shadow_settings(10, -8, -12));
  ASSERT_EQ(up_left.width, 112u);
  ASSERT_EQ(up_left.height, 60u);
  EXPECT_EQ(up_left.at(0, 0)[3], 255);
  EXPECT_EQ(std::vector<uint8_t>(up_left.at(2, 0), up_left.at(2, 0) + 4),
            std::vector<uint8_t>(image.at(0, 0), image.at(0, 0) + 4));

  // Radius 50 on 10 x 10: the four truncating passes take the peak from 255
  // to 25, 2, 1 and 0, so nothing but the image is left.
  const RgbaImage small = opaque(10, 10);
  const RgbaImage wide = shadowed(small, shadow_settings(50, 0, 0));
  ASSERT_EQ(wide.width, 110u);
  ASSERT_EQ(wide.height, 110u);
  for (uint32_t y = 0; y < 110; ++y)
    for (uint32_t x = 0; x < 110; ++x) {
      const bool inside = x >= 50 && x < 60 && y >= 50 && y < 60;
      const uint8_t* p = wide.at(x, y);
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4),
                inside ? std::vector<uint8_t>(small.at(x - 50, y - 50), small.at(x - 50, y - 50) + 4)
                       : std::vector<uint8_t>(4, 0))
          << x << "," << y;
    }

  // A fully transparent image gives a fully transparent canvas.
  const RgbaImage clear = shadowed(RgbaImage(30, 20), shadow_settings(4, 3, -2, {255, 0, 0, 255}));
  EXPECT_EQ(clear, RgbaImage(41, 26));
}

TEST(DropShadowTest, ShadowAlphaIsScaledByTheColoursFourthComponent) {
  // Radius 0, offset (5, 0): the five columns right of the image show the
  // bare silhouette.
  const RgbaImage image = opaque(10, 4);
  for (auto [a, expected] : {std::pair{255, 255}, {128, 128}, {0, 0}}) {
    const RgbaImage out = shadowed(image, shadow_settings(0, 5, 0, {200, 100, 0, static_cast<uint8_t>(a)}));
    ASSERT_EQ(out.width, 15u);
    const uint8_t* p = out.at(12, 2);
    EXPECT_EQ(p[3], expected) << a;
    if (expected != 0) {  // the colour, through two conversions at alpha 128
      EXPECT_NEAR(p[0], 200, 4) << a;
      EXPECT_NEAR(p[1], 100, 4) << a;
    }
  }
  // Halving the opacity halves the blurred shadow too.
  const RgbaImage full = shadowed(image, shadow_settings(3, 4, 4, {0, 0, 0, 255}));
  const RgbaImage half = shadowed(image, shadow_settings(3, 4, 4, {0, 0, 0, 128}));
  EXPECT_NEAR(half.at(17, 9)[3], full.at(17, 9)[3] / 2.0, 2);
}

TEST(DropShadowTest, TranslucentPixelsGainTheShadowBeneathThem) {
  RgbaImage image = opaque(4, 4);
  uint8_t* rim = image.at(0, 0);
  rim[0] = rim[1] = rim[2] = 255;
  rim[3] = 128;
  const RgbaImage out = shadowed(image, shadow_settings(0, 0, 0));
  ASSERT_EQ(out.width, 4u);
  EXPECT_EQ(std::vector<uint8_t>(out.at(1, 1), out.at(1, 1) + 4),
            std::vector<uint8_t>(image.at(1, 1), image.at(1, 1) + 4));
  const uint8_t* p = out.at(0, 0);
  EXPECT_NEAR(p[3], 128 + 128 * 127 / 255.0, 1);  // white at 128 over black at 128
  EXPECT_LT(p[0], 255);
}

TEST(DropShadowTest, ShadowFollowsTheRoundedOutline) {
  Result<RgbaImage> rounded = apply_rounded_corners(opaque(40, 30), 10);
  ASSERT_TRUE(rounded);
  const RgbaImage out = shadowed(*rounded, shadow_settings(0, 6, 6));
  ASSERT_EQ(out.width, 46u);
  ASSERT_EQ(out.height, 36u);
  EXPECT_EQ(out.at(45, 35)[3], 0);    // the silhouette's own cut corner
  EXPECT_EQ(out.at(45, 20)[3], 255);  // its straight right edge
  EXPECT_EQ(out.at(0, 0)[3], 0);      // the image's cut corner, no shadow beneath
  // Right of the image the shadow is the rounded image's alpha, moved.
  for (uint32_t y = 6; y < 36; ++y)
    for (uint32_t x = 40; x < 46; ++x) ASSERT_EQ(out.at(x, y)[3], rounded->at(x - 6, y - 6)[3]) << x << "," << y;
}

// The runs of alpha that the background and the shadow skip by, on every
// target: the first pixel that breaks a run at each place in rows of each
// length around the vector and block sizes, and a run that ends with the row.
TEST(DropShadowTest, AlphaRunsCountUpToTheFirstPixelThatBreaksThem) {
  testing::for_each_simd_target([] {
    const uint8_t fills[3] = {0, 255, 128};  // a run of want 0, 1, 2
    const uint8_t breaks[3][2] = {{1, 255}, {254, 0}, {255, 255}};
    for (size_t n : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 130, 257}) {
      for (int want = 0; want < 3; ++want) {
        for (size_t at = 0; at <= n; ++at) {
          for (uint8_t breaker : breaks[want]) {
            std::vector<uint8_t> row(n * 4 + 4, 9);
            for (size_t i = 0; i < n; ++i) row[i * 4 + 3] = i == at ? breaker : fills[want];
            row[n * 4 + 3] = breaker;  // past the end: never counted
            EXPECT_EQ(alpha_run(row.data(), n, want), at) << n << " " << want << " " << at;
            if (want == 0) {
              // The same row read backwards from its end.
              std::vector<uint8_t> back(n * 4, 9);
              for (size_t i = 0; i < n; ++i) back[i * 4 + 3] = row[(n - 1 - i) * 4 + 3];
              EXPECT_EQ(trailing_transparent(back.data(), n), at) << n << " " << at;
            }
          }
        }
      }
    }
  });
}

TEST(DropShadowTest, RefusesCanvasesNoPixmapCanHold) {
  struct Case {
    RgbaImage image;
    EffectsConfig settings;
    const char* error;
  } cases[] = {
      {opaque(100, 50), shadow_settings(1e10f, 0, 0),
       "Failed to apply drop shadow: The shadow canvas would be 8589934690 pixels wide, more than 4294967295"},
      {opaque(100, 50), shadow_settings(0, 0, 1e30f),
       "Failed to apply drop shadow: The shadow canvas would be 4294967345 pixels high, more than 4294967295"},
      {opaque(100, 50), shadow_settings(0, 6e8f, 0),
       "Failed to apply drop shadow: Cannot create a pixmap of 600000100 x 50 pixels: "
       "the width must be at most 536870911"},
#if !defined(__SANITIZE_ADDRESS__)  // whose allocator ends the process instead
      // Some 1 EB, which no system gives.
      {opaque(100, 50), shadow_settings(0, 5e8f, 5e8f),
       "Failed to apply drop shadow: Cannot create a pixmap of 500000100 x 500000050 pixels: "
       "Cannot allocate memory (os error 12)"},
#endif
      {RgbaImage(0, 5), shadow_settings(0, 0, 0),
       "Failed to apply drop shadow: Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1"},
      {RgbaImage(0, 5), shadow_settings(3, 0, 0),
       "Failed to apply drop shadow: Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1"},
  };
  for (const Case& c : cases) {
    Result<RgbaImage> out = apply_drop_shadow(c.image, c.settings);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(render_one_line(out.error()), c.error);
    Result<RgbaImage> in_place = apply_drop_shadow(RgbaImage(c.image), c.settings);
    ASSERT_FALSE(in_place) << c.error;
    EXPECT_EQ(render_one_line(in_place.error()), c.error);
  }
}

}  // namespace
}  // namespace shotglaze
