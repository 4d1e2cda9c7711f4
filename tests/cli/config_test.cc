// End-to-end: how the built program treats its configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze::testing {
namespace {

constexpr const char* kUsage = "Usage: shotglaze <image> [image2 ...]\nNo image paths provided.\n";

// A sandbox with the capturing editor and a real image at its root (the
// working directory of the runs).
struct Scene {
  // No config is written here: each test supplies its own, and the missing-file test depends on
  // there being none.
  CliSandbox box;
  Scene() {
    box.install_swappy();
    write_file(box.root() / "shot.png", make_rgba_png(test_pattern(4, 3)));
  }
  std::string config_file() const { return (box.home() / ".config/vantadesk/config.json").string(); }
  // Nothing reached the editor: it never ran.
  bool editor_never_ran() const { return std::filesystem::is_empty(box.captures()); }
};

// The sandbox's environment with HOME replaced (nullptr: removed).
CliRun run_with_home(const Scene& s, const char* home, const std::vector<std::string>& args) {
  CliOptions options;
  // HOME is dropped first and added back below, so a null pointer leaves it unset while an empty
  // string gives the entry "HOME=", which is set but empty. The two lead to different results in
  // the tests below.
  for (const std::string& var : s.box.env())
    if (!var.starts_with("HOME=")) options.env.push_back(var);
  if (home) options.env.push_back(std::string("HOME=") + home);
  options.args = args;
  // Relative image names resolve against this directory, and so does the config path when HOME is
  // empty.
  options.cwd = s.box.root();
  return run_cli(options);
}

TEST(ConfigCliTest, MissingFileEndsTheRunWithTheFatalReport) {
  Scene s;
  const CliRun run = s.box.run({"shot.png"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: Failed to load config\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to read config at " + s.config_file() + "\n"
            "    1: No such file or directory (os error 2)\n");
  EXPECT_TRUE(s.editor_never_ran());
}

// A valid config is in place, so the failure can come only from HOME. The byte 0xff occurs in no
// valid UTF-8 text, and both values of HOME must give the same report.
TEST(ConfigCliTest, HomeUnsetOrNotUtf8EndsTheRun) {
  Scene s;
  s.box.write_config(effects_off_config());
  for (const char* home : {static_cast<const char*>(nullptr), "/tmp/\xff"}) {
    const CliRun run = run_with_home(s, home, {"shot.png"});
    EXPECT_EQ(run.exit_code, 1);
    // A single cause is printed without a number; the reports with two causes number them from 0.
    EXPECT_EQ(run.err,
              "Error: Failed to load config\n"
              "\n"
              "Caused by:\n"
              "    Could not determine HOME directory\n");
  }
  EXPECT_TRUE(s.editor_never_ran());
}

TEST(ConfigCliTest, BrokenConfigEndsTheRunBeforeAnyEditorStarts) {
  Scene s;
  // On the second line the two spaces, the quoted name of 17 characters, the colon and a space
  // fill columns 1 to 21, so the offending 1 stands in column 22.
  s.box.write_config("{\"screenshot\": {\n  \"rounded_corners\": 1}}");
  // Two good paths but one report expected: a config error ends the whole run instead of being
  // repeated per image.
  const CliRun run = s.box.run({"shot.png", "shot.png"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "Error: Failed to load config\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to parse JSON config at " + s.config_file() + "\n"
            "    1: invalid type: integer `1`, expected a boolean at line 2 column 22\n");
  EXPECT_TRUE(s.editor_never_ran());
}

// Both an unparsable config and an unset HOME would change the error text if the config were
// looked at before the arguments are counted.
TEST(ConfigCliTest, WithoutPathsTheConfigIsNeverRead) {
  Scene s;
  s.box.write_config("not json");
  // Keeps the string alive while the loop uses its c_str pointer.
  const std::string home_dir = s.box.home().string();
  for (const char* home : {home_dir.c_str(), static_cast<const char*>(nullptr)}) {
    const CliRun run = run_with_home(s, home, {});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUsage);
  }
  EXPECT_TRUE(s.editor_never_ran());
}

TEST(ConfigCliTest, ValidConfigLetsTheRunGoOnToTheImages) {
  Scene s;
  // An empty HOME finds the file relative to the working directory.
  write_file(s.box.root() / ".config/vantadesk/config.json",
             "[[false, 0, false, 0, 0, 0, [0, 0, 0, 255]]]");
  // This file serves the first pass, with the sandbox's HOME; the one above serves the second.
  // That one is written as nested arrays without member names, so the run also shows that this
  // form is accepted.
  s.box.write_config(effects_off_config());
  const std::string home_dir = s.box.home().string();
  for (const char* home : {home_dir.c_str(), ""}) {
    // The missing image comes first, so the capture of the second shows that the run continued
    // past the error.
    const CliRun run = run_with_home(s, home, {"missing.png", "shot.png"});
    EXPECT_EQ(run.exit_code, 0) << home;
    EXPECT_EQ(run.err,
              "Error processing 'missing.png': Failed to open image 'missing.png': "
              "No such file or directory (os error 2)\n")
        << home;
  }
  // Both runs handed the image to the editor, untouched.
  ASSERT_EQ(s.box.captured_count(), 2);
  // The first capture is checked by its pixels and the second by its bytes against the first,
  // which covers both runs.
  EXPECT_EQ(decode_png_rgba8(s.box.captured(1)), test_pattern(4, 3));
  EXPECT_EQ(s.box.captured(1), s.box.captured(2));
}

}  // namespace
}  // namespace shotglaze::testing
