// End-to-end runs with the effects switched on: what the editor receives is
// exactly what the effects give in-process, and settings beyond the limits
// fail that image alone.
#include <gtest/gtest.h>

#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::CliSandbox;

// Numbers come in as text and are pasted in unquoted, so a case can pass a literal such as -1e39
// that a float parameter could not carry. The color is a whole JSON array.
std::string config_json(bool rounded, const std::string& radius, bool shadow, const std::string& blur,
                        const std::string& ox, const std::string& oy, const std::string& color) {
  return std::string(R"({"screenshot": {"rounded_corners": )") + (rounded ? "true" : "false") +
         R"(, "corner_radius": )" + radius + R"(, "drop_shadow": )" + (shadow ? "true" : "false") +
         R"(, "shadow_blur_radius": )" + blur + R"(, "shadow_offset_x": )" + ox + R"(, "shadow_offset_y": )" + oy +
         R"(, "shadow_color": )" + color + "}}";
}

RgbaImage opaque_pattern(uint32_t w, uint32_t h) { return testing::test_pattern(w, h, /*opaque=*/true); }

// Each test writes its own config before running, since SetUp only installs the editor. Captures
// pile up in the sandbox for the whole test, so handed_over, which expects a count of exactly 1,
// can be called once per test.
class EffectsCliTest : public ::testing::Test {
 protected:
  void SetUp() override { box_.install_swappy(); }
  void put_png(const std::string& name, const RgbaImage& image) {
    testing::write_file(box_.root() / name, testing::make_rgba_png(image));
  }
  // Runs on one image and returns what the editor received, decoded.
  RgbaImage handed_over(const RgbaImage& image) {
    put_png("shot.png", image);
    const testing::CliRun run = box_.run({"shot.png"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box_.captured_count(), 1);
    // ASSERT macros cannot be used in a function that returns a value. An empty image goes back
    // instead, and the caller's own checks on it then fail.
    if (box_.captured_count() != 1) return RgbaImage();
    std::optional<RgbaImage> got = testing::decode_png_rgba8(box_.captured(1));
    EXPECT_TRUE(got);
    return got ? *got : RgbaImage();
  }
  CliSandbox box_;
};

TEST_F(EffectsCliTest, SwitchedOffEffectsIgnoreTheirSettings) {
  // The settings are deliberately not zero: an effect applied despite its switch would change the
  // pixels or the size.
  box_.write_config(config_json(false, "10", false, "10", "8", "12", "[255, 0, 0, 255]"));
  const RgbaImage image = testing::test_pattern(23, 17);  // translucent pixels too
  EXPECT_EQ(handed_over(image), image);
}

TEST_F(EffectsCliTest, RoundedCornersReachTheEditor) {
  box_.write_config(config_json(true, "10", false, "0", "0", "0", "[0, 0, 0, 255]"));
  const RgbaImage image = opaque_pattern(40, 30);
  const RgbaImage got = handed_over(image);
  ASSERT_EQ(got.width, 40u);
  ASSERT_EQ(got.height, 30u);
  EXPECT_EQ(got, *apply_rounded_corners(image, 10.0f));
  // The last pixel's center, (39.5, 29.5), lies about 13.4 from the arc's center at (30, 20), well
  // outside the radius of 10. The color bytes must be cleared along with the alpha.
  EXPECT_EQ(std::vector<uint8_t>(got.at(39, 29), got.at(39, 29) + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(std::vector<uint8_t>(got.at(20, 15), got.at(20, 15) + 4),
            std::vector<uint8_t>(image.at(20, 15), image.at(20, 15) + 4));
}

TEST_F(EffectsCliTest, DropShadowReachesTheEditor) {
  box_.write_config(config_json(false, "0", true, "10", "8", "12", "[0, 0, 0, 255]"));
  const RgbaImage image = opaque_pattern(100, 50);
  const RgbaImage got = handed_over(image);
  // The canvas grows by the offset and twice the blur radius: 100 + 8 + 20 = 128 wide and 50 + 12
  // + 20 = 82 high.
  ASSERT_EQ(got.width, 128u);
  ASSERT_EQ(got.height, 82u);
  // A fixed value, because the comparison below would still hold if apply_drop_shadow itself
  // changed.
  EXPECT_EQ(got.at(127, 81)[3], 6);
  // shadow_color is left at its default, so the comparison needs that default to draw the same
  // shadow as the config's opaque black.
  EffectsConfig s;
  s.drop_shadow = true;
  s.shadow_blur_radius = 10;
  s.shadow_offset_x = 8;
  s.shadow_offset_y = 12;
  EXPECT_EQ(got, *apply_drop_shadow(image, s));
}

TEST_F(EffectsCliTest, BothEffectsShadowTheRoundedImage) {
  box_.write_config(config_json(true, "8", true, "0", "5", "5", "[200, 30, 30, 128]"));
  const RgbaImage image = opaque_pattern(30, 20);
  const RgbaImage got = handed_over(image);
  ASSERT_EQ(got.width, 35u);
  ASSERT_EQ(got.height, 25u);
  // Rounding comes first, so the shadow is cast by the rounded outline and not by the full
  // rectangle.
  const RgbaImage rounded = *apply_rounded_corners(image, 8.0f);
  EffectsConfig s;
  s.drop_shadow = true;
  s.shadow_offset_x = 5;
  s.shadow_offset_y = 5;
  s.shadow_color = {200, 30, 30, 128};
  EXPECT_EQ(got, *apply_drop_shadow(rounded, s));
  // Without blur, the 30 x 20 silhouette moved by (5, 5) covers x 5 to 34 and y 5 to 24. That
  // makes (34, 24) its cut-off corner, while row 15 is its row 10, between the two 8-pixel
  // corners.
  EXPECT_EQ(got.at(34, 24)[3], 0);    // the silhouette's rounded corner
  EXPECT_EQ(got.at(34, 15)[3], 128);  // its straight edge at half opacity
}

TEST_F(EffectsCliTest, SettingsBeyondTheLimitsFailEachImageAndTheRunGoesOn) {
  // The numbers in the messages follow from the 4 x 3 images below. -1e39 is beyond the range of a
  // float and becomes -inf. 6e8 + 4 gives 600000004. 1e10 is held at 4294967295, and twice that
  // plus 4 gives 8589934594.
  struct Case {
    std::string config;
    std::string reason;  // after "Error processing 'x.png': "
  } cases[] = {
      {config_json(true, "-1e39", false, "0", "0", "0", "[0, 0, 0, 255]"),
       "Failed to apply rounded corners: Failed to build the outline for corner radius -inf: "
       "The path has a coordinate that is not finite"},
      {config_json(false, "0", true, "0", "6e8", "0", "[0, 0, 0, 255]"),
       "Failed to apply drop shadow: Cannot create a pixmap of 600000004 x 3 pixels: "
       "the width must be at most 536870911"},
      {config_json(false, "0", true, "1e10", "0", "0", "[0, 0, 0, 255]"),
       "Failed to apply drop shadow: The shadow canvas would be 8589934594 pixels wide, more than 4294967295"},
  };
  put_png("a.png", opaque_pattern(4, 3));
  put_png("b.png", opaque_pattern(4, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Replaces the previous case's config in the same sandbox. The capture count stays 0 across
    // cases because no image gets as far as the editor.
    box_.write_config(c.config);
    const testing::CliRun run = box_.run({"a.png", "b.png"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "Error processing 'a.png': " + c.reason + "\nError processing 'b.png': " + c.reason + "\n");
    EXPECT_EQ(box_.captured_count(), 0);
  }
}

}  // namespace
}  // namespace shotglaze
