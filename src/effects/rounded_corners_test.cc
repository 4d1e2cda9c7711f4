#include "effects/rounded_corners.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "effects/pixmap.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::test_pattern;

RgbaImage plain_conversion(const RgbaImage& image) {
  Result<Pixmap> pm = image_to_pixmap(image);
  EXPECT_TRUE(pm);
  return pixmap_to_image(std::move(*pm));
}

RgbaImage rounded(const RgbaImage& image, float radius) {
  Result<RgbaImage> out = apply_rounded_corners(image, radius);
  EXPECT_TRUE(out) << render_one_line(out.error());
  return out ? *out : RgbaImage();
}

// The effect's steps over the whole image: a mask of the image's size, the
// whole image into a pixmap, destination-in with the whole mask, and back.
RgbaImage reference_rounded(const RgbaImage& image, float corner_radius) {
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  const float r = std::min(std::min(corner_radius, w * 0.5f), h * 0.5f);
  Result<AlphaMask> mask = AlphaMask::create(image.width, image.height);
  Result<Path> path = rounded_rect_path(0, 0, w, h, r);
  EXPECT_TRUE(mask && path);
  EXPECT_TRUE(fill_path(*path, *mask));
  Result<Pixmap> pm = image_to_pixmap(image);
  EXPECT_TRUE(draw(*mask, *pm, 0, 0, DrawOp::DestinationIn));
  return pixmap_to_image(std::move(*pm));
}

TEST(RoundedCornersTest, MatchesTheWholeImageStepsByteForByte) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  // Odd sizes, lines, sizes around where the corner squares meet, and ones
  // wider and taller than the rasteriser's tiles.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2},   {3, 7},   {7, 3},    {11, 11},
                                                 {13, 5}, {27, 26}, {31, 64}, {64, 31}, {101, 57}, {150, 121}, {16390, 3}, {5, 16390}};
  const float radii[] = {0.0f, -3.0f, -40.0f, 0.3f, 0.5f, 1.0f, 2.5f, 4.0f, 5.49f, 5.5f, 12.0f, 12.7f, 13.0f, 20.0f, 1e6f};
  for (auto [w, h] : sizes) {
    RgbaImage image(w, h);
    // Opaque, transparent and translucent pixels.
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const int k = kind(rng);
      image.pixels[i] = static_cast<uint8_t>(i % 4 != 3 || k == 3 ? byte(rng) : k == 0 ? 0 : 255);
    }
    for (float r : radii) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << " r " << r);
      const RgbaImage got = rounded(image, r), want = reference_rounded(image, r);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          ASSERT_EQ(std::vector<uint8_t>(got.at(x, y), got.at(x, y) + 4), std::vector<uint8_t>(want.at(x, y), want.at(x, y) + 4))
              << x << "," << y;
    }
  }
}

TEST(RoundedCornersTest, RadiusZeroOrNegativeOnlyConverts) {
  const RgbaImage image = test_pattern(23, 17);
  const RgbaImage expected = plain_conversion(image);
  for (float r : {0.0f, -0.0f, -5.0f, -1e7f, -1e30f}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rounded(image, r), expected);
  }
}

TEST(RoundedCornersTest, RadiusIsCappedAtHalfTheShorterSide) {
  const RgbaImage image = test_pattern(100, 40, /*opaque=*/true);
  const RgbaImage capped = rounded(image, 20.0f);
  for (float r : {20.5f, 50.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rounded(image, r), capped);
  }
  // With r = 20 the curves of each short side meet at its middle: the middle
  // rows of the outermost columns are cut only by the anti-aliasing there.
  EXPECT_GT(capped.at(0, 19)[3], 0);
  EXPECT_LT(capped.at(0, 10)[3], 10);
  EXPECT_EQ(capped.at(50, 0)[3], 255);
}

TEST(RoundedCornersTest, OpaqueImageKeepsItsInteriorAndLosesItsCorners) {
  const uint32_t w = 60, h = 40;
  const float r = 10.0f;
  const RgbaImage image = test_pattern(w, h, /*opaque=*/true);
  const RgbaImage out = rounded(image, r);
  ASSERT_EQ(out.width, w);
  ASSERT_EQ(out.height, h);
  double removed = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = out.at(x, y);
      const uint8_t* q = image.at(x, y);
      const bool in_corner_square = (x < 10 || x >= w - 10) && (y < 10 || y >= h - 10);
      if (!in_corner_square) {
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(q, q + 4)) << x << "," << y;
      } else if (p[3] == 0) {
        ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
      } else {
        // A partly covered opaque pixel keeps about its colour.
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], q[c], 255.0 / p[3] + 1) << x << "," << y;
      }
      removed += (255 - p[3]) / 255.0;
    }
  for (auto [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}})
    EXPECT_EQ(std::vector<uint8_t>(out.at(x, y), out.at(x, y) + 4), std::vector<uint8_t>(4, 0));
  // Each quadratic corner removes r * r / 6 (a circular arc would remove
  // about 0.215 * r * r).
  EXPECT_NEAR(removed, 4 * r * r / 6, 0.5);
}

TEST(RoundedCornersTest, CoverageRisesMonotonicallyAcrossACornerAndIsSymmetric) {
  const uint32_t w = 41, h = 31;
  const RgbaImage out = rounded(RgbaImage(w, h, std::vector<uint8_t>(size_t{w} * h * 4, 255)), 12.0f);
  const auto alpha = [&](uint32_t x, uint32_t y) { return out.at(x, y)[3]; };
  for (uint32_t i = 1; i < 12; ++i) {
    EXPECT_GE(alpha(i, i), alpha(i - 1, i - 1)) << i;  // along the diagonal
    EXPECT_GE(alpha(i, 0), alpha(i - 1, 0)) << i;      // along the top edge
    EXPECT_GE(alpha(0, i), alpha(0, i - 1)) << i;      // down the left edge
  }
  // The corner curve is the parabola sqrt(x) + sqrt(y) = sqrt(12), whose
  // midpoint lies r/4 = 3 in from the corner. It misses pixel (2, 2) and
  // covers 0.4504 of pixel (2, 3), by numeric integration.
  EXPECT_EQ(alpha(2, 2), 0);
  EXPECT_NEAR(alpha(2, 3), 114.85, 1.5);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(alpha(x, y), alpha(w - 1 - x, y)) << x << "," << y;
      ASSERT_EQ(alpha(x, y), alpha(x, h - 1 - y)) << x << "," << y;
    }
}

TEST(RoundedCornersTest, SinglePixel) {
  // r is capped at 0.5: the four curves leave 5/6 of the pixel.
  for (float r : {0.5f, 3.0f}) {
    const RgbaImage out = rounded(RgbaImage(1, 1, {200, 100, 50, 255}), r);
    ASSERT_EQ(out.pixels.size(), 4u);
    EXPECT_NEAR(out.pixels[3], 255.0 * 5 / 6, 2);
    EXPECT_NEAR(out.pixels[0], 200, 1);
  }
  EXPECT_EQ(rounded(RgbaImage(1, 1, {200, 100, 50, 255}), 0.0f), RgbaImage(1, 1, {200, 100, 50, 255}));
}

TEST(RoundedCornersTest, RefusesWhatNoPixmapOrOutlineCanHold) {
  RgbaImage too_wide;  // never allocated: the size is refused first
  too_wide.width = 536870912;
  too_wide.height = 1;
  struct Case {
    RgbaImage image;
    float radius;
    const char* error;
  } cases[] = {
      {RgbaImage(0, 5), 4.0f,
       "Failed to apply rounded corners: Cannot create a pixmap of 0 x 5 pixels: both sides must be at least 1"},
      {RgbaImage(5, 0), 4.0f,
       "Failed to apply rounded corners: Cannot create a pixmap of 5 x 0 pixels: both sides must be at least 1"},
      {too_wide, 4.0f,
       "Failed to apply rounded corners: Cannot create a pixmap of 536870912 x 1 pixels: "
       "the width must be at most 536870911"},
      {RgbaImage(4, 4), -std::numeric_limits<float>::infinity(),
       "Failed to apply rounded corners: Failed to build the outline for corner radius -inf: "
       "The path has a coordinate that is not finite"},
  };
  for (Case& c : cases) {
    Result<RgbaImage> out = apply_rounded_corners(std::move(c.image), c.radius);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(render_one_line(out.error()), c.error);
  }
}

TEST(RoundedRectPathTest, IssuesTheOutlineInOrder) {
  Result<Path> path = rounded_rect_path(1, 2, 10, 6, 2);
  ASSERT_TRUE(path);
  const auto& s = path->segments();
  ASSERT_EQ(s.size(), 10u);
  using V = Path::Verb;
  const V verbs[] = {V::Move, V::Line, V::Cubic, V::Line, V::Cubic, V::Line, V::Cubic, V::Line, V::Cubic, V::Close};
  // End point of each segment: the top edge from (3, 2) to (9, 2), then
  // clockwise round the rectangle from (1, 2) to (11, 8).
  const std::pair<double, double> ends[] = {{3, 2}, {9, 2}, {11, 4}, {11, 6}, {9, 8}, {3, 8}, {1, 6}, {1, 4}, {3, 2}};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].verb, verbs[i]) << i;
    if (i == 9) break;
    const int end = s[i].verb == V::Cubic ? 4 : 0;
    EXPECT_DOUBLE_EQ(s[i].pts[end], ends[i].first) << i;
    EXPECT_DOUBLE_EQ(s[i].pts[end + 1], ends[i].second) << i;
  }
  // The top-right corner's cubic has its control points two thirds of the
  // way from each end towards the corner (11, 2).
  EXPECT_DOUBLE_EQ(s[2].pts[0], 9 + 2.0 / 3 * 2);
  EXPECT_DOUBLE_EQ(s[2].pts[1], 2);
  EXPECT_DOUBLE_EQ(s[2].pts[2], 11);
  EXPECT_DOUBLE_EQ(s[2].pts[3], 4 - 2.0 / 3 * 2);
}

}  // namespace
}  // namespace shotglaze
