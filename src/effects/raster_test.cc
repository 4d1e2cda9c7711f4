#include "effects/raster.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/simd_targets.h"

namespace shotglaze {
namespace {

using Px = std::array<uint8_t, 4>;

Path rect_path(float x0, float y0, float x1, float y1) {
  PathBuilder b;
  b.move_to(x0, y0);
  b.line_to(x1, y0);
  b.line_to(x1, y1);
  b.line_to(x0, y1);
  b.close();
  Result<Path> p = std::move(b).finish();
  EXPECT_TRUE(p);
  return *p;
}

AlphaMask filled(uint32_t w, uint32_t h, const Path& path) {
  Result<AlphaMask> mask = AlphaMask::create(w, h);
  EXPECT_TRUE(mask);
  EXPECT_TRUE(fill_path(path, *mask));
  return std::move(*mask);
}

Pixmap solid(uint32_t w, uint32_t h, Px px) {
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = px[i % 4];
  return Pixmap::adopt(w, h, std::move(bytes));
}

Px at(const Pixmap& p, uint32_t x, uint32_t y) {
  const uint8_t* q = p.at(x, y);
  return {q[0], q[1], q[2], q[3]};
}

TEST(RasterTest, FillCoverageFollowsTheCoveredArea) {
  // Columns 0..3 covered by 1, 1/2, 1/4 and nothing; the rows by 1 and 1/2.
  const AlphaMask mask = filled(4, 2, rect_path(0, 0, 2.25f, 1.5f));
  EXPECT_EQ(mask.at(0, 0), 255);
  EXPECT_EQ(mask.at(1, 0), 255);
  EXPECT_NEAR(mask.at(2, 0), 64, 2);
  EXPECT_EQ(mask.at(3, 0), 0);
  EXPECT_NEAR(mask.at(0, 1), 128, 1);
  EXPECT_NEAR(mask.at(2, 1), 32, 2);
}

TEST(RasterTest, FillingABandOfRowsGivesThoseRowsOfTheWholeFill) {
  // Curved ends joined by vertical sides, the only edges crossing the
  // bands' borders; over a plane taller than one tile.
  PathBuilder b;
  b.move_to(0.0f, 6.5f);
  b.quad_to(0.0f, 0.0f, 4.5f, 0.3f);
  b.quad_to(9.0f, 0.0f, 9.0f, 6.5f);
  b.line_to(9.0f, 16380.5f);
  b.quad_to(9.0f, 16390.0f, 4.5f, 16389.0f);
  b.quad_to(0.0f, 16390.0f, 0.0f, 16380.5f);
  b.close();
  Result<Path> path = std::move(b).finish();
  ASSERT_TRUE(path);
  const AlphaMask whole = filled(9, 16390, *path);
  for (auto [y, h] : {std::pair<uint32_t, uint32_t>{0, 8}, {0, 16390}, {16379, 11}, {16383, 7}, {100, 3}, {16372, 13}}) {
    SCOPED_TRACE(::testing::Message() << "rows " << y << " + " << h);
    Result<AlphaMask> band = AlphaMask::create(9, h);
    ASSERT_TRUE(band);
    ASSERT_TRUE(fill_path(*path, *band, y));
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < 9; ++i) ASSERT_EQ(band->at(i, j), whole.at(i, y + j)) << i << "," << j;
  }
}

TEST(RasterTest, FillUsesTheNonZeroRule) {
  // Two overlapping squares of the same direction: the overlap stays filled.
  PathBuilder b;
  for (float o : {0.0f, 2.0f}) {
    b.move_to(o, o);
    b.line_to(o + 4, o);
    b.line_to(o + 4, o + 4);
    b.line_to(o, o + 4);
    b.close();
  }
  Result<Path> path = std::move(b).finish();
  ASSERT_TRUE(path);
  const AlphaMask mask = filled(6, 6, *path);
  EXPECT_EQ(mask.at(3, 3), 255);
  EXPECT_EQ(mask.at(0, 5), 0);
}

TEST(RasterTest, QuadraticCurvesAreExactCubics) {
  // The region under the parabola from (0, 4) through control (4, -4) to
  // (8, 4) and back along y = 4 has area 2/3 * 8 * 4; the top pixel row it
  // reaches is y = 0 (the apex lies at y = 0).
  PathBuilder b;
  b.move_to(0, 4);
  b.quad_to(4, -4, 8, 4);
  b.close();
  Result<Path> path = std::move(b).finish();
  ASSERT_TRUE(path);
  const AlphaMask mask = filled(8, 4, *path);
  int total = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) total += mask.at(x, y);
  EXPECT_NEAR(total / 255.0, 2.0 / 3 * 8 * 4, 0.1);
  EXPECT_GT(mask.at(3, 0), 0);
  EXPECT_EQ(mask.at(0, 0), 0);
}

TEST(RasterTest, NonFiniteCoordinatesRefuseThePath) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    PathBuilder b;
    b.move_to(0, 0);
    b.quad_to(bad, 0, 1, 1);
    b.close();
    Result<Path> path = std::move(b).finish();
    ASSERT_FALSE(path);
    EXPECT_EQ(render_one_line(path.error()), "The path has a coordinate that is not finite");
  }
}

TEST(RasterTest, DrawOperators) {
  const Px src{128, 0, 0, 128};
  const Px dst{0, 0, 200, 255};
  struct Case {
    DrawOp op;
    Px expected;
  } cases[] = {
      {DrawOp::Source, src},
      // 200 * (255 - 128) / 255 = 99.6, which pixman rounds to 100.
      {DrawOp::Over, {128, 0, 100, 255}},
      // Each byte times 128 / 255, rounded: 200 -> 100.4 -> 100, 255 -> 128.
      {DrawOp::DestinationIn, {0, 0, 100, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    Pixmap d = solid(1, 1, dst);
    ASSERT_TRUE(draw(solid(1, 1, src), d, 0, 0, c.op));
    EXPECT_EQ(at(d, 0, 0), c.expected);
  }
  // A transparent source leaves OVER's destination alone and clears SOURCE's.
  Pixmap d = solid(1, 1, dst);
  ASSERT_TRUE(draw(solid(1, 1, {0, 0, 0, 0}), d, 0, 0, DrawOp::Over));
  EXPECT_EQ(at(d, 0, 0), dst);
}

TEST(RasterTest, MaskDestinationInScalesByCoverage) {
  // Row 0 fully covered, row 1 up to x = 1.5, row 2 not at all.
  PathBuilder b;
  b.move_to(0, 0);
  b.line_to(3, 0);
  b.line_to(3, 1);
  b.line_to(1.5f, 1);
  b.line_to(1.5f, 2);
  b.line_to(0, 2);
  b.close();
  Result<Path> path = std::move(b).finish();
  ASSERT_TRUE(path);
  const AlphaMask mask = filled(3, 3, *path);
  const Px px{10, 20, 200, 200};
  Pixmap d = solid(3, 3, px);
  ASSERT_TRUE(draw(mask, d, 0, 0, DrawOp::DestinationIn));
  for (uint32_t x = 0; x < 3; ++x) {
    EXPECT_EQ(at(d, x, 0), px) << x;
    EXPECT_EQ(at(d, x, 2), (Px{0, 0, 0, 0})) << x;
  }
  EXPECT_EQ(at(d, 0, 1), px);
  const Px half = at(d, 1, 1);
  EXPECT_NEAR(half[2], 100, 1);
  EXPECT_EQ(half[2], half[3]);
  EXPECT_EQ(at(d, 2, 1), (Px{0, 0, 0, 0}));
}

TEST(RasterTest, DrawIsClippedToTheDestination) {
  // A 3 x 2 source of distinct pixels at each offset onto a 4 x 3 canvas.
  std::vector<uint8_t> bytes(6 * 4, 255);
  for (size_t i = 0; i < 6; ++i) bytes[i * 4] = bytes[i * 4 + 1] = bytes[i * 4 + 2] = static_cast<uint8_t>(i + 1);
  const Pixmap src = Pixmap::adopt(3, 2, bytes);
  for (int32_t y = -3; y <= 4; ++y)
    for (int32_t x = -4; x <= 5; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      Pixmap d = solid(4, 3, {0, 0, 0, 0});
      ASSERT_TRUE(draw(src, d, x, y, DrawOp::Source));
      for (int32_t dy = 0; dy < 3; ++dy)
        for (int32_t dx = 0; dx < 4; ++dx) {
          const int32_t sx = dx - x, sy = dy - y;
          const uint8_t v = sx >= 0 && sx < 3 && sy >= 0 && sy < 2 ? static_cast<uint8_t>(sy * 3 + sx + 1) : 0;
          ASSERT_EQ(at(d, dx, dy), (Px{v, v, v, static_cast<uint8_t>(v ? 255 : 0)})) << dx << "," << dy;
        }
    }
  Pixmap d = solid(2, 2, {9, 9, 9, 9});
  EXPECT_TRUE(draw(src, d, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), DrawOp::Source));
  EXPECT_EQ(at(d, 1, 1), (Px{9, 9, 9, 9}));
}

TEST(RasterTest, SurfacesBeyondTheLibrariesSixteenBitLimits) {
  // Fills and draws are tiled, so surfaces wider or taller than 32767 pixels
  // work to their far end.
  const uint32_t long_side = 40000;
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "tall");
    const uint32_t w = wide ? long_side : 1, h = wide ? 1 : long_side;
    // The last pixel is half covered, every other one fully.
    const AlphaMask mask = filled(
        w, h,
        rect_path(0, 0, static_cast<float>(w) - (wide ? 0.5f : 0.0f), static_cast<float>(h) - (wide ? 0.0f : 0.5f)));
    EXPECT_EQ(wide ? mask.at(w - 2, 0) : mask.at(0, h - 2), 255);
    EXPECT_NEAR(mask.at(w - 1, h - 1), 128, 1);

    Pixmap d = solid(w, h, {0, 0, 0, 0});
    ASSERT_TRUE(draw(solid(w, h, {0, 0, 255, 255}), d, 0, 0, DrawOp::Over));
    ASSERT_TRUE(draw(mask, d, 0, 0, DrawOp::DestinationIn));
    EXPECT_EQ(at(d, w - 1, h - 1)[3], mask.at(w - 1, h - 1));
    EXPECT_EQ(wide ? at(d, 33000, 0) : at(d, 0, 33000), (Px{0, 0, 255, 255}));
  }
}

// Rows of `stride` bytes mapped without backing: only the pages a test
// touches cost memory, so rows can lie gigabytes apart.
class SparseRows {
 public:
  SparseRows(size_t stride, uint32_t rows) : stride_(stride), length_(stride * rows) {
    void* p = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~SparseRows() {
    if (base_ != nullptr) ::munmap(base_, length_);
  }
  SparseRows(const SparseRows&) = delete;
  SparseRows& operator=(const SparseRows&) = delete;
  uint8_t* row(uint32_t y) const { return base_ + y * stride_; }
  PixmapView view(uint32_t width, uint32_t height) const { return {base_, width, height, stride_}; }
  bool ok() const { return base_ != nullptr; }

 private:
  size_t stride_;
  size_t length_;
  uint8_t* base_;
};

// The widest pixmap's rows lie 2 GiB apart, so a few rows into a surface
// the offsets exceed a signed 32-bit int, counted in bytes and even in
// 32-bit words.
TEST(RasterTest, DrawsReachRowsGigabytesApart) {
  if constexpr (sizeof(void*) < 8) GTEST_SKIP() << "rows 2 GiB apart need a 64-bit address space";
  const size_t stride = size_t{Pixmap::kMaxWidth} * 4;
  const uint32_t rows = 10, w = 3;
  SparseRows src(stride, rows), dst(stride, rows);
  ASSERT_TRUE(src.ok() && dst.ok());
  const Px s{100, 50, 0, 128}, d{0, 0, 200, 255};
  struct Case {
    DrawOp op;
    Px expected;
  } cases[] = {{DrawOp::Source, s}, {DrawOp::Over, {100, 50, 100, 255}}, {DrawOp::DestinationIn, {0, 0, 100, 128}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(src.row(y) + x * 4, s.data(), 4);
        std::memcpy(dst.row(y) + x * 4, d.data(), 4);
      }
    ASSERT_TRUE(draw(src.view(w, rows), dst.view(w, rows), 0, 0, c.op));
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* q = dst.row(y) + x * 4;
        ASSERT_EQ((Px{q[0], q[1], q[2], q[3]}), c.expected) << x << "," << y;
      }
  }
  // A mask that covers half of each pixel onto rows as far apart.
  const AlphaMask mask = filled(1, rows, rect_path(0, 0, 0.5f, static_cast<float>(rows)));
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst.row(y), d.data(), 4);
  ASSERT_TRUE(draw(mask, dst.view(1, rows), 0, 0, DrawOp::DestinationIn));
  for (uint32_t y = 0; y < rows; ++y) ASSERT_NEAR(dst.row(y)[2], 100, 1) << y;
  // A colour through a mask, and a scaled pixmap, onto the same rows.
  const AlphaMask full = filled(1, rows, rect_path(0, 0, 1, static_cast<float>(rows)));
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst.row(y), d.data(), 4);
  ASSERT_TRUE(draw_colour({100, 50, 0, 128}, full, dst.view(1, rows), 0, 0, DrawOp::Over));
  for (uint32_t y = 0; y < rows; ++y)
    ASSERT_EQ((Px{dst.row(y)[0], dst.row(y)[1], dst.row(y)[2], dst.row(y)[3]}), (Px{100, 50, 100, 255})) << y;
  Result<Pixmap> small = Pixmap::create(1, 1);
  ASSERT_TRUE(small);
  std::memcpy(small->data(), s.data(), 4);
  ASSERT_TRUE(draw_scaled(*small, dst.view(1, rows), 1.0, 0.0, 0.0, DrawOp::Source));
  for (uint32_t y = 0; y < rows; ++y)
    ASSERT_EQ((Px{dst.row(y)[0], dst.row(y)[1], dst.row(y)[2], dst.row(y)[3]}), s) << y;
}

// A mask as wide as the widest pixmap, filled in its last rows.
TEST(RasterTest, FillsReachRowsFarApart) {
  if constexpr (sizeof(void*) < 8) GTEST_SKIP() << "a mask of 3 GiB needs a 64-bit address space";
  const uint32_t rows = 6;
  Result<AlphaMask> mask = AlphaMask::create(Pixmap::kMaxWidth, rows);
  ASSERT_TRUE(mask);
  ASSERT_TRUE(fill_path(rect_path(1, 4, 3, 6), *mask));
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < 4; ++x) ASSERT_EQ(mask->at(x, y), y >= 4 && x >= 1 && x < 3 ? 255 : 0) << x << "," << y;
}

TEST(RasterTest, FarAwayCoordinatesDoNotWrap) {
  // Coordinates far beyond the 24.8 fixed point range of the filler: the
  // rectangle still covers the whole mask.
  for (float far : {1e7f, 1e30f}) {
    SCOPED_TRACE(far);
    const AlphaMask mask = filled(3, 3, rect_path(-far, -far, far, far));
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(mask.at(x, y), 255);
  }
}

// Shrinking averages the source over each destination pixel's footprint:
// exactly at 2:1 (the mean of four, halves rounded up), within one of the
// exact area average where footprints cut pixels, the same bytes drawn part
// by part as at once, an opaque source still opaque and no colour above its
// alpha.
TEST(RasterTest, ShrinkingAveragesEachFootprint) {
  const uint32_t sw = 60, sh = 45;
  std::vector<uint8_t> bytes(size_t{sw} * sh * 4);
  uint32_t seed = 7;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    seed = seed * 1103515245 + 12345;
    const auto a = static_cast<uint8_t>(seed >> 24);
    for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<uint8_t>((seed >> (8 * c)) % (a + 1u));
    bytes[i + 3] = a;
  }
  const Pixmap src = Pixmap::adopt(sw, sh, bytes);
  const auto source = [&](int64_t x, int64_t y, int c) {
    return static_cast<double>(src.at(static_cast<uint32_t>(std::clamp<int64_t>(x, 0, sw - 1)),
                                      static_cast<uint32_t>(std::clamp<int64_t>(y, 0, sh - 1)))[c]);
  };
  {
    Pixmap half = solid(30, 22, {0, 0, 0, 0});
    ASSERT_TRUE(draw_scaled(src, view_of(half), 0.5, 0.0, 0.0, DrawOp::Source));
    for (uint32_t y = 0; y < 22; ++y)
      for (uint32_t x = 0; x < 30; ++x)
        for (int c = 0; c < 4; ++c) {
          const double sum = source(2 * x, 2 * y, c) + source(2 * x + 1, 2 * y, c) + source(2 * x, 2 * y + 1, c) +
                             source(2 * x + 1, 2 * y + 1, c);
          ASSERT_EQ(half.at(x, y)[c], static_cast<int>(std::floor(sum / 4 + 0.5))) << x << "," << y << " " << c;
        }
  }
  // 3:2 with the source moved by a fraction of a pixel: footprints of 1.5
  // pixels, cut in halves and by the offset.
  const double scale = 2.0 / 3.0, ox = -0.25, oy = 0.4;
  const uint32_t dw = 40, dh = 31;
  Pixmap whole = solid(dw, dh, {0, 0, 0, 0});
  ASSERT_TRUE(draw_scaled(src, view_of(whole), scale, ox, oy, DrawOp::Source));
  const auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      const double x0 = (x - ox) / scale, x1 = (x + 1 - ox) / scale, y0 = (y - oy) / scale, y1 = (y + 1 - oy) / scale;
      const uint8_t* q = whole.at(x, y);
      ASSERT_LE(q[0], q[3]);
      ASSERT_LE(q[1], q[3]);
      ASSERT_LE(q[2], q[3]);
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (auto sy = static_cast<int64_t>(std::floor(y0)); sy < y1; ++sy)
          for (auto sx = static_cast<int64_t>(std::floor(x0)); sx < x1; ++sx)
            sum += overlap(sx, sx + 1, x0, x1) * overlap(sy, sy + 1, y0, y1) * source(sx, sy, c);
        ASSERT_NEAR(q[c], sum / ((x1 - x0) * (y1 - y0)), 1.0) << x << "," << y << " " << c;
      }
    }
  // Part by part, from odd columns and rows on.
  Pixmap parts = solid(dw, dh, {0, 0, 0, 0});
  for (auto [x0, y0, w, h] : {std::array<uint32_t, 4>{0, 0, 7, 31}, {7, 0, 33, 3}, {7, 3, 1, 28}, {8, 3, 32, 28}}) {
    const PixmapView part{parts.at(x0, y0), w, h, parts.stride()};
    ASSERT_TRUE(draw_scaled(src, part, scale, ox, oy, DrawOp::Source, x0, y0));
  }
  ASSERT_TRUE(std::equal(parts.bytes().begin(), parts.bytes().end(), whole.bytes().begin()));
  // With every version of the vector code.
  testing::for_each_simd_target([&] {
    Pixmap again = solid(dw, dh, {0, 0, 0, 0});
    ASSERT_TRUE(draw_scaled(src, view_of(again), scale, ox, oy, DrawOp::Source));
    ASSERT_TRUE(std::equal(again.bytes().begin(), again.bytes().end(), whole.bytes().begin()));
  });
  // An opaque source, shrunk by a factor no footprint fits evenly.
  const Pixmap opaque = solid(397, 211, {200, 10, 90, 255});
  Pixmap small = solid(13, 7, {0, 0, 0, 0});
  ASSERT_TRUE(draw_scaled(opaque, view_of(small), 13.0 / 397.0, 0.0, -0.3, DrawOp::Source));
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(at(small, x, y), (Px{200, 10, 90, 255})) << x << "," << y;
}

}  // namespace
}  // namespace shotglaze
