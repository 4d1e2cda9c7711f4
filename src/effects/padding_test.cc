#include "effects/padding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace shotglaze {
namespace {

RgbaImage pattern(uint32_t w, uint32_t h) {
  RgbaImage image(w, h);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

TEST(PaddingTest, RoundsUpAndSaturatesLikeTheBlurRadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float padding;
    uint32_t pixels;
  } cases[] = {{0.0f, 0},  {-0.0f, 0},       {-5.0f, 0},         {nan, 0},           {0.2f, 1},
               {64.0f, 64}, {64.5f, 65}, {4294967296.0f, 4294967295u}, {inf, 4294967295u}, {-inf, 0}};
  for (const auto& c : cases) EXPECT_EQ(padding_pixels(c.padding), c.pixels) << c.padding;
}

// Each side gets the larger of the padding and what the later step adds
// there; the picture keeps its bytes and lands where the growth on the left
// and top puts it.
TEST(PaddingTest, GrowsEachSideToThePaddingAndCopiesThePictureExactly) {
  const RgbaImage image = pattern(7, 5);
  const struct {
    Margins have;
    float padding;
    Margins want;
  } cases[] = {
      {{0, 0, 0, 0}, 3.0f, {3, 3, 3, 3}},
      {{2, 0, 6, 1}, 3.0f, {3, 3, 6, 3}},  // a shadow's margins: wider on the right
      {{4, 4, 4, 4}, 3.0f, {4, 4, 4, 4}},  // already enough everywhere
      {{1, 2, 3, 4}, 2.5f, {3, 3, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padded_margins(c.have, c.padding), c.want);
    Result<RgbaImage> out = apply_padding(image, c.have, c.padding);
    ASSERT_TRUE(out);
    const uint32_t dx = c.want.left - c.have.left, dy = c.want.top - c.have.top;
    ASSERT_EQ(out->width, image.width + dx + (c.want.right - c.have.right));
    ASSERT_EQ(out->height, image.height + dy + (c.want.bottom - c.have.bottom));
    for (uint32_t y = 0; y < out->height; ++y)
      for (uint32_t x = 0; x < out->width; ++x) {
        const bool inside = x >= dx && x < dx + image.width && y >= dy && y < dy + image.height;
        const uint8_t* got = out->at(x, y);
        const uint8_t zero[4] = {0, 0, 0, 0};
        const uint8_t* want = inside ? image.at(x - dx, y - dy) : zero;
        ASSERT_TRUE(std::equal(got, got + 4, want)) << x << "," << y;
      }
  }
}

TEST(PaddingTest, ZeroNegativeAndNaNLeaveTheImageAsItIs) {
  for (float p : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Result<RgbaImage> out = apply_padding(pattern(4, 3), {}, p);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, pattern(4, 3));
  }
}

TEST(PaddingTest, ACanvasNoPixmapCanHoldFails) {
  Result<RgbaImage> wide = apply_padding(pattern(2, 2), {}, 3e9f);
  ASSERT_FALSE(wide);
  EXPECT_EQ(render_one_line(wide.error()),
            "Failed to apply padding: The padded canvas would be 6000000002 pixels wide, more than 4294967295");
  // The final canvas counts the margins the later step adds.
  Result<RgbaImage> later = apply_padding(pattern(2, 2), {0, 0, 536870000, 0}, 1000.0f);
  ASSERT_FALSE(later);
  EXPECT_EQ(render_one_line(later.error()),
            "Failed to apply padding: Cannot create a pixmap of 536871002 x 2002 pixels: the width must be at most "
            "536870911");
#if !defined(__SANITIZE_ADDRESS__)  // whose allocator ends the process instead
  // Some 640 PB, which no system gives.
  Result<RgbaImage> big = apply_padding(pattern(2, 2), {}, 2e8f);
  ASSERT_FALSE(big);
  EXPECT_EQ(render_one_line(big.error()),
            "Failed to apply padding: Cannot create a pixmap of 400000002 x 400000002 pixels: Cannot allocate memory "
            "(os error 12)");
#endif
}

}  // namespace
}  // namespace shotglaze
