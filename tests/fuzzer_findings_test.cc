// Every input the fuzzer found a fault with, and the hand-made files of the
// same kinds (tests/fixtures/fuzz), taken down the whole road of one image as
// the fuzz targets take it: load, rounded corners, drop shadow, PNG. Each
// either fails to load with the message given here, on one line, or loads
// and, unless it is large, goes through every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/load_image.h"
#include "effects/drop_shadow.h"
#include "effects/rounded_corners.h"
#include "handoff/encode_png.h"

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
  Result<RgbaImage> large = load_image((kFindings / "exr_tile_large_few_threads.exr").string());
  ASSERT_TRUE(original);
  ASSERT_TRUE(large) << render_one_line(large.error());
  EXPECT_EQ(*large, *original);
}

}  // namespace
}  // namespace shotglaze
