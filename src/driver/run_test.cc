#include "driver/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

// Decoded the first time it is asked for and kept: removing the file later
// changes nothing, and neither does creating it after a failure.
TEST(WallpaperTest, IsLoadedOnceAndKeptForTheRun) {
  testing::ScopedTempDir dir;
  const std::filesystem::path file = dir.path() / "wall.png";
  testing::write_file(file, testing::make_rgba_png(testing::test_pattern(6, 4, true)));
  Wallpaper wallpaper(file.string());
  Result<const Pixmap*> first = wallpaper.get();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->width(), 6u);
  EXPECT_TRUE(wallpaper.opaque());
  std::filesystem::remove(file);
  Result<const Pixmap*> again = wallpaper.get();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  Wallpaper missing(file.string());
  Result<const Pixmap*> failed = missing.get();
  ASSERT_FALSE(failed);
  const std::string why = render_one_line(failed.error());
  EXPECT_EQ(why, "Failed to open image '" + file.string() + "': No such file or directory (os error 2)");
  testing::write_file(file, testing::make_rgba_png(testing::test_pattern(6, 4)));
  Result<const Pixmap*> still = missing.get();
  ASSERT_FALSE(still);
  EXPECT_EQ(render_one_line(still.error()), why);

  Result<const Pixmap*> none = Wallpaper(std::nullopt).get();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

}  // namespace
}  // namespace shotglaze
