// Every input the fuzzer found a fault with, and the hand-made files of the
// same kinds (tests/fixtures/fuzz), taken down the whole road of one image as
// the fuzz targets take it: load, rounded corners, drop shadow, PNG. Each
// either fails to load with the message given here, on one line, or loads
// and, unless it is large, goes through every step.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/load_image.h"
#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"
#include "support/address_space.h"

namespace shotglaze {
namespace {

const std::filesystem::path kFindings = std::filesystem::path(SHOTGLAZE_SOURCE_DIR) / "tests" / "fixtures" / "fuzz";

struct Finding {
  const char* file;
  const char* message;  // the innermost message; nullptr: the image loads
};

constexpr Finding kFindingsTable[] = {
    // An attribute claiming far more bytes than the file has: the library
    // allocated them (1.8 GB here) before finding the file too short.
    {"exr_attribute_size_past_end.exr",
     "The OpenEXR attribute \"compress\" declares 1862336601 bytes, more than the file holds"},
    // The same behind a name longer than the format's 31 bytes, which the
    // library reads all the same.
    {"exr_long_name_attribute_past_end.exr",
     "The OpenEXR attribute \"compresspppppppppppppppppppppppppepp\" declares 1862336601 bytes, more than the file "
     "holds"},
    {"exr_string_attribute_past_end.exr",
     "The OpenEXR attribute \"type\" declares 1912602634 bytes, more than the file holds"},
    // One row of 2,293,761 pixels in blocks of 16 rows: a block's buffers
    // for each of 16 threads reserved 3.6 GB and took 10 s; one thread's
    // stay within the allowance.
    {"exr_wide_line_blocks.exr", nullptr},
    {"exr_tile_larger_than_image.exr", "Memory limit exceeded"},
    {"exr_tile_large_few_threads.exr", nullptr},
    // 64 x 64 pixels in tiles whose buffers, the tile as read and two of
    // its compressor's, were counted as two: three of 207 MB were reserved
    // before the file failed as cut short.
    {"exr_tile_three_blocks.exr", "Memory limit exceeded"},
    {"exr_tile_three_blocks_within.exr", nullptr},
    // The library's message quoted a line feed from the file.
    {"exr_channel_name_line_feed.exr", "Cannot read image file \"image\". Pixel type of \" \" image channel is invalid."},
    // A screen without pixels loaded as an image of 0 x 5.
    {"gif_screen_zero_width.gif", "The GIF screen is empty (0 x 5)"},
    {"gif_screen_zero_height.gif", "The GIF screen is empty (6 x 0)"},
    // libtiff's message ran over two lines.
    {"tiff_message_on_two_lines.tif",
     "Warning TIFF; Tag InkNames: Value 1 of NumberOfInks is different from the SamplesPerPixel value 4"},
};

TEST(FuzzerFindingsTest, EachLoadsAndGoesThroughOrFailsWithItsMessage) {
  const EffectsConfig effects{true, 6.5f, true, 7.0f, 3.0f, -5.0f, {20, 40, 60, 180}};
  for (const Finding& finding : kFindingsTable) {
    SCOPED_TRACE(finding.file);
    const std::string path = (kFindings / finding.file).string();
    Result<RgbaImage> image = load_image(path);
    if (finding.message != nullptr) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().innermost(), finding.message);
      EXPECT_EQ(render_one_line(image.error()).find('\n'), std::string::npos);
      continue;
    }
    ASSERT_TRUE(image) << render_one_line(image.error());
    ASSERT_EQ(image->pixels.size(), size_t{image->width} * image->height * 4);
    // The effects on a thin image cost many times its size (the shadow's
    // canvas), which the fuzz targets leave out too.
    if (uint64_t{image->width} * image->height > (1u << 20)) continue;
    Result<RgbaImage> rounded = apply_rounded_corners(std::move(*image), effects.corner_radius);
    ASSERT_TRUE(rounded) << render_one_line(rounded.error());
    Result<RgbaImage> shadowed = apply_drop_shadow(std::move(*rounded), effects);
    ASSERT_TRUE(shadowed) << render_one_line(shadowed.error());
    EXPECT_TRUE(encode_png(*shadowed));
  }
}

TEST(FuzzerFindingsTest, LargeTilesDecodeAsTheOriginal) {
  const std::filesystem::path fixtures = kFindings.parent_path();
  Result<RgbaImage> original = load_image((fixtures / "exr" / "rgba_float.exr").string());
  ASSERT_TRUE(original);
  for (const char* file : {"exr_tile_large_few_threads.exr", "exr_tile_three_blocks_within.exr"}) {
    SCOPED_TRACE(file);
    Result<RgbaImage> large = load_image((kFindings / file).string());
    ASSERT_TRUE(large) << render_one_line(large.error());
    EXPECT_EQ(*large, *original);
  }
}

// AddressSanitizer reserves address space of its own, so the cap needs a
// plain build.
#if !defined(__SANITIZE_ADDRESS__)
// Runs in the death test's child: exits 0 when `file`, loaded with room for
// 256 MiB more in the address space, fails with the allowance's message.
[[noreturn]] void load_under_address_space_cap(const std::string& file) {
  struct rlimit cap;
  cap.rlim_cur = cap.rlim_max = address_space_in_use() + (256ull << 20);
  if (::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
  Result<RgbaImage> image = load_image(file);
  if (image) std::_Exit(3);
  const std::string message = image.error().innermost();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::_Exit(message == "Memory limit exceeded" ? 0 : 1);
}

// Whether such a cap holds here, tried in a child: qemu-user keeps
// RLIMIT_AS to itself, so a program it runs maps past any cap.
bool address_space_cap_holds() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max = address_space_in_use() + (256ull << 20);
    if (::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
    void* p = ::mmap(nullptr, size_t{1} << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    std::_Exit(p == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Buffers beyond the allowance fail before they are asked for; buffers
// within it that the address space has no room for fail as the allowance
// does, not with the library's "std::bad_alloc".
TEST(FuzzerFindingsDeathTest, BuffersWithoutRoomFailAsTheAllowance) {
  if (!address_space_cap_holds()) GTEST_SKIP() << "a cap on the address space does not hold here (qemu-user)";
  // A fresh process: the library's worker threads do not outlive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* file : {"exr_tile_three_blocks.exr", "exr_tile_three_blocks_within.exr"}) {
    SCOPED_TRACE(file);
    EXPECT_EXIT(load_under_address_space_cap((kFindings / file).string()), ::testing::ExitedWithCode(0),
                "Memory limit exceeded");
  }
}
#endif

}  // namespace
}  // namespace shotglaze
