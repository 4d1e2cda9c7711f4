/*
 * Checks the size arithmetic of decoded images and the conversion to 8-bit RGBA against worked
 * values. The two sample converters are tested directly first, at the inputs where their result
 * steps up. The layout tests then pack typed samples into a byte buffer and run to_rgba on it, so
 * they cover channel order, alpha and strides. The last test compares buffer addresses instead of
 * contents.
 */
#include "driver/formats/to_rgba.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace shotglaze {
namespace {

// Nothing here ties the sample count to the size: callers must pass w * h * channels samples, or
// the conversion reads past the buffer.
template <typename T>
NativeImage native(uint32_t w, uint32_t h, PixelLayout layout, std::vector<T> samples) {
  NativeImage n{w, h, layout, std::vector<uint8_t>(samples.size() * sizeof(T))};
  // Copied in the machine's own byte order, which is how the conversion loads each sample back.
  std::memcpy(n.bytes.data(), samples.data(), n.bytes.size());
  return n;
}

// The decoded size is exact wherever it fits in 64 bits and saturates beyond,
// without a wider type on any machine.
TEST(NativeImageTest, ByteSizeIsExactOrSaturates) {
  constexpr uint32_t kMax = UINT32_MAX;
  // At 16 bytes a pixel, 2^28 rows of kMax pixels take kMax * 2^32 bytes, which still fits; one
  // more row passes 2^64 and saturates.
  struct {
    uint32_t w, h;
    PixelLayout layout;
    uint64_t size;
  } cases[] = {
      {3, 2, kRgb8, 18},
      {65536, 65536, kRgbaF32, uint64_t{1} << 36},
      {kMax, kMax, kGrey8, uint64_t{kMax} * kMax},
      {kMax, 1u << 28, kRgbaF32, uint64_t{kMax} << 32},
      {kMax, (1u << 28) + 1, kRgbaF32, UINT64_MAX},
      {kMax, kMax, kGreyAlpha8, UINT64_MAX},
      {kMax, kMax, kRgbaF32, UINT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ((ImageInfo{c.w, c.h, c.layout}.byte_size()), c.size) << c.w << " x " << c.h;
}

// The pairs sit on either side of a step: 385 + 128 = 513 gives 1, 386 + 128 = 514 = 2 * 257 gives
// 2.
TEST(ToRgbaTest, SixteenBitSamples) {
  struct {
    uint16_t in;
    uint8_t out;
  } cases[] = {{0, 0}, {128, 0}, {129, 1}, {385, 1}, {386, 2}, {32896, 128}, {65406, 254}, {65407, 255}, {65535, 255}};
  for (const auto& c : cases) EXPECT_EQ(sample_from_u16(c.in), c.out) << c.in;
}

TEST(ToRgbaTest, FloatSamples) {
  struct {
    float in;
    uint8_t out;
  } cases[] = {
      {0.5f, 128},   {-0.2f, 0},  {1.0f, 255}, {7.5f, 255}, {0.0f, 0},  {-0.0f, 0},
      {0.998f, 254}, {0.999f, 255}, {1.0f / 255, 1}, {std::numeric_limits<float>::quiet_NaN(), 255},
      {std::numeric_limits<float>::infinity(), 255}, {-std::numeric_limits<float>::infinity(), 0},
      // 255 times it is just below 128.5, but the nearest float is 128.5.
      {0.50392156839370728f, 129}, {std::nextafter(0.50392156839370728f, 0.0f), 128},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_from_f32(c.in), c.out) << c.in;
  // Against the library's rounding over a dense sweep, halves included.
  for (int i = -100; i <= 2 * 255 * 64 + 100; ++i) {
    // One step of i moves the product by 1/128, so i = 64 aims at 0.5 and i = 192 at 1.5. The
    // extra 100 steps at each end go below 0 and above 1.
    const float v = static_cast<float>(i) / (2 * 255 * 64);
    const float just_below = std::nextafter(v, -1.0f);
    for (float f : {v, just_below}) {
      // Stored, so that the product is rounded to a float on every machine.
      volatile float product = std::fmax(f, 0.0f) * 255.0f;
      // The test against 1.0 also keeps the cast in range: a product of 255.78 would round to 256
      // and wrap to 0.
      const uint8_t expected = f < 1.0f ? static_cast<uint8_t>(std::round(product)) : 255;
      ASSERT_EQ(sample_from_f32(f), expected) << f;
    }
  }
}

TEST(ToRgbaTest, EveryLayout) {
  const std::vector<uint8_t> expected = {10, 10, 10, 255, 200, 200, 200, 255};
  EXPECT_EQ(to_rgba(native<uint8_t>(2, 1, kGrey8, {10, 200})).pixels, expected);
  EXPECT_EQ(to_rgba(native<uint8_t>(1, 1, kGreyAlpha8, {7, 9})).pixels, (std::vector<uint8_t>{7, 7, 7, 9}));
  EXPECT_EQ(to_rgba(native<uint8_t>(1, 1, kRgb8, {1, 2, 3})).pixels, (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(to_rgba(native<uint16_t>(1, 1, kGrey16, {65535})).pixels, (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(to_rgba(native<uint16_t>(1, 1, kGreyAlpha16, {129, 128})).pixels, (std::vector<uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(to_rgba(native<uint16_t>(1, 1, kRgb16, {257, 514, 771})).pixels, (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(to_rgba(native<uint16_t>(1, 1, kRgba16, {0, 65535, 32896, 386})).pixels,
            (std::vector<uint8_t>{0, 255, 128, 2}));
  EXPECT_EQ(to_rgba(native<float>(1, 1, kRgbF32, {0.5f, -0.2f, 7.5f})).pixels,
            (std::vector<uint8_t>{128, 0, 255, 255}));
  // 0.25 * 255 = 63.75 gives 64, and 0.5 * 255 = 127.5 is a half that goes up to 128.
  EXPECT_EQ(to_rgba(native<float>(1, 1, kRgbaF32, {0.0f, 1.0f, 0.25f, 0.5f})).pixels,
            (std::vector<uint8_t>{0, 255, 64, 128}));
}

TEST(ToRgbaTest, Rgba8IsTakenOverWithoutACopy) {
  NativeImage n = native<uint8_t>(1, 2, kRgba8, {1, 2, 3, 4, 5, 6, 7, 8});
  // Taken before the move, after which n no longer owns the buffer.
  const uint8_t* buffer = n.bytes.data();
  RgbaImage image = to_rgba(std::move(n));
  EXPECT_EQ(image.pixels.data(), buffer);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 2u);
}

}  // namespace
}  // namespace shotglaze
