// The formats of the larger libraries live in a module the program loads on
// first use: from beside the program in the build directory, and from the
// library directory once installed. A program without its module still
// handles every format of its own, and each image of the module's formats
// fails in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

namespace fs = std::filesystem;
using testing::CliSandbox;

const fs::path kFixtures = SHOTGLAZE_SOURCE_DIR "/tests/fixtures";

// Both effects on, so that cairo is loaded for the corners as well.
constexpr const char kBothEffects[] = R"({"screenshot": {"rounded_corners": true, "corner_radius": 3,
  "drop_shadow": true, "shadow_blur_radius": 2, "shadow_offset_x": 1, "shadow_offset_y": 1,
  "shadow_color": [0, 0, 0, 255]}})";

// The program copied to `dir`, alone.
fs::path copy_program(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(SHOTGLAZE_BINARY, dir / "shotglaze");
  return dir / "shotglaze";
}

TEST(FormatModule, WithoutItTheModuleFormatsFailInOneLineAndTheOthersStillWork) {
  CliSandbox sandbox;
  sandbox.write_config(kBothEffects);
  sandbox.install_swappy();
  const fs::path program = copy_program(sandbox.root() / "alone");
  testing::write_file(sandbox.root() / "shot.png", testing::make_rgba_png(testing::test_pattern(9, 7)));
  const std::string jpg = (kFixtures / "jpeg/rgb.jpg").string();
  const std::string png = (sandbox.root() / "shot.png").string();
  const std::string webp = (kFixtures / "webp/lossless.webp").string();
  const std::string missing = (sandbox.root() / "alone/shotglaze-formats.so").string();

  testing::CliOptions options;
  options.args = {jpg, png, webp, (kFixtures / "bmp_rgb24.bmp").string()};
  const testing::CliRun run = sandbox.run(options, program.string());

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Error processing '" + jpg + "': Failed to open image '" + jpg +
                         "': The Jpeg decoder could not be loaded: " + missing +
                         ": cannot open shared object file: No such file or directory\n"
                         "Error processing '" + webp + "': Failed to open image '" + webp +
                         "': The WebP decoder could not be loaded: " + missing +
                         ": cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(sandbox.captured_count(), 2);
}

TEST(FormatModule, AnInstalledProgramFindsItInTheLibraryDirectory) {
  CliSandbox sandbox;
  sandbox.write_config(kBothEffects);
  sandbox.install_swappy();
  const fs::path program = copy_program(sandbox.root() / "prefix/bin");
  const fs::path module_dir = sandbox.root() / "prefix/bin" / SHOTGLAZE_MODULE_FROM_BIN;
  fs::create_directories(module_dir);
  fs::copy_file(SHOTGLAZE_FORMATS_MODULE, module_dir / "shotglaze-formats.so");

  testing::CliOptions options;
  options.args = {(kFixtures / "jpeg/rgb.jpg").string(), (kFixtures / "gif/interlaced.gif").string()};
  const testing::CliRun run = sandbox.run(options, program.string());

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(sandbox.captured_count(), 2);
}

}  // namespace
}  // namespace shotglaze
