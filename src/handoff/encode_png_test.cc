#include "handoff/encode_png.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "driver/load_image.h"
#include "handoff/png_filter.h"
#include "support/cli.h"
#include "support/png_fixtures.h"
#include "support/simd_targets.h"

namespace shotglaze {
namespace {

using testing::decode_png_rgba8;
using testing::png_chunk_types;
using testing::test_pattern;

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Deterministic noise. At full range it compresses badly, so the PNG is about
// as large as the pixels; with few levels the filters' predictors meet many
// ties.
RgbaImage noise(uint32_t width, uint32_t height, uint8_t mask = 0xff) {
  RgbaImage image(width, height);
  uint32_t state = 12345;
  for (uint8_t& b : image.pixels) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 23) & mask;
  }
  return image;
}

std::vector<uint8_t> encode_ok(const RgbaImage& image) {
  Result<std::vector<uint8_t>> png = encode_png(image);
  EXPECT_TRUE(png.has_value()) << render_one_line(png.error());
  return png ? std::move(*png) : std::vector<uint8_t>{};
}

TEST(EncodePngTest, DecodesToExactlyTheInput) {
  struct Case {
    uint32_t width, height;
  };
  for (Case c : {Case{1, 1}, Case{1, 7}, Case{7, 1}, Case{3, 2}, Case{17, 5}, Case{101, 33}}) {
    const RgbaImage image = test_pattern(c.width, c.height);
    const std::optional<RgbaImage> decoded = decode_png_rgba8(encode_ok(image));
    ASSERT_TRUE(decoded.has_value()) << c.width << "x" << c.height;
    EXPECT_TRUE(*decoded == image) << c.width << "x" << c.height;
  }
  for (uint8_t mask : {0x01, 0x03, 0x81}) {
    const RgbaImage image = noise(64, 64, mask);
    const std::optional<RgbaImage> decoded = decode_png_rgba8(encode_ok(image));
    ASSERT_TRUE(decoded.has_value()) << int{mask};
    EXPECT_TRUE(*decoded == image) << "noise with mask " << int{mask};
  }
}

TEST(EncodePngTest, TransparentPixelsKeepTheirColour) {
  RgbaImage image(4, 2);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<uint8_t>(200 + i);
    image.pixels[i + 1] = static_cast<uint8_t>(i * 9);
    image.pixels[i + 2] = 255;
    image.pixels[i + 3] = i % 8 == 0 ? 0 : 1;  // never premultiplied away
  }
  const std::optional<RgbaImage> decoded = decode_png_rgba8(encode_ok(image));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(EncodePngTest, WritesSignatureHeaderDataAndEndOnly) {
  // Large and noisy enough for the stream to need several IDAT chunks.
  const RgbaImage image = noise(700, 600);
  const std::vector<uint8_t> png = encode_ok(image);

  const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8), signature);

  const std::vector<std::string> types = png_chunk_types(png);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;

  // IHDR: length 13, width, height, depth 8, colour type 6, methods 0, no interlace.
  EXPECT_EQ(be32(png, 8), 13u);
  EXPECT_EQ(be32(png, 16), 700u);
  EXPECT_EQ(be32(png, 20), 600u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin() + 24, png.begin() + 29),
            (std::vector<uint8_t>{8, 6, 0, 0, 0}));
  // The last chunk is an empty IEND with its fixed CRC, and nothing follows.
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);

  const std::optional<RgbaImage> decoded = decode_png_rgba8(png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == image);
}

TEST(EncodePngTest, PassesPngcheck) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pngcheck not installed";
  testing::ScopedTempDir dir;
  const auto file = dir.path() / "out.png";
  testing::write_file(file, encode_ok(test_pattern(123, 45)));
  const std::string command = "pngcheck -q '" + file.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pngcheck rejected the file";
}

TEST(EncodePngTest, RefusesImagesThatCannotBeAPng) {
  struct Case {
    uint32_t width, height;
    size_t bytes;
    std::string message;
  };
  const Case cases[] = {
      {0, 5, 0, "image has zero width or height (0 x 5)"},
      {5, 0, 0, "image has zero width or height (5 x 0)"},
      {0, 0, 0, "image has zero width or height (0 x 0)"},
      {0x80000000u, 1, 0,
       "image of 2147483648 x 1 pixels is larger than PNG allows (at most 2147483647 per side)"},
      {1, 0xffffffffu, 0,
       "image of 1 x 4294967295 pixels is larger than PNG allows (at most 2147483647 per side)"},
      {3, 3, 35, "pixel buffer holds 35 bytes, not the 36 of a 3 x 3 image"},
      // Both sides within the PNG limit, the buffer nowhere near: no overflow on the way.
      {0x7fffffffu, 0x7fffffffu, 4,
       "pixel buffer holds 4 bytes, not the 18446744056529682436 of a "
       "2147483647 x 2147483647 image"},
  };
  for (const Case& c : cases) {
    const RgbaImage image(c.width, c.height, std::vector<uint8_t>(c.bytes, 7));
    Result<std::vector<uint8_t>> png = encode_png(image);
    ASSERT_FALSE(png.has_value()) << c.message;
    EXPECT_EQ(render_one_line(png.error()),
              "Failed to encode processed image as PNG: " + c.message);
  }
}

// A row's filtered bytes for one filter type, computed the plain way for
// comparison.
std::vector<uint8_t> reference_residuals(std::span<const uint8_t> px, uint32_t width, uint32_t y, int type) {
  const size_t n = size_t{width} * 4;
  const auto at = [&](int64_t row, int64_t i) -> int {
    return row < 0 || i < 0 ? 0 : px[static_cast<size_t>(row) * n + static_cast<size_t>(i)];
  };
  std::vector<uint8_t> out;
  for (int64_t i = 0; i < static_cast<int64_t>(n); ++i) {
    const int x = at(y, i), a = at(y, i - 4), b = at(int64_t{y} - 1, i),
              c = at(int64_t{y} - 1, i - 4);
    int pred = 0;
    if (type == 1) pred = a;
    if (type == 2) pred = b;
    if (type == 3) pred = (a + b) / 2;
    if (type == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    out.push_back(static_cast<uint8_t>(x - pred));
  }
  return out;
}

// The sum of the absolute values of a row's filtered bytes, taken as signed.
uint64_t reference_cost(std::span<const uint8_t> px, uint32_t width, uint32_t y, int type) {
  uint64_t sum = 0;
  for (uint8_t v : reference_residuals(px, width, y, type))
    sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(v)));
  return sum;
}

TEST(EncodePngTest, ChoosesTheCheapestFilterPerRowAndUsesEveryType) {
  // Rows built so that each filter type wins somewhere: alternating pixels
  // (None), a ramp (Sub), the same ramp again (Up), the ramp shifted by one
  // pixel (Average), and a row that copies the one above on the left and is
  // flat on the right (Paeth); then a stretch of the usual test pattern.
  constexpr uint32_t kWidth = 16;
  RgbaImage image = test_pattern(kWidth, 12);
  const auto set_row = [&](uint32_t y, auto value_of_x) {
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int k = 0; k < 4; ++k) image.at(x, y)[k] = static_cast<uint8_t>(value_of_x(x));
  };
  set_row(0, [](uint32_t x) { return x % 2 ? 0x7f : 0; });
  set_row(1, [](uint32_t x) { return 8 * x + 16; });
  set_row(2, [](uint32_t x) { return 8 * x + 16; });
  set_row(3, [](uint32_t x) { return 8 * x + 8; });
  set_row(4, [](uint32_t x) { return x < kWidth / 2 ? (x * 151 + 77) % 256 : 20; });
  set_row(5, [](uint32_t x) { return x < kWidth / 2 ? (x * 151 + 77) % 256 : 120; });

  std::vector<uint8_t> filtered(image.height * (1 + 4 * kWidth));
  filter_rgba_rows(image.pixels.data(), image.width, image.height, filtered.data());
  std::set<int> used;
  for (uint32_t y = 0; y < image.height; ++y) {
    const int chosen = filtered[y * (1 + 4 * kWidth)];
    used.insert(chosen);
    for (int type = 0; type < 5; ++type) {
      const uint64_t other = reference_cost(image.pixels, kWidth, y, type);
      const uint64_t mine = reference_cost(image.pixels, kWidth, y, chosen);
      EXPECT_TRUE(mine < other || (mine == other && chosen <= type))
          << "row " << y << " chose " << chosen << " (" << mine << ") over " << type << " ("
          << other << ")";
    }
  }
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));

  const std::optional<RgbaImage> decoded = decode_png_rgba8(encode_ok(image));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == image);
}

// The filter's vector code takes 16 or 32 bytes a step after the first
// pixel and leaves the rest to scalar code, so widths ending on every
// remainder, single rows and single columns are held against the plain
// definition: the cheapest type, ties to the lower number, and its bytes;
// with every version of the code, whole and a strip of rows at a time.
TEST(EncodePngTest, FiltersRowsOfEveryWidthAsDefined) {
  struct Case {
    uint32_t width, height;
    uint8_t mask;  // few levels make many ties between the types
  };
  std::vector<Case> cases = {{1, 1, 0xff}, {1, 1, 0x00}, {1, 9, 0xff}, {1, 40, 0x03}, {9, 1, 0xff},
                             {64, 1, 0x07}, {257, 1, 0xff}, {33, 40, 0xff}, {33, 40, 0x07}, {70, 3, 0x80},
                             {131, 17, 0x81}};
  for (uint32_t width = 2; width <= 20; ++width) cases.push_back({width, 6, width % 3 ? uint8_t{0xff} : uint8_t{0x03}});
  for (const Case& c : cases) {
    const RgbaImage image = noise(c.width, c.height, c.mask);
    const size_t n = size_t{c.width} * 4;
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < c.height; ++y) {
      int cheapest = 0;
      for (int type = 1; type < 5; ++type)
        if (reference_cost(image.pixels, c.width, y, type) < reference_cost(image.pixels, c.width, y, cheapest))
          cheapest = type;
      expected.push_back(static_cast<uint8_t>(cheapest));
      const std::vector<uint8_t> row = reference_residuals(image.pixels, c.width, y, cheapest);
      expected.insert(expected.end(), row.begin(), row.end());
    }
    testing::for_each_simd_target([&] {
      std::vector<uint8_t> filtered(c.height * (1 + n), 0xee);
      filter_rgba_row_range(image.pixels.data(), c.width, 0, c.height, filtered.data());
      for (uint32_t y = 0; y < c.height; ++y) {
        const auto row = [&](const std::vector<uint8_t>& v) {
          return std::vector<uint8_t>(v.begin() + y * (1 + n), v.begin() + (y + 1) * (1 + n));
        };
        ASSERT_EQ(row(filtered), row(expected))
            << c.width << " x " << c.height << " row " << y;
      }
      // The rows after the first, as a strip of their own.
      if (c.height > 1) {
        std::vector<uint8_t> strip((c.height - 1) * (1 + n));
        filter_rgba_row_range(image.pixels.data(), c.width, 1, c.height - 1, strip.data());
        EXPECT_TRUE(std::equal(strip.begin(), strip.end(), expected.begin() + (1 + n)))
            << c.width << " x " << c.height;
      }
    });
  }
}

// Every test image the loader reads: what the editor is sent decodes to
// exactly the loaded pixels, and each row's filter is the plain definition's.
TEST(EncodePngTest, EveryFixtureReachesTheEditorUnchanged) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(SHOTGLAZE_SOURCE_DIR) / "tests/fixtures"))
    if (entry.is_regular_file() && entry.path().extension() != ".py") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  int loaded = 0;
  for (const auto& file : files) {
    Result<RgbaImage> image = load_image(file.string());
    if (!image) continue;  // the damaged and oversized ones
    ++loaded;
    const std::optional<RgbaImage> decoded = decode_png_rgba8(encode_ok(*image));
    ASSERT_TRUE(decoded.has_value()) << file;
    EXPECT_TRUE(*decoded == *image) << file;

    const size_t n = size_t{image->width} * 4;
    std::vector<uint8_t> filtered(image->height * (1 + n));
    filter_rgba_rows(image->pixels.data(), image->width, image->height, filtered.data());
    for (uint32_t y = 0; y < image->height; ++y) {
      const int chosen = filtered[y * (1 + n)];
      for (int type = 0; type < 5; ++type) {
        const uint64_t other = reference_cost(image->pixels, image->width, y, type);
        const uint64_t mine = reference_cost(image->pixels, image->width, y, chosen);
        ASSERT_TRUE(mine < other || (mine == other && chosen <= type)) << file << " row " << y;
      }
      ASSERT_EQ(std::vector<uint8_t>(filtered.begin() + y * (1 + n) + 1, filtered.begin() + (y + 1) * (1 + n)),
                reference_residuals(image->pixels, image->width, y, chosen))
          << file << " row " << y;
    }
  }
  EXPECT_GT(loaded, 40);
}

}  // namespace
}  // namespace shotglaze
