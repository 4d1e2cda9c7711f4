#include "effects/padding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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
    // The canvas for a later step that lays the image on it itself: the
    // final canvas, transparent, or none where apply_padding hands the
    // image back.
    Result<std::optional<PaddedCanvas>> room = padded_canvas(image.width, image.height, c.have, c.padding);
    ASSERT_TRUE(room);
    ASSERT_EQ(room->has_value(), c.want != c.have);
    if (!*room) continue;
    EXPECT_EQ((*room)->margins, c.want);
    const Pixmap& canvas = (*room)->pixmap;
    EXPECT_EQ(canvas.width(), out->width + c.have.left + c.have.right);
    EXPECT_EQ(canvas.height(), out->height + c.have.top + c.have.bottom);
    EXPECT_TRUE(std::all_of(canvas.data(), canvas.data() + canvas.bytes().size(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(PaddingTest, ZeroNegativeAndNaNLeaveTheImageAsItIs) {
  for (float p : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Result<RgbaImage> out = apply_padding(pattern(4, 3), {}, p);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, pattern(4, 3));
  }
}

// apply_padding and padded_canvas fail alike, except that a buffer the
// system refuses is the canvas each would make: apply_padding's is the
// image grown by what the later step will not add, padded_canvas's the
// final one.
TEST(PaddingTest, ACanvasNoPixmapCanHoldFails) {
  const struct {
    Margins later;
    float padding;
    const char* error;
    const char* canvas_error = nullptr;  // where padded_canvas's differs
  } cases[] = {
      {{}, 3e9f, "Failed to apply padding: The padded canvas would be 6000000002 pixels wide, more than 4294967295"},
      // The final canvas counts the margins the later step adds.
      {{0, 0, 536870000, 0}, 1000.0f,
       "Failed to apply padding: Cannot create a pixmap of 536871002 x 2002 pixels: the width must be at most "
       "536870911"},
#if !defined(__SANITIZE_ADDRESS__)  // whose allocator ends the process instead
      // Some 640 PB, which no system gives.
      {{}, 2e8f,
       "Failed to apply padding: Cannot create a pixmap of 400000002 x 400000002 pixels: Cannot allocate memory "
       "(os error 12)"},
      {{5, 6, 7, 8}, 2e8f,
       "Failed to apply padding: Cannot create a pixmap of 399999990 x 399999988 pixels: Cannot allocate memory "
       "(os error 12)",
       "Failed to apply padding: Cannot create a pixmap of 400000002 x 400000002 pixels: Cannot allocate memory "
       "(os error 12)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result<RgbaImage> out = apply_padding(pattern(2, 2), c.later, c.padding);
    ASSERT_FALSE(out);
    EXPECT_EQ(render_one_line(out.error()), c.error);
    Result<std::optional<PaddedCanvas>> room = padded_canvas(2, 2, c.later, c.padding);
    ASSERT_FALSE(room);
    EXPECT_EQ(render_one_line(room.error()), c.canvas_error != nullptr ? c.canvas_error : c.error);
  }
  Result<std::optional<PaddedCanvas>> high = padded_canvas(2, 4294967000u, {}, 1000.0f);
  ASSERT_FALSE(high);
  EXPECT_EQ(render_one_line(high.error()),
            "Failed to apply padding: The padded canvas would be 4294969000 pixels high, more than 4294967295");
}

}  // namespace
}  // namespace shotglaze
