// What the editor receives, through the built binary, for every test image
// the loader reads: one PNG that decodes to exactly the loaded pixels.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/load_image.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze::testing {
namespace {

// Which files take part is decided by load_image in this process. Those it accepts go to the
// binary in a single run, so capture i + 1 has to belong to loaded[i].
TEST(EditorPixelsCliTest, EveryFixtureReachesTheEditorAsLoaded) {
  CliSandbox sandbox;
  sandbox.write_config(effects_off_config());
  sandbox.install_swappy(0);

  std::vector<std::string> paths;
  std::vector<RgbaImage> expected;
  // A larger PNG of our own, and a single pixel.
  for (auto [name, image] : {std::pair{"wide.png", test_pattern(1500, 700)}, std::pair{"dot.png", test_pattern(1, 1)}}) {
    write_file(sandbox.root() / name, make_rgba_png(image));
    paths.push_back((sandbox.root() / name).string());
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(SHOTGLAZE_SOURCE_DIR) / "tests/fixtures"))
    if (entry.is_regular_file() && entry.path().extension() != ".py") files.push_back(entry.path());
  // Directory iteration has no defined order. Sorting keeps the argument order the same from run
  // to run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) paths.push_back(file.string());

  std::vector<std::string> loaded;
  for (const std::string& path : paths) {
    Result<RgbaImage> image = load_image(path);
    if (!image) continue;  // the damaged and oversized ones
    loaded.push_back(path);
    // Pushed in step with loaded, so one index serves both vectors.
    expected.push_back(std::move(*image));
  }
  // Stops the test from passing on next to nothing if the fixtures are not found or the loader
  // starts rejecting them.
  ASSERT_GT(loaded.size(), 40u);

  const CliRun run = sandbox.run(loaded);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(sandbox.captured_count(), static_cast<int>(loaded.size()));
  for (size_t i = 0; i < loaded.size(); ++i) {
    const std::vector<uint8_t> png = sandbox.captured(static_cast<int>(i) + 1);
    const std::vector<std::string> types = png_chunk_types(png);
    // Also guards front() and back(), which must not be called on an empty vector.
    ASSERT_GE(types.size(), 3u) << loaded[i];
    EXPECT_EQ(types.front(), "IHDR") << loaded[i];
    EXPECT_EQ(types.back(), "IEND") << loaded[i];
    // With IHDR first and IEND last, size - 2 IDAT chunks leave no room for another type: five
    // chunks must hold three IDATs.
    EXPECT_EQ(std::count(types.begin(), types.end(), "IDAT"), static_cast<long>(types.size()) - 2) << loaded[i];
    const std::optional<RgbaImage> decoded = decode_png_rgba8(png);
    ASSERT_TRUE(decoded.has_value()) << loaded[i];
    EXPECT_TRUE(*decoded == expected[i]) << loaded[i];
  }
}

}  // namespace
}  // namespace shotglaze::testing
