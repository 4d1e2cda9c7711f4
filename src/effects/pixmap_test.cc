#include "effects/pixmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>

#include "driver/error.h"
#include "support/simd_targets.h"

namespace shotglaze {
namespace {

using Px = std::array<uint8_t, 4>;

// The conversion rules spelled out in 32-bit floats, as references. Each
// step goes through a volatile float, which rounds it to float even where
// the processor computes wider (x87): a quotient or product of floats
// computed with a 64-bit mantissa and then rounded to float's 24 bits is
// the correctly rounded float, so these give the same bytes everywhere.
uint8_t premultiply_float(uint8_t c, uint8_t a) {
  const volatile float f = static_cast<float>(a) / 255.0f;
  const volatile float p = static_cast<float>(c) * f;
  return static_cast<uint8_t>(std::fmin(255.0f, std::fmax(0.0f, p)));
}

uint8_t unpremultiply_float(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  const volatile float f = static_cast<float>(a) / 255.0f;
  const volatile float q = static_cast<float>(c) / f;
  const float rounded = std::round(q);
  return rounded > 255.0f ? 255 : static_cast<uint8_t>(rounded);
}

RgbaImage one_pixel(Px p) { return RgbaImage(1, 1, {p[0], p[1], p[2], p[3]}); }

Px pixel_of(std::span<const uint8_t> bytes) { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

TEST(PixmapTest, ImagePixelsThereAndBack) {
  struct Case {
    Px image, pixmap, back;
  } cases[] = {
      {{255, 0, 0, 128}, {128, 0, 0, 128}, {255, 0, 0, 128}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{128, 128, 128, 128}, {64, 64, 64, 128}, {127, 127, 127, 128}},
      {{254, 254, 254, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}, {255, 255, 255, 1}},
      {{100, 150, 200, 51}, {20, 30, 40, 51}, {100, 150, 200, 51}},
      {{12, 34, 56, 255}, {12, 34, 56, 255}, {12, 34, 56, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.image));
    Result<Pixmap> pm = image_to_pixmap(one_pixel(c.image));
    ASSERT_TRUE(pm);
    EXPECT_EQ(pixel_of(pm->bytes()), c.pixmap);
    EXPECT_EQ(pixel_of(pixmap_to_image(std::move(*pm)).pixels), c.back);
  }
}

TEST(PixmapTest, PixmapPixelsToImage) {
  struct Case {
    Px pixmap, image;
  } cases[] = {
      {{1, 1, 1, 2}, {127, 127, 127, 2}},
      {{3, 3, 3, 6}, {128, 128, 128, 6}},
      {{64, 64, 64, 128}, {127, 127, 127, 128}},
      {{200, 0, 0, 100}, {255, 0, 0, 100}},  // colour above alpha: capped
      {{1, 2, 3, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pixmap));
    Pixmap pm = Pixmap::adopt(1, 1, {c.pixmap[0], c.pixmap[1], c.pixmap[2], c.pixmap[3]});
    EXPECT_EQ(pixel_of(pixmap_to_image(std::move(pm)).pixels), c.image);
  }
}

// Every (colour, alpha) pair in each channel of one 256 x 256 image: pixel
// (x, y) has alpha x and the colours y, 255 - y and y ^ 0x5a, so that
// neighbours differ in alpha and the channels differ from each other.
uint8_t channel_value(int channel, uint32_t y) {
  return static_cast<uint8_t>(channel == 0 ? y : channel == 1 ? 255 - y : y ^ 0x5a);
}

RgbaImage all_pairs() {
  RgbaImage image(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = image.at(x, y);
      for (int ch = 0; ch < 3; ++ch) p[ch] = channel_value(ch, y);
      p[3] = static_cast<uint8_t>(x);
    }
  return image;
}

TEST(PixmapTest, BothConversionsFollowTheFloatRulesOnEveryPair) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) {
      ASSERT_EQ(premultiply_channel(c, a), premultiply_float(c, a)) << "c=" << c << " a=" << a;
      ASSERT_EQ(premultiply_channel(c, a), c * a / 255) << "c=" << c << " a=" << a;
    }

  const RgbaImage image = all_pairs();
  testing::for_each_simd_target([&] {
    Result<Pixmap> pm = image_to_pixmap(image);
    ASSERT_TRUE(pm);
    Result<Pixmap> in_place = image_to_pixmap(RgbaImage(image));
    ASSERT_TRUE(in_place);
    EXPECT_EQ(in_place->bytes(), pm->bytes());
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t a = 0; a < 256; ++a) {
        const uint8_t* p = pm->at(a, y);
        for (int ch = 0; ch < 3; ++ch) {
          const uint8_t c = channel_value(ch, y);
          ASSERT_EQ(p[ch], premultiply_float(c, static_cast<uint8_t>(a))) << "c=" << +c << " a=" << a;
        }
        ASSERT_EQ(p[3], a);
      }

    // Taken as a pixmap, the same bytes cover every (colour, alpha) pair of the
    // other direction, colours above their alpha included.
    const RgbaImage back = pixmap_to_image(Pixmap::adopt(256, 256, image.pixels));
    int differs_from_exact_fraction = 0;
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t a = 0; a < 256; ++a) {
        const uint8_t* p = back.at(a, y);
        for (int ch = 0; ch < 3; ++ch) {
          const uint8_t c = channel_value(ch, y);
          ASSERT_EQ(p[ch], unpremultiply_float(c, static_cast<uint8_t>(a))) << "c=" << +c << " a=" << a;
        }
        ASSERT_EQ(p[3], a);
        const uint32_t c = y;
        if (a > 0 && c <= a) {
          const uint32_t exact = std::min(255u, (2 * c * 255 + a) / (2 * a));  // c * 255 / a, halves up
          differs_from_exact_fraction += p[0] != exact;
        }
      }
    // Dividing by the rounded float factor, not by the exact fraction a / 255,
    // is what the rule asks for; the two part on exactly these many pairs.
    EXPECT_EQ(differs_from_exact_fraction, 126);
  });
}

TEST(PixmapTest, OpaqueImagesSurviveTheRoundTrip) {
  RgbaImage image(7, 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 37);
  Result<Pixmap> pm = image_to_pixmap(image);
  ASSERT_TRUE(pm);
  EXPECT_EQ(pixmap_to_image(std::move(*pm)), image);
}

// Runs of opaque pixels are passed over a vector at a time; mixed with
// translucent and transparent ones at every offset, both conversions must
// still convert each pixel on its own.
TEST(PixmapTest, OpaqueRunsBesideTranslucentPixels) {
  RgbaImage image(23, 7);
  uint32_t state = 99;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const uint8_t v = static_cast<uint8_t>(state >> 24);
    image.pixels[i] = i % 4 != 3 ? v : (v % 5 == 0 ? v : v % 7 == 0 ? 0 : 255);
  }
  // Runs longer than the widest vector: opaque, then transparent.
  for (size_t px = 40; px < 140; ++px) image.pixels[px * 4 + 3] = px < 90 ? 255 : px < 100 ? 77 : 0;
  PixelBuffer expected = image.pixels;
  for (size_t i = 0; i < expected.size(); i += 4)
    for (int c = 0; c < 3; ++c) expected[i + c] = premultiply_channel(expected[i + c], expected[i + 3]);

  // The way back, and both in one pass, pixel by pixel.
  PixelBuffer back = image.pixels, both = image.pixels;
  for (size_t i = 0; i < back.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      back[i + c] = back[i + 3] == 0 ? 0 : unpremultiply_channel(back[i + c], back[i + 3]);
      both[i + c] = both[i + 3] == 0 ? 0 : unpremultiply_channel(expected[i + c], both[i + 3]);
    }

  testing::for_each_simd_target([&] {
    Result<Pixmap> copied = image_to_pixmap(image);
    Result<Pixmap> in_place = image_to_pixmap(RgbaImage(image));
    ASSERT_TRUE(copied && in_place);
    EXPECT_EQ(copied->bytes(), expected);
    EXPECT_EQ(in_place->bytes(), expected);
    EXPECT_EQ(pixmap_to_image(Pixmap::adopt(image.width, image.height, image.pixels)).pixels, back);
    PixelBuffer there_and_back = image.pixels;
    convert_there_and_back(there_and_back.data(), there_and_back.size() / 4);
    EXPECT_EQ(there_and_back, both);
  });
}

TEST(PixmapTest, SizeRules) {
  struct Case {
    uint32_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1, 1, nullptr},
      {Pixmap::kMaxWidth, 1, nullptr},
      {0, 5, "Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1"},
      {5, 0, "Cannot create a pixmap of 5 x 0 pixels: both sides must be at least 1"},
      {536870912, 1, "Cannot create a pixmap of 536870912 x 1 pixels: the width must be at most 536870911"},
      // However many bytes: the height has no bound of its own.
      {65536, 16385, nullptr},
      {134217741, 10, nullptr},
      {1, 4294967295u, nullptr},
      {Pixmap::kMaxWidth, 4294967295u, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Status s = Pixmap::check_size(c.w, c.h);
    if (c.error == nullptr) {
      EXPECT_TRUE(s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(render_one_line(s.error()), c.error);
    }
  }
  Result<Pixmap> made = Pixmap::create(3, 2);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->bytes(), std::vector<uint8_t>(24, 0));
  // Where size_t has 32 bits, a pixmap of 4 GiB or more cannot be counted,
  // let alone held: refused before its size wraps (65536 x 16384 x 4 would
  // be 0 bytes). Nothing is allocated on the way.
  if constexpr (SIZE_MAX <= UINT32_MAX) {
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{65536, 16384}, {Pixmap::kMaxWidth, 4294967295u}}) {
      Result<Pixmap> refused = Pixmap::create(w, h);
      ASSERT_FALSE(refused) << w << " x " << h;
      EXPECT_EQ(render_one_line(refused.error()), "Cannot create a pixmap of " + std::to_string(w) + " x " +
                                                      std::to_string(h) +
                                                      " pixels: Cannot allocate memory (os error 12)");
    }
  }
  // An image no pixmap can hold is refused before any pixel is read.
  EXPECT_FALSE(image_to_pixmap(RgbaImage(0, 5)));
  EXPECT_FALSE(image_to_pixmap(RgbaImage(5, 0)));
}

// AddressSanitizer's allocator ends the process on a request it cannot meet.
#if !defined(__SANITIZE_ADDRESS__)
TEST(PixmapTest, MemoryTheSystemRefusesIsAnError) {
  // Some 9 EB: beyond any address space.
  Result<Pixmap> made = Pixmap::create(Pixmap::kMaxWidth, 4294967295u);
  ASSERT_FALSE(made);
  EXPECT_EQ(render_one_line(made.error()),
            "Cannot create a pixmap of 536870911 x 4294967295 pixels: Cannot allocate memory (os error 12)");
}
#endif

}  // namespace
}  // namespace shotglaze
