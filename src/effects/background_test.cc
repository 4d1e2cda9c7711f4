#include "effects/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace shotglaze {
namespace {

using Colour = std::array<uint8_t, 4>;

// Source-over written out plainly: both pixels premultiplied by truncation,
// the top one plus the background times (255 - top alpha) / 255 rounded to
// nearest, and back to straight alpha by the 32-bit float division.
Colour reference_over(const uint8_t* top, Colour bg) {
  const auto pre = [](uint32_t c, uint32_t a) { return c * a / 255; };
  const uint32_t ta = top[3];
  uint32_t out[4];
  for (int ch = 0; ch < 4; ++ch) {
    const uint32_t s = ch == 3 ? ta : pre(top[ch], ta);
    const uint32_t d = ch == 3 ? bg[3] : pre(bg[ch], bg[3]);
    out[ch] = std::min(255u, s + (d * (255 - ta) + 127) / 255);
  }
  Colour straight{0, 0, 0, static_cast<uint8_t>(out[3])};
  if (out[3] != 0) {
    const float f = static_cast<float>(out[3]) / 255.0f;
    for (int ch = 0; ch < 3; ++ch)
      straight[ch] = static_cast<uint8_t>(std::min(255.0f, std::round(static_cast<float>(out[ch]) / f)));
  }
  return straight;
}

// Pixel i has alpha i mod 256; its colour bytes run through their range at
// other strides, so every alpha meets many colours.
RgbaImage every_alpha(uint32_t w, uint32_t h) {
  RgbaImage image(w, h);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    uint8_t* p = &image.pixels[i * 4];
    p[0] = static_cast<uint8_t>(i * 37 + 11);
    p[1] = static_cast<uint8_t>(i * 101 + 200);
    p[2] = static_cast<uint8_t>(255 - i * 13);
    p[3] = static_cast<uint8_t>(i);
  }
  return image;
}

void expect_reference(const RgbaImage& image, Colour bg) {
  Result<RgbaImage> out = apply_background(RgbaImage(image), bg);
  ASSERT_TRUE(out) << render_one_line(out.error());
  ASSERT_EQ(out->width, image.width);
  ASSERT_EQ(out->height, image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* top = image.at(x, y);
      const uint8_t* got = out->at(x, y);
      ASSERT_EQ(Colour({got[0], got[1], got[2], got[3]}), reference_over(top, bg))
          << x << "," << y << " top " << +top[0] << " " << +top[1] << " " << +top[2] << " " << +top[3];
    }
}

TEST(BackgroundTest, SourceOverMatchesThePlainArithmetic) {
  const Colour backgrounds[] = {
      {255, 255, 255, 255}, {30, 60, 90, 255}, {200, 100, 50, 128}, {12, 34, 56, 77}, {255, 0, 0, 1}, {9, 9, 9, 0},
  };
  for (const Colour& bg : backgrounds) {
    SCOPED_TRACE(::testing::Message() << "background " << +bg[0] << " " << +bg[1] << " " << +bg[2] << " " << +bg[3]);
    // Odd sizes, one of them wide enough for every alpha in each row.
    expect_reference(every_alpha(257, 3), bg);
    expect_reference(every_alpha(5, 7), bg);
    // Every alpha as a 1 x 1 image.
    RgbaImage one(1, 1);
    for (uint32_t a = 0; a < 256; ++a) {
      one.pixels[0] = static_cast<uint8_t>(a * 7);
      one.pixels[1] = static_cast<uint8_t>(255 - a);
      one.pixels[2] = 128;
      one.pixels[3] = static_cast<uint8_t>(a);
      expect_reference(one, bg);
    }
  }
}

TEST(BackgroundTest, OpaqueBackgroundLeavesNothingTransparent) {
  const RgbaImage image = every_alpha(64, 4);
  Result<RgbaImage> out = apply_background(RgbaImage(image), {240, 240, 240, 255});
  ASSERT_TRUE(out);
  for (size_t i = 0; i < out->pixels.size(); i += 4) {
    const std::vector<uint8_t> got(&out->pixels[i], &out->pixels[i] + 4);
    ASSERT_EQ(got[3], 255) << i / 4;
    if (image.pixels[i + 3] == 0) {
      EXPECT_EQ(got, (std::vector<uint8_t>{240, 240, 240, 255})) << i / 4;
    } else if (image.pixels[i + 3] == 255) {
      EXPECT_EQ(got, std::vector<uint8_t>(&image.pixels[i], &image.pixels[i] + 4)) << i / 4;
    }
  }
}

TEST(BackgroundTest, RefusesImagesNoPixmapCanHold) {
  Result<RgbaImage> out = apply_background(RgbaImage(0, 5), {255, 255, 255, 255});
  ASSERT_FALSE(out);
  EXPECT_EQ(render_one_line(out.error()),
            "Failed to apply background: Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1");
}

}  // namespace
}  // namespace shotglaze
