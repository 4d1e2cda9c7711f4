#include "effects/box_blur.h"

#include <gtest/gtest.h>

#include <random>

#include "support/simd_targets.h"

namespace shotglaze {
namespace {

// The passes written the slow, obvious way: every output sums its whole
// window of edge-clamped samples.
RgbaImage naive_pass(const RgbaImage& in, int32_t r, bool horizontal) {
  RgbaImage out(in.width, in.height);
  const int64_t n = horizontal ? in.width : in.height;
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x)
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int64_t k = -r; k <= r; ++k) {
          const int64_t p = std::clamp<int64_t>((horizontal ? x : y) + k, 0, n - 1);
          sum += horizontal ? in.at(static_cast<uint32_t>(p), y)[c] : in.at(x, static_cast<uint32_t>(p))[c];
        }
        out.at(x, y)[c] = static_cast<uint8_t>(sum / static_cast<uint32_t>(2 * r + 1));
      }
  return out;
}

RgbaImage random_image(std::mt19937& rng, uint32_t w, uint32_t h) {
  RgbaImage image(w, h);
  std::uniform_int_distribution<int> byte(0, 255), sparse(0, 3);
  // Mostly 0 and 255 with some values between, so windows see edges.
  for (uint8_t& v : image.pixels) {
    const int k = sparse(rng);
    v = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(rng));
  }
  return image;
}

// Each case runs once under each target that the program's vector loops are
// built for and this processor has, each a test of its own. On x86 the blur
// is built for all of them. On arm64 it has NEON alone, which the SVE
// targets would run again, so they are skipped.
class BoxBlurLoopsTest : public testing::SimdTargetTest {
 protected:
  void SetUp() override {
    SimdTargetTest::SetUp();
#if HWY_ARCH_X86
    ASSERT_EQ(blur_target(), hwy::TargetName(GetParam()));
#else
    if (blur_target() != hwy::TargetName(GetParam()))
      GTEST_SKIP() << "the blur has no build for " << hwy::TargetName(GetParam()) << " and runs "
                   << blur_target();
#endif
  }
};
INSTANTIATE_TEST_SUITE_P(EveryTarget, BoxBlurLoopsTest, ::testing::ValuesIn(testing::simd_targets()),
                         testing::simd_target_name);

TEST_P(BoxBlurLoopsTest, PassesMatchTheNaiveWindowSums) {
  std::mt19937 rng(4);
  for (uint32_t h = 1; h <= 9; h += 2)
    for (uint32_t w = 1; w <= 9; w += 2) {
      const RgbaImage image = random_image(rng, w, h);
      // 127 is the largest radius with 16-bit sums, 128 the smallest with stepped remainders.
      for (int32_t r : {0, 1, 2, 3, 5, 12, 100, 101, 127, 128, 129}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " r " + std::to_string(r));
        ASSERT_EQ(blur_horizontal(image, r), naive_pass(image, r, true));
        ASSERT_EQ(blur_vertical(image, r), naive_pass(image, r, false));
        RgbaImage expected = image;
        if (r > 0)
          for (int i = 0; i < 2; ++i) expected = naive_pass(naive_pass(expected, r, true), r, false);
        ASSERT_EQ(box_blur(image, static_cast<uint32_t>(r)), expected);
        ASSERT_EQ(box_blur(RgbaImage(image), static_cast<uint32_t>(r)), expected);
      }
    }
  const auto check = [](const RgbaImage& image, int32_t r) {
    SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height) + " r " + std::to_string(r));
    ASSERT_EQ(blur_horizontal(image, r), naive_pass(image, r, true));
    ASSERT_EQ(blur_vertical(image, r), naive_pass(image, r, false));
    RgbaImage expected = image;
    for (int i = 0; i < 2; ++i) expected = naive_pass(naive_pass(expected, r, true), r, false);
    ASSERT_EQ(box_blur(image, static_cast<uint32_t>(r)), expected);
    ASSERT_EQ(box_blur(RgbaImage(image), static_cast<uint32_t>(r)), expected);
  };
  // Larger images at radii below and above their sides, on every road of
  // sums and divisors; tall ones keep fewer rows than they have.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{67, 45}, {1, 61}, {61, 1}, {5, 83}, {37, 70}}) {
    const RgbaImage big = random_image(rng, w, h);
    for (int32_t r : {1, 2, 4, 7, 30, 100, 101, 127, 128, 129, 200, 300, 4096}) check(big, r);
  }
  // Windows on either side of the largest 16-bit sum with room to slide
  // inside the image along either axis.
  const std::pair<uint32_t, uint32_t> long_sides[] = {{523, 7}, {7, 523}, {300, 6}, {6, 300}};
  for (auto [w, h] : long_sides) {
    const RgbaImage image = random_image(rng, w, h);
    for (int32_t r : {101, 127, 128, 200}) check(image, r);
  }
  const RgbaImage small = random_image(rng, 9, 7);
  // 16256 is the largest radius whose remainders are stepped in 16 bits.
  for (int32_t r : {4095, 4096, 16256, 16257}) check(small, r);
}

// Where the window spans the whole line, every step moves the sum by the
// last sample minus the first. A line from 0 to 255 (or back) whose first
// window sum leaves a remainder of 2r (or 0) by 2r + 1 takes the stepped
// remainder as far above (or below) its range as it ever goes.
TEST_P(BoxBlurLoopsTest, SteppedRemaindersAtTheirExtremes) {
  constexpr uint32_t n = 80;
  for (int32_t r : {128, 129, 200, 16256}) {
    for (bool up : {true, false}) {
      SCOPED_TRACE("r " + std::to_string(r) + (up ? " up" : " down"));
      const int64_t d = 2 * int64_t{r} + 1;
      // The first window: r + 1 copies of the first sample, the n - 2 inner
      // ones, and r - n + 2 copies of the last.
      const int64_t ends = up ? 255 * (r - n + 2) : 255 * (r + 1);
      const int64_t inner = ((up ? d - 1 : 0) - ends % d + d) % d;
      ASSERT_LE(inner, 255 * int64_t{n - 2});
      RgbaImage row(n, 1), column(1, n);
      int64_t left = inner;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t v = 0;
        if (i == 0 || i == n - 1) {
          v = (i == 0) == up ? 0 : 255;
        } else {
          v = static_cast<uint8_t>(std::min<int64_t>(left, 255));
          left -= v;
        }
        for (int c = 0; c < 4; ++c) row.at(i, 0)[c] = column.at(0, i)[c] = v;
      }
      ASSERT_EQ(left, 0);
      EXPECT_EQ(blur_horizontal(row, r), naive_pass(row, r, true));
      EXPECT_EQ(blur_vertical(column, r), naive_pass(column, r, false));
      RgbaImage expected = column;
      for (int i = 0; i < 2; ++i) expected = naive_pass(naive_pass(expected, r, true), r, false);
      EXPECT_EQ(box_blur(column, static_cast<uint32_t>(r)), expected);
    }
  }
}

TEST(BoxBlurTest, WorkedRows) {
  struct Case {
    std::vector<uint8_t> row;
    int32_t r;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0, 255}, 1, {85, 170}},   // windows (0, 0, 255) and (0, 255, 255)
      {{0, 0, 1}, 1, {0, 0, 0}},  // sums 0, 1, 2 truncated by 3
      {{0, 255, 0}, 0, {0, 255, 0}},
      {{255, 0, 0, 0, 0}, 2, {153, 102, 51, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<uint32_t>(c.row.size());
    RgbaImage row(n, 1), column(1, n);
    for (uint32_t i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) row.at(i, 0)[k] = column.at(0, i)[k] = c.row[i];
    const RgbaImage h = blur_horizontal(row, c.r);
    const RgbaImage v = blur_vertical(column, c.r);
    for (uint32_t i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(h.at(i, 0)[k], c.expected[i]) << i;
        EXPECT_EQ(v.at(0, i)[k], c.expected[i]) << i;
      }
  }
}

TEST(BoxBlurTest, UniformAndSingleLineImagesStayUnchanged) {
  RgbaImage uniform(13, 7);
  for (size_t i = 0; i < uniform.pixels.size(); ++i) uniform.pixels[i] = static_cast<uint8_t>(250 - i % 4 * 70);
  std::mt19937 rng(7);
  const RgbaImage one_wide = random_image(rng, 1, 9);
  const RgbaImage one_high = random_image(rng, 9, 1);
  for (uint32_t r : {1u, 3u, 20u, 1000u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(box_blur(uniform, r), uniform);
    EXPECT_EQ(blur_horizontal(one_wide, static_cast<int32_t>(r)), one_wide);
    EXPECT_EQ(blur_vertical(one_high, static_cast<int32_t>(r)), one_high);
  }
  EXPECT_EQ(box_blur(one_wide, 0), one_wide);
}

TEST(BoxBlurTest, DivisorIsExactForEveryWindowSum) {
  for (uint32_t d = 3; d <= kMaxNarrowDivisor; d += 2) {
    const NarrowBlurDivisor div(d);
    for (uint32_t s = 0; s <= 255 * d; ++s) ASSERT_EQ(div(static_cast<uint16_t>(s)), s / d) << s << " / " << d;
  }
  for (uint32_t d : {1u, 3u, 5u, 41u, 255u, 4095u, 4097u, 65535u, 65537u}) {
    const BlurDivisor div(d);
    for (uint32_t s = 0; s <= 255 * d; ++s) ASSERT_EQ(div(s), s / d) << s << " / " << d;
  }
  // The divisors whose first window sums it splits into quotient and
  // remainder for the stepped road: every one from the smallest on, and a
  // few up to the largest.
  std::vector<uint32_t> stepped_divisors;
  for (uint32_t d = kMaxNarrowDivisor + 2; d <= 801; d += 2) stepped_divisors.push_back(d);
  for (uint32_t d : {1001u, 2047u, 6001u, 8191u, 16383u, kMaxSteppedDivisor}) stepped_divisors.push_back(d);
  for (uint32_t d : stepped_divisors) {
    const BlurDivisor div(d);
    for (uint32_t s = 0; s <= 255 * d; ++s) ASSERT_EQ(div(s), s / d) << s << " / " << d;
  }
  // The largest divisors: around each multiple of d, and at the top.
  for (uint32_t d : {1048577u, 8421505u, 2 * kMaxBlurRadius + 1}) {
    const BlurDivisor div(d);
    for (uint64_t k = 0; k <= 255; ++k)
      for (int64_t e : {-2, -1, 0, 1, 2}) {
        const int64_t s = static_cast<int64_t>(k * d) + e;
        if (s < 0 || s > int64_t{255} * d) continue;
        ASSERT_EQ(div(static_cast<uint32_t>(s)), static_cast<uint32_t>(s) / d) << s << " / " << d;
      }
  }
}

}  // namespace
}  // namespace shotglaze
