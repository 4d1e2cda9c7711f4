// The built program over damaged files of the library decoders: each gives
// its one line, in order, and the run goes on to the next and ends with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::CliSandbox;

const std::filesystem::path kFixtures = SHOTGLAZE_SOURCE_DIR "/tests/fixtures";

TEST(DecoderFailuresCli, EachDamagedFileGivesOneLineAndTheRunGoesOn) {
  CliSandbox sandbox;
  sandbox.write_config(testing::effects_off_config());
  sandbox.install_swappy();
  const std::filesystem::path dir = sandbox.root();
  // PNG data under a JPEG name goes to the JPEG decoder.
  testing::write_file(dir / "shot.jpg", testing::make_rgba_png(testing::test_pattern(3, 2)));
  std::vector<uint8_t> gif = testing::read_file(kFixtures / "gif/interlaced.gif");
  gif.resize(gif.size() - 100);
  testing::write_file(dir / "cut.gif", gif);
  const std::string huge = (kFixtures / "tiff/rgb8_huge.tif").string();
  const std::string jpg = (dir / "shot.jpg").string(), cut = (dir / "cut.gif").string();

  const testing::CliRun run = sandbox.run({jpg, cut, huge});

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error processing '" + jpg + "': Failed to open image '" + jpg +
                "': Not a JPEG file: starts with 0x89 0x50\n"
                "Error processing '" + cut + "': Failed to open image '" + cut +
                "': Failed to read from given file\n"
                "Error processing '" + huge + "': Failed to open image '" + huge +
                "': Memory limit exceeded\n");
  EXPECT_EQ(sandbox.captured_count(), 0);
}

}  // namespace
}  // namespace shotglaze
