#include "effects/border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "effects/pixmap.h"
#include "effects/rounded_corners.h"

namespace shotglaze {
namespace {

using Colour = std::array<uint8_t, 4>;

RgbaImage filled(uint32_t w, uint32_t h, Colour c) {
  RgbaImage image(w, h);
  for (size_t i = 0; i < image.pixels.size(); i += 4) std::memcpy(&image.pixels[i], c.data(), 4);
  return image;
}

// Every pixel different, translucent ones too.
RgbaImage pattern(uint32_t w, uint32_t h) {
  RgbaImage image(w, h);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    uint8_t* p = &image.pixels[i * 4];
    p[0] = static_cast<uint8_t>(i * 37), p[1] = static_cast<uint8_t>(i * 11 + 5), p[2] = static_cast<uint8_t>(i * 3);
    p[3] = static_cast<uint8_t>(i % 5 == 0 ? 255 : 60 + i * 13);
  }
  return image;
}

// The border's steps over whole-image masks, without the bands and strips
// the effect cuts its work into.
RgbaImage whole_image_border(RgbaImage image, const Border& border, float r) {
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  const float bw = std::min(border.width, std::max(w, h));
  AlphaMask ring = *AlphaMask::create(image.width, image.height);
  EXPECT_TRUE(fill_path(*border_ring_path(w, h, r, bw), ring));
  AlphaMask share = *AlphaMask::create(image.width, image.height);
  EXPECT_TRUE(fill_path(*rounded_rect_path(0, 0, w, h, r), share));
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t m = ring.at(x, y), k = share.at(x, y);
      share.data()[y * share.stride() + x] =
          k == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (m * 255 + k / 2) / k));
    }
  Pixmap pm = *image_to_pixmap(image);
  const uint8_t a = border.color[3];
  const Colour c = {premultiply_channel(border.color[0], a), premultiply_channel(border.color[1], a),
                    premultiply_channel(border.color[2], a), a};
  EXPECT_TRUE(draw_colour(c, share, view_of(pm), 0, 0, DrawOp::OutReverse));
  EXPECT_TRUE(draw_colour(c, ring, view_of(pm), 0, 0, DrawOp::Add));
  RgbaImage back = pixmap_to_image(std::move(pm));
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (ring.at(x, y) != 0) std::memcpy(image.at(x, y), back.at(x, y), 4);
  return image;
}

// An integer width on the square outline: exactly `width` rows and columns
// along each edge take the colour (source-over), everything else keeps its
// bytes, translucent pixels included.
TEST(BorderTest, IntegerWidthOnASquareOutlineIsAnExactRing) {
  const RgbaImage image = pattern(23, 40);
  for (uint32_t width : {1u, 3u}) {
    Result<RgbaImage> out = apply_border(image, {static_cast<float>(width), {10, 200, 30, 255}}, false, 12.0f);
    ASSERT_TRUE(out);
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        const bool ring = x < width || y < width || x >= image.width - width || y >= image.height - width;
        const Colour want = ring ? Colour{10, 200, 30, 255} : Colour{};
        const uint8_t* got = out->at(x, y);
        if (ring)
          ASSERT_TRUE(std::equal(got, got + 4, want.data())) << width << ": " << x << "," << y;
        else
          ASSERT_TRUE(std::equal(got, got + 4, image.at(x, y))) << width << ": " << x << "," << y;
      }
  }
}

TEST(BorderTest, ATranslucentColourLiesOverTheImage) {
  const RgbaImage image = filled(12, 12, {200, 100, 0, 255});
  Result<RgbaImage> out = apply_border(image, {2.0f, {0, 0, 255, 128}}, false, 0.0f);
  ASSERT_TRUE(out);
  // (0, 0, 128) + (200, 100, 0) x 127 / 255, opaque.
  const Colour ring = {100, 50, 128, 255};
  for (uint32_t i = 0; i < 12; ++i)
    for (const auto& [x, y] : {std::pair{i, 0u}, std::pair{i, 1u}, std::pair{0u, i}, std::pair{11u, i}}) {
      const uint8_t* got = out->at(x, y);
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], ring[c], 1) << x << "," << y;
    }
  EXPECT_TRUE(std::equal(out->at(2, 2), out->at(2, 2) + 4, image.at(2, 2)));
}

// A fractional width covers the last column and row in part.
TEST(BorderTest, AFractionalWidthAntiAliasesItsInnerEdge) {
  const RgbaImage image = filled(20, 20, {0, 0, 0, 255});
  Result<RgbaImage> out = apply_border(image, {1.5f, {255, 255, 255, 255}}, false, 0.0f);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->at(10, 0)[0], 255);
  EXPECT_NEAR(out->at(10, 1)[0], 128, 2);
  EXPECT_NEAR(out->at(1, 10)[0], 128, 2);
  EXPECT_EQ(out->at(10, 2)[0], 0);
  EXPECT_EQ(out->at(10, 10)[3], 255);
}

// After the corners, the edge pixels of the outline keep the coverage the
// corners gave them, and show the border's colour where the ring covers the
// whole visible part.
TEST(BorderTest, FollowsTheRoundedOutlineAndKeepsItsEdge) {
  const float radius = 10.0f;
  const RgbaImage cut = *apply_rounded_corners(filled(60, 40, {0, 0, 0, 255}), radius);
  Result<RgbaImage> out = apply_border(cut, {3.0f, {255, 255, 255, 255}}, true, radius);
  ASSERT_TRUE(out);
  for (uint32_t y = 0; y < cut.height; ++y)
    for (uint32_t x = 0; x < cut.width; ++x) {
      const uint8_t* before = cut.at(x, y);
      const uint8_t* after = out->at(x, y);
      ASSERT_NEAR(after[3], before[3], 1) << x << "," << y;  // the outline's coverage stays
    }
  // The corner's own pixels stay transparent; the corner curve's rim is white.
  EXPECT_EQ(out->at(0, 0)[3], 0);
  for (uint32_t i = 1; i < 8; ++i) {
    const uint8_t* p = out->at(i, i);
    if (p[3] != 0 && cut.at(i, i)[3] < 255) {
      EXPECT_GE(p[0], 250) << i;
    }
  }
  // Along the straight edges the ring is exact: three white rows and columns.
  EXPECT_EQ(out->at(30, 2)[0], 255);
  EXPECT_EQ(out->at(30, 3)[0], 0);
  EXPECT_EQ(out->at(57, 20)[0], 255);
  EXPECT_EQ(out->at(56, 20)[0], 0);
  // Inside the corner, the inner curve of radius 7 is anti-aliased too.
  EXPECT_EQ(out->at(20, 20)[0], 0);
}

// The effect cuts its work into bands and strips; the bytes are those of the
// same steps over the whole image.
TEST(BorderTest, MatchesTheWholeImageStepsByteForByte) {
  const struct {
    uint32_t w, h;
    bool rounded;
    float radius, width;
  } cases[] = {
      {64, 90, true, 12.0f, 3.0f},  {64, 90, true, 12.0f, 2.5f}, {64, 90, true, 4.0f, 9.0f},
      {90, 64, false, 0.0f, 1.25f}, {30, 12, true, 50.0f, 2.0f}, {9, 9, true, 3.0f, 6.0f},
      {64, 90, true, -5.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius << " width " << c.width);
    RgbaImage image = pattern(c.w, c.h);
    if (c.rounded) image = *apply_rounded_corners(std::move(image), c.radius);
    const Border border{c.width, {250, 20, 90, 200}};
    Result<RgbaImage> out = apply_border(image, border, c.rounded, c.radius);
    ASSERT_TRUE(out);
    const float r = c.rounded ? std::max(std::min(std::min(c.radius, c.w * 0.5f), c.h * 0.5f), 0.0f) : 0.0f;
    EXPECT_EQ(*out, whole_image_border(image, border, r));
  }
}

TEST(BorderTest, RefusesImagesNoPixmapCanHold) {
  Result<RgbaImage> out = apply_border(RgbaImage(0, 5), {2.0f, {0, 0, 0, 255}}, false, 0.0f);
  ASSERT_FALSE(out);
  EXPECT_EQ(render_one_line(out.error()),
            "Failed to apply border: Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1");
}

TEST(BorderTest, NoWidthDrawsNothingAndAWideOneCoversTheImage) {
  const RgbaImage image = pattern(10, 8);
  for (float w : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Result<RgbaImage> out = apply_border(image, {w, {255, 255, 255, 255}}, true, 3.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, image);
  }
  for (float w : {4.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    Result<RgbaImage> out = apply_border(image, {w, {1, 2, 3, 255}}, false, 0.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, filled(10, 8, {1, 2, 3, 255})) << w;
  }
}

}  // namespace
}  // namespace shotglaze
