#include "handoff/zlib_deflate.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

TEST(ZlibDeflateTest, Crc32IsTheOneOfPngChunks) {
  struct Case {
    std::string_view bytes;
    uint32_t crc;
  };
  const Case cases[] = {{"", 0}, {"123456789", 0xcbf43926u}, {"IEND", 0xae426082u}};
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(crc32(0, {p, c.bytes.size()}), c.crc) << c.bytes;
  }
  // Continued over two pieces, the same as over the whole.
  const auto* p = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(crc32(crc32(0, {p, 4}), {p + 4, 5}), 0xcbf43926u);
}

// A PNG of an 8-bit RGBA image whose one IDAT chunk is `stream`.
std::vector<uint8_t> rgba_png_around(uint32_t width, uint32_t height, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto be32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) png.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
  };
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    be32(static_cast<uint32_t>(body.size()));
    const size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    be32(crc32(0, std::span(png).subspan(from)));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height})
    for (int k = 0; k < 4; ++k) ihdr.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", stream);
  chunk("IEND", {});
  return png;
}

// The stream is whole and decodes to its input however the input and the
// output room are cut: it is wrapped here as the IDAT of a one-row RGBA
// PNG whose row is stored with filter type 0, and decoded with libspng.
TEST(ZlibDeflateTest, StreamsInPiecesIntoSmallRoom) {
  constexpr uint32_t kWidth = 5000;
  const RgbaImage image = testing::test_pattern(kWidth, 1);
  std::vector<uint8_t> raw = {0};
  raw.insert(raw.end(), image.pixels.begin(), image.pixels.end());

  for (size_t in_piece : {size_t{1}, size_t{777}, raw.size()})
    for (size_t room : {size_t{1}, size_t{64}, size_t{1} << 20}) {
      ZlibDeflate deflate;
      std::vector<uint8_t> stream;
      for (size_t at = 0; at < raw.size() || !deflate.finished();) {
        const size_t len = std::min(in_piece, raw.size() - at);
        std::vector<uint8_t> out(room);
        Result<ZlibDeflate::Progress> step =
            deflate.compress({raw.data() + at, len}, out, at + len == raw.size());
        ASSERT_TRUE(step.has_value()) << render_one_line(step.error());
        ASSERT_TRUE(step->consumed > 0 || step->produced > 0 || len == 0) << in_piece << " " << room;
        at += step->consumed;
        stream.insert(stream.end(), out.begin(), out.begin() + step->produced);
        ASSERT_LT(stream.size(), 2 * raw.size()) << "no end in sight";
      }
      const std::vector<uint8_t> png = rgba_png_around(kWidth, 1, stream);
      const std::optional<RgbaImage> decoded = testing::decode_png_rgba8(png);
      ASSERT_TRUE(decoded.has_value()) << in_piece << " " << room;
      EXPECT_TRUE(*decoded == image) << in_piece << " " << room;
    }
}

}  // namespace
}  // namespace shotglaze
