// End-to-end runs with the frame's members: without them the editor receives
// today's bytes; with them, exactly the bytes of the in-process steps in
// their order (corners, border, padding, shadow, background layers); and a
// wallpaper that cannot be loaded fails each image with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/load_image.h"
#include "effects/background.h"
#include "effects/border.h"
#include "effects/drop_shadow.h"
#include "effects/padding.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::CliSandbox;

// The members without enclosing braces or a trailing comma, so a test can append more of them,
// each starting with its own comma, and then close both objects. The values must stay equal to
// those in seven(), because the expected bytes are computed from that struct while the program
// reads this text.
const std::string kSeven = R"("rounded_corners": true, "corner_radius": 6, "drop_shadow": true,
  "shadow_blur_radius": 4, "shadow_offset_x": -2, "shadow_offset_y": 3, "shadow_color": [0, 0, 0, 160])";

EffectsConfig seven() {
  EffectsConfig s;
  s.rounded_corners = true;
  s.corner_radius = 6;
  s.drop_shadow = true;
  s.shadow_blur_radius = 4;
  s.shadow_offset_x = -2;
  s.shadow_offset_y = 3;
  s.shadow_color = {0, 0, 0, 160};
  return s;
}

// The corners and the shadow alone, as the program has always made them.
std::vector<uint8_t> corners_and_shadow(const RgbaImage& image) {
  // The radius is passed on its own here and must match the corner_radius in seven().
  return *encode_png(*apply_drop_shadow(*apply_rounded_corners(image, 6.0f), seven()));
}

TEST(FrameCliTest, WithoutTheNewMembersOrWithThemAtZeroTheEditorGetsTodaysBytes) {
  CliSandbox box;
  box.install_swappy();
  const RgbaImage image = testing::test_pattern(41, 27);  // translucent pixels too
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(image));
  const std::vector<uint8_t> today = corners_and_shadow(image);
  // Each entry is spliced in right after kSeven, hence the leading commas. The empty one is the
  // plain run, and the last one shows that a negative padding and a border of width 0 change
  // nothing.
  const std::string members[] = {
      "",
      R"(, "padding": 0)",
      R"(, "padding": 2)",  // no more than the shadow's own margins (2, 4, 4, 7)
      R"(, "padding": -20, "border": {"width": 0, "color": [255, 0, 0, 255]})",
  };
  // Captures pile up in the one sandbox and are numbered from 1, so the count after each run
  // proves that the editor got exactly one more image and is also that image's number.
  int runs = 0;
  for (const std::string& extra : members) {
    SCOPED_TRACE(extra);
    box.write_config(R"({"screenshot": {)" + kSeven + extra + "}}");
    const testing::CliRun run = box.run({"shot.png"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(box.captured_count(), ++runs);
    EXPECT_EQ(box.captured(runs), today);
  }
}

TEST(FrameCliTest, TheEditorReceivesTheFramedImage) {
  CliSandbox box;
  box.install_swappy();
  const RgbaImage image = testing::test_pattern(41, 27, true);
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(image));
  // Larger than the 67 x 53 canvas both ways and of other proportions, so the wallpaper cannot
  // simply match the canvas pixel for pixel.
  const RgbaImage paper = testing::test_pattern(300, 90, true);
  // Once beside config.json (named relatively), once under HOME.
  testing::write_file(box.home() / ".config/vantadesk/walls/paper.png", testing::make_rgba_png(paper));
  testing::write_file(box.home() / "paper.png", testing::make_rgba_png(paper));

  // The border and gradient values are repeated in the JSON below, so change both together.
  const Border border{2.0f, {250, 250, 250, 255}};
  const Gradient gradient{{255, 120, 80, 90}, {90, 60, 200, 255}, 135.0f};
  std::vector<uint8_t> want;
  {
    RgbaImage out = *apply_rounded_corners(image, 6.0f);
    // The border takes the same radius as the corners and leaves the image at 41 x 27, as the
    // final size checked below shows.
    out = *apply_border(std::move(out), border, true, 6.0f);
    // The layout has to be taken before the padding, while `out` still has the image's own size.
    // Its margins (left, top, right, bottom) are what the shadow will add later, and the padding
    // adds only the rest: if the shadow brings 7 on a side that needs 13, the padding adds 6
    // there.
    const ShadowLayout at = *shadow_layout(out.width, out.height, seven());
    const Margins later{at.image_x, at.image_y, at.canvas_width - out.width - at.image_x,
                        at.canvas_height - out.height - at.image_y};
    out = *apply_padding(std::move(out), later, 12.5f);
    out = *apply_drop_shadow(out, seven());
    const Pixmap wallpaper = *image_to_pixmap(paper);
    out = *apply_background(std::move(out), {std::array<uint8_t, 4>{0, 0, 0, 255}, &wallpaper, gradient, true});
    want = *encode_png(out);
    // The padding of 12.5 comes out as 13 whole pixels a side, shadow included: 41 + 26 = 67 wide
    // and 27 + 26 = 53 high.
    EXPECT_EQ(out.width, 41u + 13 + 13);
    EXPECT_EQ(out.height, 27u + 13 + 13);
  }
  int runs = 0;
  for (const std::string path : {"walls/paper.png", "~/paper.png"}) {
    // The members stand in another order than the steps, and the border's color comes before its
    // width, so the result must not depend on their order in the file.
    box.write_config(R"({"screenshot": {)" + kSeven + R"(, "padding": 12.5, "background_color": [0, 0, 0, 255],
      "background_gradient": [[255, 120, 80, 90], [90, 60, 200, 255], 135], "background_image": ")" +
                     path + R"(", "border": {"color": [250, 250, 250, 255], "width": 2}}})");
    const testing::CliRun run = box.run({"shot.png"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(box.captured_count(), ++runs);
    EXPECT_EQ(box.captured(runs), want) << path;
  }
}

// Padding with the shadow off: the image in the middle of a transparent
// canvas, over the gradient when one is set.
TEST(FrameCliTest, PaddingWorksWithoutTheShadow) {
  CliSandbox box;
  box.install_swappy();
  const RgbaImage image = testing::test_pattern(9, 7, true);
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(image));
  box.write_config(R"({"screenshot": {"rounded_corners": false, "corner_radius": 0, "drop_shadow": false,
    "shadow_blur_radius": 0, "shadow_offset_x": 0, "shadow_offset_y": 0, "shadow_color": [0, 0, 0, 0],
    "padding": 5}})");
  const testing::CliRun run = box.run({"shot.png"});
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(box.captured_count(), 1);
  const std::optional<RgbaImage> got = testing::decode_png_rgba8(box.captured(1));
  ASSERT_TRUE(got);
  // 9 + 2 * 5 = 19 and 7 + 2 * 5 = 17.
  ASSERT_EQ(got->width, 19u);
  ASSERT_EQ(got->height, 17u);
  for (uint32_t y = 0; y < got->height; ++y)
    for (uint32_t x = 0; x < got->width; ++x) {
      const bool inside = x >= 5 && x < 14 && y >= 5 && y < 12;
      const uint8_t zero[4] = {};
      // image.at() is evaluated only for inside pixels; elsewhere the unsigned x - 5 or y - 5
      // could wrap round.
      const uint8_t* want = inside ? image.at(x - 5, y - 5) : zero;
      ASSERT_TRUE(std::equal(want, want + 4, got->at(x, y))) << x << "," << y;
    }
}

TEST(FrameCliTest, AnUnloadableWallpaperFailsEachImageWithOneLine) {
  CliSandbox box;
  box.install_swappy();
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(testing::test_pattern(5, 4)));
  testing::write_file(box.root() / "other.png", testing::make_rgba_png(testing::test_pattern(3, 3)));
  box.write_config(R"({"screenshot": {)" + kSeven + R"(, "background_image": "missing.png"}})");
  const testing::CliRun run = box.run({"shot.png", "other.png"});
  EXPECT_EQ(run.exit_code, 0);
  const std::string wallpaper = (box.home() / ".config/vantadesk/missing.png").string();
  // The wallpaper's error names its resolved path rather than the one in the config, and is
  // repeated in full for each image.
  const std::string line = ": Failed to apply background: Failed to open image '" + wallpaper +
                           "': No such file or directory (os error 2)\n";
  EXPECT_EQ(run.err, "Error processing 'shot.png'" + line + "Error processing 'other.png'" + line);
  EXPECT_EQ(box.captured_count(), 0);

  // A wallpaper the loader rejects carries the decoder's own message, and an
  // image that fails before it needs the wallpaper reports its own error.
  testing::write_file(box.home() / "wall.png", std::string("not a png"));
  box.write_config(R"({"screenshot": {)" + kSeven + R"(, "background_image": "~/wall.png"}})");
  const testing::CliRun second = box.run({"absent.png", "shot.png"});
  EXPECT_EQ(second.exit_code, 0);
  const std::string prefix = "Error processing 'shot.png': Failed to apply background: Failed to open image '" +
                             (box.home() / "wall.png").string() + "': ";
  // Only the start is compared, which leaves the decoder's wording open. The count of line feeds
  // below covers the rest: exactly two means that the message stays on one line and nothing
  // follows it.
  EXPECT_TRUE(second.err.starts_with(
      "Error processing 'absent.png': Failed to open image 'absent.png': No such file or directory (os error 2)\n" +
      prefix))
      << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 2);
  EXPECT_EQ(box.captured_count(), 0);
}

}  // namespace
}  // namespace shotglaze
