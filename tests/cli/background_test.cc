// End-to-end runs with and without a background colour: the editor receives
// exactly the bytes of the in-process steps, the background laid last.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "effects/background.h"
#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::CliSandbox;

// The background goes into the JSON as it stands, so the caller supplies a complete JSON value; an
// empty string leaves the member out altogether. The radius, blur, offsets and shadow colour are
// fixed here and repeated in expected_png, so a change to one has to be made in both.
std::string config_json(bool rounded, bool shadow, const std::string& background) {
  std::string json = std::string(R"({"screenshot": {"rounded_corners": )") + (rounded ? "true" : "false") +
                     R"(, "corner_radius": 6, "drop_shadow": )" + (shadow ? "true" : "false") +
                     R"(, "shadow_blur_radius": 4, "shadow_offset_x": 0, "shadow_offset_y": 3,
                         "shadow_color": [0, 0, 0, 160])";
  // Opens with a comma because it follows shadow_color inside the screenshot object, which is
  // still open at this point; the two braces added below close that object and then the outer one.
  if (!background.empty()) json += R"(, "background_color": )" + background;
  return json + "}}";
}

// What the editor must receive: the effects switched on, then the background.
std::vector<uint8_t> expected_png(const RgbaImage& image, bool rounded, bool shadow,
                                  std::optional<std::array<uint8_t, 4>> background) {
  // Works on a copy, since the steps below consume their input and the test still compares the
  // original image afterwards.
  RgbaImage out = image;
  // The 6 is the corner_radius of config_json. Rounding comes before the shadow, and the order
  // matters: the shadow is computed from the image that rounding has left.
  if (rounded) out = *apply_rounded_corners(std::move(out), 6.0f);
  if (shadow) {
    // Mirrors the shadow members of config_json. The horizontal offset is not set, so the default
    // of EffectsConfig has to agree with the 0 written there.
    EffectsConfig s;
    s.drop_shadow = true;
    s.shadow_blur_radius = 4;
    s.shadow_offset_y = 3;
    s.shadow_color = {0, 0, 0, 160};
    out = *apply_drop_shadow(out, s);
  }
  if (background) out = *apply_background(std::move(out), *background);
  return *encode_png(out);
}

// One sandbox serves all the cases, so captures pile up from case to case and the config is
// rewritten before each run.
TEST(BackgroundCliTest, TheEditorReceivesTheImageOverTheBackgroundOnlyWhenOneIsSet) {
  CliSandbox box;
  box.install_swappy();
  const RgbaImage image = testing::test_pattern(31, 22);  // translucent pixels too
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(image));
  struct Case {
    bool rounded, shadow;
    std::string background;  // empty: the member is absent
    std::optional<std::array<uint8_t, 4>> colour;
  } cases[] = {
      {true, true, "", std::nullopt},
      {true, true, "[255, 255, 255, 255]", std::array<uint8_t, 4>{255, 255, 255, 255}},
      {true, true, "[40, 90, 160, 100]", std::array<uint8_t, 4>{40, 90, 160, 100}},
      {false, false, "", std::nullopt},
      {false, false, "[255, 255, 255, 255]", std::array<uint8_t, 4>{255, 255, 255, 255}},
  };
  // Number of the latest expected capture. It is raised inside the assertion, which evaluates its
  // arguments once, so the first case expects 1 capture and reads capture 1, the second expects 2
  // and reads capture 2.
  int runs = 0;
  for (const Case& c : cases) {
    const std::string config = config_json(c.rounded, c.shadow, c.background);
    SCOPED_TRACE(config);
    box.write_config(config);
    const testing::CliRun run = box.run({"shot.png"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(box.captured_count(), ++runs);
    const std::vector<uint8_t> got = box.captured(runs);
    // Compares encoded files, not pixels, so this also needs encode_png to give the same bytes for
    // the same image in both processes.
    EXPECT_EQ(got, expected_png(image, c.rounded, c.shadow, c.colour));

    // The comparison above would miss a mistake made alike by the program and the in-process
    // steps; the decoded pixels are therefore checked on their own. For the background with alpha
    // 100 every pixel must have alpha 100 or more, and for alpha 255 that means exactly 255.
    const std::optional<RgbaImage> decoded = testing::decode_png_rgba8(got);
    ASSERT_TRUE(decoded);
    // Without a background, transparent pixels are legitimate, so the alpha check further down
    // does not apply.
    if (!c.colour) {
      if (!c.rounded && !c.shadow) {
        EXPECT_EQ(*decoded, image);  // nothing touched the image
      }
      continue;
    }
    // An opaque background leaves no transparent pixel; a translucent one
    // leaves at least its own alpha everywhere.
    for (size_t i = 3; i < decoded->pixels.size(); i += 4)
      ASSERT_GE(decoded->pixels[i], (*c.colour)[3]) << i / 4;
  }
}

TEST(BackgroundCliTest, AMalformedBackgroundEndsTheRunBeforeAnyImage) {
  CliSandbox box;
  box.install_swappy();
  testing::write_file(box.root() / "shot.png", testing::make_rgba_png(testing::test_pattern(4, 3)));
  // Three components where four are required. The array's closing bracket is the 51st character of
  // this line, which is the column the message reports.
  box.write_config(R"({"screenshot": {"background_color": [255, 255, 255]}})");
  const testing::CliRun run = box.run({"shot.png"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: Failed to load config\n\nCaused by:\n    0: Failed to parse JSON config at " +
                         (box.home() / ".config/vantadesk/config.json").string() +
                         "\n    1: invalid length 3, expected an array of length 4 at line 1 column 51\n");
  // The editor is installed and the image is good, so the config alone accounts for the missing
  // capture.
  EXPECT_EQ(box.captured_count(), 0);
}

}  // namespace
}  // namespace shotglaze
