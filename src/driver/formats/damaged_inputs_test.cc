// Every fixture of every format, damaged in fixed ways (cut short, bytes
// flipped, a block zeroed), must load or fail with a one-line error: never
// crash, hang, or hand back a buffer of the wrong size. Run under the
// sanitizers in CI, this is the regression net for the decoders.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/load_image.h"
#include "support/cli.h"

namespace shotglaze {
namespace {

std::vector<std::vector<uint8_t>> damaged_copies(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> out;
  const size_t n = file.size();
  for (size_t k = 0; k < 12; ++k) out.emplace_back(file.begin(), file.begin() + static_cast<long>(n * k / 12));
  uint32_t seed = static_cast<uint32_t>(n) * 2654435761u + 1;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 24 && n > 0; ++k) {
    std::vector<uint8_t> flipped = file;
    // Headers are where sizes and offsets live: half the flips go there.
    const size_t at = (k % 2 == 0 ? next() % std::min<size_t>(n, 64) : next() % n);
    flipped[at] ^= static_cast<uint8_t>(1u << (next() % 8)) | (k % 3 == 0 ? 0x80 : 0);
    out.push_back(std::move(flipped));
  }
  for (int k = 0; k < 4 && n > 16; ++k) {
    std::vector<uint8_t> zeroed = file;
    const size_t at = next() % (n - 16);
    std::fill(zeroed.begin() + static_cast<long>(at), zeroed.begin() + static_cast<long>(at + 16), 0xff * (k % 2));
    out.push_back(std::move(zeroed));
  }
  return out;
}

TEST(DamagedInputsTest, EveryFixtureDamagedLoadsOrFailsInOneLine) {
  const std::filesystem::path root = std::filesystem::path(SHOTGLAZE_SOURCE_DIR) / "tests" / "fixtures";
  testing::ScopedTempDir dir;
  int fixtures = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || ext == ".py") continue;
    // Headers declaring huge sizes are refused before decoding; damaging
    // them mostly tests nothing new and can make their decoders allocate.
    if (entry.path().stem().string().ends_with("_huge")) continue;
    ++fixtures;
    const std::vector<uint8_t> original = testing::read_file(entry.path());
    const std::string path = (dir.path() / ("damaged" + ext)).string();
    int variant = 0;
    for (const std::vector<uint8_t>& bytes : damaged_copies(original)) {
      SCOPED_TRACE(entry.path().filename().string() + " variant " + std::to_string(variant++));
      testing::write_file(path, bytes);
      Result<RgbaImage> image = load_image(path);
      if (image) {
        EXPECT_EQ(image->pixels.size(), size_t{image->width} * image->height * 4);
        continue;
      }
      const std::string line = render_one_line(image.error());
      EXPECT_EQ(image.error().outermost(), "Failed to open image '" + path + "'");
      EXPECT_GE(image.error().size(), 2u);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
  EXPECT_GT(fixtures, 50) << "the fixtures were not found under " << root;
}

}  // namespace
}  // namespace shotglaze
