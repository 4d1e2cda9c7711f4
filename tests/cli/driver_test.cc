// End-to-end runs of the driver: arguments, the loop over the paths, the
// per-image error line and the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::CliSandbox;

// GoogleTest builds a new fixture for each test, so every test has its own sandbox and its
// captures count from 1.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With effects off, tests can compare what the editor received directly with the image they
    // wrote.
    box_.write_config(testing::effects_off_config());
    box_.install_swappy();
  }
  // Writes a PNG into the sandbox (the runs' working directory).
  void put_png(const std::string& name, const RgbaImage& image) {
    testing::write_file(box_.root() / name, testing::make_rgba_png(image));
  }
  CliSandbox box_;
};

TEST_F(DriverTest, NoArgumentsPrintsUsageWithoutLookingAtTheConfig) {
  testing::CliOptions options;
  // If the program looked for its config first, the missing HOME would produce a different error
  // from the usage text.
  options.env = {"PATH=/usr/bin:/bin"};  // no HOME at all
  const testing::CliRun run = box_.run(options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Usage: shotglaze <image> [image2 ...]\nNo image paths provided.\n");
  EXPECT_EQ(run.out, "");
}

// There is no option parsing: the argument is opened like any file name, fails as a missing file,
// and the exit status stays 0.
TEST_F(DriverTest, HelpIsAPath) {
  const testing::CliRun run = box_.run({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Error processing '--help': Failed to open image '--help': No such file or directory (os error 2)\n");
  EXPECT_EQ(box_.captured_count(), 0);
}

TEST_F(DriverTest, AMissingMiddlePathIsReportedAndTheOthersGoOn) {
  // The sizes differ, so swapped or repeated images would fail the comparison.
  const RgbaImage first = testing::test_pattern(3, 2), third = testing::test_pattern(5, 4);
  put_png("first.png", first);
  put_png("third.png", third);
  const testing::CliRun run = box_.run({"first.png", "second.png", "third.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Error processing 'second.png': Failed to open image 'second.png': No such file or directory (os error 2)\n");
  EXPECT_EQ(run.out, "");
  // Captures are numbered by arrival at the editor, not by argument position, so third.png is
  // capture 2.
  ASSERT_EQ(box_.captured_count(), 2);
  EXPECT_EQ(testing::decode_png_rgba8(box_.captured(1)), first);
  EXPECT_EQ(testing::decode_png_rgba8(box_.captured(2)), third);
}

TEST_F(DriverTest, AllPathsFailingStillEndsWithZero) {
  // The three paths fail at different stages: a.png does not exist, notes.txt has an unrecognised
  // extension, and broken.png has a good extension but content that is no PNG.
  testing::write_file(box_.root() / "notes.txt", std::string("hello"));
  testing::write_file(box_.root() / "broken.png", std::string("not a png"));
  const testing::CliRun run = box_.run({"a.png", "notes.txt", "broken.png"});
  EXPECT_EQ(run.exit_code, 0);
  // The last entry is just a prefix, which leaves the decoder's own wording open.
  const std::string lines[] = {
      "Error processing 'a.png': Failed to open image 'a.png': No such file or directory (os error 2)\n",
      "Error processing 'notes.txt': Failed to open image 'notes.txt': The file extension `.\"txt\"` was not recognized as an image format\n",
      "Error processing 'broken.png': Failed to open image 'broken.png': ",
  };
  // Each line must start exactly where the one before it ends, which fixes the order and rules out
  // stray output between them.
  EXPECT_EQ(run.err.find(lines[0]), 0u) << run.err;
  EXPECT_EQ(run.err.find(lines[1]), lines[0].size()) << run.err;
  EXPECT_EQ(run.err.find(lines[2]), lines[0].size() + lines[1].size()) << run.err;
  // Three newlines in total bound the open-ended third message to a single line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3);
  EXPECT_EQ(box_.captured_count(), 0);
}

// Repeated arguments are not merged, and handling the image once must not alter what the second
// pass sends.
TEST_F(DriverTest, ARepeatedPathIsHandedOverTwice) {
  const RgbaImage image = testing::test_pattern(4, 4);
  put_png("shot.png", image);
  const testing::CliRun run = box_.run({"shot.png", "shot.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(box_.captured_count(), 2);
  EXPECT_EQ(box_.captured(1), box_.captured(2));
}

TEST_F(DriverTest, WithEffectsOffTheEditorGetsTheDecodedPixelsExactly) {
  // Translucent and fully transparent pixels with colour: nothing may be
  // premultiplied or cleared on the way.
  const RgbaImage image = testing::test_pattern(37, 23);
  put_png("shot.png", image);
  const testing::CliRun run = box_.run({"shot.png"});
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(box_.captured_count(), 1);
  EXPECT_EQ(testing::decode_png_rgba8(box_.captured(1)), image);
  // The capture holds one argument per line, so these bytes spell "-f" and "-": the editor is told
  // to read the image from its standard input, not from a named file.
  EXPECT_EQ(testing::read_file(box_.captures() / "1.args"), (std::vector<uint8_t>{'-', 'f', '\n', '-', '\n'}));
}

TEST_F(DriverTest, APathThatIsNotUtf8IsRefusedAndTheRunGoesOn) {
  put_png("ok.png", testing::test_pattern(2, 2));
  // No file of this name is created, yet the message is about the encoding and not a missing file,
  // so the name is checked before it is opened. The report shows the bad byte as U+FFFD, whose
  // UTF-8 form is ef bf bd.
  const testing::CliRun run = box_.run({"bad\xff.png", "ok.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Error processing 'bad\xef\xbf\xbd.png': The path is not valid UTF-8\n");
  EXPECT_EQ(box_.captured_count(), 1);
}

TEST_F(DriverTest, StandardInputIsNeverRead) {
  put_png("shot.png", testing::test_pattern(2, 2));
  // A regular file is used because it has an offset that can be queried afterwards; a pipe could
  // not be checked this way.
  testing::write_file(box_.root() / "stdin.txt", std::string(4096, 'x'));
  const int fd = ::open((box_.root() / "stdin.txt").c_str(), O_RDONLY);
  testing::CliOptions options;
  options.args = {"shot.png"};
  // Passes the open descriptor itself, not the path: a separate open in the child would have its
  // own offset, and the check below would prove nothing.
  options.stdin_fd = fd;
  const testing::CliRun run = box_.run(options);
  // The child shares the file offset: had it read, the offset would move.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace shotglaze
