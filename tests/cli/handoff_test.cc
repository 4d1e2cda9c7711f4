// The hand-off to the editor, through the built binary and stand-in editors.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze::testing {
namespace {

// Deterministic full-range noise: its PNG is about as large as its pixels.
RgbaImage noise(uint32_t width, uint32_t height) {
  RgbaImage image(width, height);
  uint32_t state = 99;
  for (uint8_t& b : image.pixels) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 23);
  }
  return image;
}

class HandoffCliTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_.write_config(effects_off_config()); }

  // Writes `image` as a PNG named `name` into the run's working directory.
  void put_image(const std::string& name, const RgbaImage& image) const {
    write_file(sandbox_.root() / name, make_rgba_png(image));
  }
  std::string read_text(const std::string& name) const {
    const std::vector<uint8_t> bytes = read_file(sandbox_.captures() / name);
    return {bytes.begin(), bytes.end()};
  }

  CliSandbox sandbox_;
};

TEST_F(HandoffCliTest, EditorReceivesOnePngOfTheImage) {
  const RgbaImage image = test_pattern(37, 23);
  put_image("shot.png", image);
  sandbox_.install_swappy(0);

  const CliRun run = sandbox_.run({"shot.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(sandbox_.captured_count(), 1);
  EXPECT_EQ(read_text("1.args"), "-f\n-\n");
  const std::vector<uint8_t> png = sandbox_.captured(1);
  EXPECT_EQ(png_chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const std::optional<RgbaImage> decoded = decode_png_rgba8(png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == image);
}

TEST_F(HandoffCliTest, EditorStartsWithSigpipeAtItsDefault) {
  put_image("shot.png", test_pattern(2, 2));
  // The shell's own entry in /proc tells which signals it was started with
  // ignored; shotglaze itself ignores SIGPIPE.
  sandbox_.install_swappy_script(
      "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$CAPTURE_DIR/ignored\"\n"
      "cat > /dev/null\n");

  const CliRun run = sandbox_.run({"shot.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::string ignored = read_text("ignored");
  ASSERT_FALSE(ignored.empty());
  const unsigned long long mask = std::stoull(ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << "SigIgn: " << ignored;
}

TEST_F(HandoffCliTest, EditorEndingBadlyIsReportedAndTheRunGoesOn) {
  struct Case {
    std::string script;
    std::string err;
  };
  const Case cases[] = {
      {capturing_swappy_script(3),
       "swappy exited with non-zero status for 'shot.png': exit status: 3\n"},
      {"cat > /dev/null\nkill -TERM $$\n",
       "swappy exited with non-zero status for 'shot.png': signal: 15 (SIGTERM)\n"},
      {"cat > /dev/null\nkill -KILL $$\n",
       "swappy exited with non-zero status for 'shot.png': signal: 9 (SIGKILL)\n"},
  };
  put_image("shot.png", test_pattern(5, 4));
  for (const Case& c : cases) {
    sandbox_.install_swappy_script(c.script);
    const CliRun run = sandbox_.run({"shot.png"});
    EXPECT_EQ(run.exit_code, 0) << c.script;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// The capacity a new pipe gets from the system: 16 pages, so 64 KiB on most
// machines.
size_t default_pipe_capacity() {
  int ends[2];
  if (::pipe(ends) != 0) return 0;
  const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
  ::close(ends[0]);
  ::close(ends[1]);
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

TEST_F(HandoffCliTest, EditorThatQuitsWithoutReadingBreaksThePipeNotTheRun) {
  const size_t capacity = default_pipe_capacity();
  ASSERT_GT(capacity, 0u);
  // Noise does not compress: its PNG holds some four bytes a pixel. Five
  // pipes' worth (some 330 KB for 64 KiB) cannot go anywhere while nobody
  // reads, whenever the editor gets round to exiting, yet stays well under
  // the 1 MiB a pipe can be enlarged to, so a pipe made to hold the whole
  // PNG would swallow it.
  const auto side = static_cast<uint32_t>(std::sqrt(5.0 * static_cast<double>(capacity) / 4.0));
  const std::vector<uint8_t> big = make_rgba_png(noise(side, side));
  ASSERT_GT(big.size(), 4 * capacity);
  ASSERT_LT(big.size(), size_t{1} << 20);
  write_file(sandbox_.root() / "big.png", big);
  const RgbaImage small = test_pattern(9, 8);
  put_image("small.png", small);

  for (const int code : {0, 7}) {
    SCOPED_TRACE("the first editor exits with " + std::to_string(code));
    std::filesystem::remove_all(sandbox_.captures());
    std::filesystem::create_directories(sandbox_.captures());
    // The first editor quits at once; the next one takes its input.
    sandbox_.install_swappy_script(
        "if [ ! -e \"$CAPTURE_DIR/quit-once\" ]; then : > \"$CAPTURE_DIR/quit-once\"; exit " +
        std::to_string(code) + "; fi\n" + capturing_swappy_script(0));

    const CliRun run = sandbox_.run({"big.png", "small.png"});
    EXPECT_EQ(run.term_signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err,
              "Error processing 'big.png': Failed to write image data to swappy: "
              "Broken pipe (os error 32)\n");
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(sandbox_.captured_count(), 1);
    const std::optional<RgbaImage> decoded = decode_png_rgba8(sandbox_.captured(1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == small);
  }
}

TEST_F(HandoffCliTest, EditorThatIgnoresItsInputIsWaitedFor) {
  put_image("shot.png", test_pattern(6, 6));
  // The editor lets go of the run's output first, so the run is only seen to
  // end when shotglaze itself exits.
  sandbox_.install_swappy_script("exec >/dev/null 2>&1\nsleep 1\n: > \"$CAPTURE_DIR/done\"\n");

  const CliRun run = sandbox_.run({"shot.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::filesystem::exists(sandbox_.captures() / "done"));
}

TEST_F(HandoffCliTest, MissingEditorFailsEachImage) {
  put_image("shot.png", test_pattern(3, 3));
  put_image("next.png", test_pattern(4, 4));
  CliOptions options;
  options.args = {"shot.png", "next.png"};
  // Only the sandbox's empty bin dir: no swappy anywhere on PATH.
  options.env = {"HOME=" + sandbox_.home().string(), "PATH=" + sandbox_.bin().string()};
  options.cwd = sandbox_.root();

  const CliRun run = run_cli(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "Error processing 'shot.png': Failed to spawn swappy. Is it installed and in PATH?: "
            "No such file or directory (os error 2)\n"
            "Error processing 'next.png': Failed to spawn swappy. Is it installed and in PATH?: "
            "No such file or directory (os error 2)\n");
  EXPECT_EQ(run.out, "");
}

// What exec itself says about a swappy it cannot run comes back as the error,
// and PATH is searched on past it as exec's rules have it.
TEST_F(HandoffCliTest, EditorThatCannotBeRunReportsTheExecError) {
  put_image("shot.png", test_pattern(3, 3));
  const std::filesystem::path first = sandbox_.root() / "first";
  std::filesystem::create_directory(first);
  const std::string denied =
      "Error processing 'shot.png': Failed to spawn swappy. Is it installed and in PATH?: "
      "Permission denied (os error 13)\n";
  struct Case {
    const char* what;
    void (*put_swappy)(const std::filesystem::path& dir);
  };
  const Case cases[] = {
      {"a file without execute permission",
       [](const std::filesystem::path& dir) {
         write_file(dir / "swappy", std::string("#!/bin/sh\nexit 0\n"));
         std::filesystem::permissions(dir / "swappy", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
       }},
      {"a directory", [](const std::filesystem::path& dir) { std::filesystem::create_directory(dir / "swappy"); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(first / "swappy");
    std::filesystem::remove_all(sandbox_.bin() / "swappy");
    c.put_swappy(first);
    CliOptions options;
    options.args = {"shot.png"};
    options.env = {"HOME=" + sandbox_.home().string(), "PATH=" + first.string(),
                   "CAPTURE_DIR=" + sandbox_.captures().string()};
    options.cwd = sandbox_.root();
    const CliRun alone = run_cli(options);
    EXPECT_EQ(alone.exit_code, 0) << c.what;
    EXPECT_EQ(alone.err, denied) << c.what;

    // A runnable swappy further on is the one started.
    sandbox_.install_swappy(0);
    options.env[1] = "PATH=" + first.string() + ":" + sandbox_.bin().string() + ":/usr/bin:/bin";
    const CliRun found = run_cli(options);
    EXPECT_EQ(found.exit_code, 0) << c.what;
    EXPECT_EQ(found.err, "") << c.what;
  }
  EXPECT_EQ(sandbox_.captured_count(), 2);
}

TEST_F(HandoffCliTest, SecondEditorStartsOnlyAfterTheFirstHasEnded) {
  put_image("a.png", test_pattern(4, 3));
  put_image("b.png", test_pattern(3, 4));
  sandbox_.install_swappy_script(
      "echo start >> \"$CAPTURE_DIR/log\"\n"
      "cat > /dev/null\n"
      "sleep 0.2\n"
      "echo end >> \"$CAPTURE_DIR/log\"\n");

  const CliRun run = sandbox_.run({"a.png", "b.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_text("log"), "start\nend\nstart\nend\n");
}

}  // namespace
}  // namespace shotglaze::testing
