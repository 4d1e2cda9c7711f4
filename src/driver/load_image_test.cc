#include "driver/load_image.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/address_space.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::PngFixture;
using testing::ScopedTempDir;

std::string error_line(const Result<RgbaImage>& r) {
  return r ? std::string("(loaded)") : render_one_line(r.error());
}

class LoadImageTest : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_.path() / name).string();
    testing::write_file(path, bytes);
    return path;
  }
  ScopedTempDir dir_;
};

// Writes `data` into the FIFO at `path` in pieces of `piece` bytes, so that
// the reader sees many short reads, and closes it.
std::thread write_in_pieces(const std::string& path, const std::vector<uint8_t>& data, size_t piece) {
  return std::thread([&path, &data, piece] {
    int fd = ::open(path.c_str(), O_WRONLY);
    for (size_t at = 0; at < data.size(); at += piece)
      (void)!::write(fd, data.data() + at, std::min(piece, data.size() - at));
    ::close(fd);
  });
}

TEST_F(LoadImageTest, FailuresCarryTheOpenContext) {
  const std::vector<uint8_t> png = testing::make_rgba_png(testing::test_pattern(2, 2));
  const std::string avif = put("shot.avif", png);
  const std::string xyz = put("shot.xyz", png);
  const std::string bare = put("shot", png);
  const std::string dir = (dir_.path() / "sub.png").string();
  ::mkdir(dir.c_str(), 0700);
  struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"--help", "Failed to open image '--help': No such file or directory (os error 2)"},
      // The file is opened before its name is looked at.
      {"missing.xyz", "Failed to open image 'missing.xyz': No such file or directory (os error 2)"},
      {avif, "Failed to open image '" + avif + "': The image format Avif is not supported"},
      {xyz, "Failed to open image '" + xyz + "': The file extension `.\"xyz\"` was not recognized as an image format"},
      {bare, "Failed to open image '" + bare + "': The image format could not be determined"},
      {dir, "Failed to open image '" + dir + "': Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_line(load_image(c.path)), c.message) << c.path;
}

// Expected 8-bit RGBA for one pixel per case, decoded through the whole loader.
TEST_F(LoadImageTest, EveryPngColourTypeAndDepth) {
  struct Case {
    const char* name;
    PngFixture fixture;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"grey1", {8, 1, 0, 1, {0b10100000}, {}, {}},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255,
        0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"grey2", {2, 1, 0, 2, {0b01110000}, {}, {}}, {85, 85, 85, 255, 255, 255, 255, 255}},
      {"grey4", {2, 1, 0, 4, {0x1f}, {}, {}}, {17, 17, 17, 255, 255, 255, 255, 255}},
      {"grey8", {2, 1, 0, 8, {7, 200}, {}, {}}, {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey16", {3, 1, 0, 16, {0xff, 0xff, 0x00, 0x80, 0x00, 0x81}, {}, {}},
       {255, 255, 255, 255, 0, 0, 0, 255, 1, 1, 1, 255}},
      {"grey8 trns", {2, 1, 0, 8, {7, 200}, {}, {0, 7}}, {7, 7, 7, 0, 200, 200, 200, 255}},
      {"grey16 trns", {2, 1, 0, 16, {0x12, 0x34, 0x80, 0x00}, {}, {0x12, 0x34}},
       {18, 18, 18, 0, 128, 128, 128, 255}},
      {"rgb8", {1, 1, 2, 8, {1, 2, 3}, {}, {}}, {1, 2, 3, 255}},
      {"rgb16", {1, 1, 2, 16, {0x01, 0x01, 0xff, 0xff, 0x00, 0x81}, {}, {}}, {1, 255, 1, 255}},
      {"rgb8 trns", {2, 1, 2, 8, {1, 2, 3, 4, 5, 6}, {}, {0, 4, 0, 5, 0, 6}},
       {1, 2, 3, 255, 4, 5, 6, 0}},
      {"palette", {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {}}, {40, 50, 60, 255, 10, 20, 30, 255}},
      {"palette4 trns", {2, 1, 3, 4, {0x01}, {10, 20, 30, 40, 50, 60}, {128}},
       {10, 20, 30, 128, 40, 50, 60, 255}},
      {"grey alpha8", {1, 1, 4, 8, {9, 99}, {}, {}}, {9, 9, 9, 99}},
      {"grey alpha16", {1, 1, 4, 16, {0xff, 0xff, 0x00, 0x81}, {}, {}}, {255, 255, 255, 1}},
      {"rgba8", {1, 1, 6, 8, {200, 100, 50, 0}, {}, {}}, {200, 100, 50, 0}},
      {"rgba16", {1, 1, 6, 16, {0x00, 0x80, 0x00, 0x81, 0xff, 0x7e, 0x80, 0x80}, {}, {}},
       {0, 1, 254, 128}},
  };
  for (const Case& c : cases) {
    const std::string path = put("case.png", testing::make_png(c.fixture));
    Result<RgbaImage> image = load_image(path);
    ASSERT_TRUE(image) << c.name << ": " << error_line(image);
    EXPECT_EQ(image->width, c.fixture.width) << c.name;
    EXPECT_EQ(image->height, c.fixture.height) << c.name;
    EXPECT_EQ(image->pixels, c.rgba) << c.name;
  }
}

TEST_F(LoadImageTest, ExtensionCaseIsIgnoredButContentsNeverSniffed) {
  const RgbaImage pattern = testing::test_pattern(5, 3);
  const std::vector<uint8_t> png = testing::make_rgba_png(pattern);
  Result<RgbaImage> upper = load_image(put("SHOT.PNG", png));
  ASSERT_TRUE(upper) << error_line(upper);
  EXPECT_EQ(*upper, pattern);
  const std::string jpg = put("shot.jpg", png);
  Result<RgbaImage> as_jpeg = load_image(jpg);
  ASSERT_FALSE(as_jpeg);
  EXPECT_EQ(as_jpeg.error().outermost(), "Failed to open image '" + jpg + "'");
}

TEST_F(LoadImageTest, ReadsFromAFifo) {
  const RgbaImage pattern = testing::test_pattern(64, 48);
  const std::vector<uint8_t> png = testing::make_rgba_png(pattern);
  const std::string path = (dir_.path() / "pipe.png").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer = write_in_pieces(path, png, 1000);
  Result<RgbaImage> image = load_image(path);
  writer.join();
  ASSERT_TRUE(image) << error_line(image);
  EXPECT_EQ(*image, pattern);
}

TEST_F(LoadImageTest, EndlessInputStopsAtTheAllowance) {
  const std::string path = (dir_.path() / "zero.png").string();
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
  EXPECT_EQ(error_line(load_image(path)), "Failed to open image '" + path + "': Memory limit exceeded");
}

TEST_F(LoadImageTest, ReadBoundedRefusesOneByteOverTheLimit) {
  const std::string path = put("bytes.bin", std::vector<uint8_t>(100, 7));
  for (uint64_t limit : {99u, 100u}) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto bytes = read_bounded(fd, limit);
    ::close(fd);
    if (limit == 99) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(render_one_line(bytes.error()), "Memory limit exceeded");
    } else {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), 100u);
      EXPECT_EQ(std::vector<uint8_t>(bytes->data(), bytes->data() + bytes->size()),
                std::vector<uint8_t>(100, 7));
    }
  }
}

// A FIFO of several times the first buffer's size: every byte survives each
// growth of the buffer, and the limit still counts every byte.
TEST_F(LoadImageTest, ReadBoundedKeepsEveryByteOfAGrowingRead) {
  std::vector<uint8_t> data(1 << 20);
  uint32_t state = 1;
  for (uint8_t& b : data) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (uint64_t limit : {uint64_t{data.size()}, uint64_t{data.size() - 1}}) {
    SCOPED_TRACE(limit);
    const std::string path = (dir_.path() / "grow.bin").string();
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::thread writer = write_in_pieces(path, data, 10000);
    int fd = ::open(path.c_str(), O_RDONLY);
    auto bytes = read_bounded(fd, limit);
    // Drain what the writer still has, so that it can finish.
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
    writer.join();
    if (limit < data.size()) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(render_one_line(bytes.error()), "Memory limit exceeded");
    } else {
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes->data(), bytes->data() + bytes->size()));
    }
  }
}

// Growing the buffer for a source of unknown length never needs the old and
// the new buffer at once: with an address space that has room for the limit
// and little more, endless input still ends in the limit's message. The
// sanitizers reserve address space of their own, so the test needs a plain
// build.
#if !defined(__SANITIZE_ADDRESS__)
// Runs in the death test's child: exits 0 when endless input under an
// address-space cap of the limit plus 16 MiB fails with the limit's message.
[[noreturn]] void read_endless_input_capped(uint64_t limit) {
  const int fd = ::open("/dev/zero", O_RDONLY);
  const uint64_t room = address_space_in_use() + limit + (16ull << 20);
  struct rlimit cap;
  cap.rlim_cur = cap.rlim_max = room;
  if (fd < 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
  auto bytes = read_bounded(fd, limit);
  std::_Exit(!bytes && render_one_line(bytes.error()) == "Memory limit exceeded" ? 0 : 1);
}

TEST(ReadBoundedDeathTest, EndlessInputFitsInTheLimitAndLittleMore) {
  EXPECT_EXIT(read_endless_input_capped(96ull << 20), ::testing::ExitedWithCode(0), "");
}
#endif

uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t c = 0xffffffffu;
  for (uint8_t byte : bytes) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// One PNG chunk: length, type, body, CRC.
std::vector<uint8_t> png_chunk(const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  out.reserve(12 + body.size());
  put_be32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(std::vector<uint8_t>(out.begin() + 4, out.end())));
  return out;
}

// A PNG whose header declares a size but whose data is only a stub.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  for (const auto& chunk : {png_chunk("IHDR", ihdr), png_chunk("IDAT", {0x78, 0x01}), png_chunk("IEND", {})})
    out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

TEST_F(LoadImageTest, AnAnimatedPngGivesItsDefaultImage) {
  const RgbaImage still = testing::test_pattern(6, 4);
  std::vector<uint8_t> png = testing::make_rgba_png(still);
  // Animation control after IHDR, and a second frame after the IDAT stream:
  // the frame's data is not a valid stream, so decoding it would fail.
  std::vector<uint8_t> actl, fctl, fdat;
  put_be32(actl, 2);
  put_be32(actl, 0);
  put_be32(fctl, 1);
  for (uint32_t v : {6u, 4u, 0u, 0u}) put_be32(fctl, v);
  fctl.insert(fctl.end(), {0, 1, 0, 100, 0, 0});
  put_be32(fdat, 2);
  fdat.insert(fdat.end(), {0xde, 0xad, 0xbe, 0xef});
  const std::vector<uint8_t> after_ihdr = png_chunk("acTL", actl);
  std::vector<uint8_t> before_iend = png_chunk("fcTL", fctl);
  const std::vector<uint8_t> frame = png_chunk("fdAT", fdat);
  before_iend.insert(before_iend.end(), frame.begin(), frame.end());
  png.insert(png.end() - 12, before_iend.begin(), before_iend.end());
  png.insert(png.begin() + 33, after_ihdr.begin(), after_ihdr.end());
  Result<RgbaImage> image = load_image(put("anim.apng", png));
  ASSERT_TRUE(image) << error_line(image);
  EXPECT_EQ(*image, still);
}

TEST_F(LoadImageTest, DecodedSizeAboveTheAllowanceFailsBeforeDecoding) {
  // 16384 x 8193 RGBA is 512 MiB + 64 KiB; 16384 x 8192 is exactly the
  // allowance and goes on to the decoder, which finds the data missing.
  const std::string over = put("over.png", png_header_only(16384, 8193, 8, 6));
  EXPECT_EQ(error_line(load_image(over)), "Failed to open image '" + over + "': Memory limit exceeded");
  const std::string deep = put("deep.png", png_header_only(8192, 8193, 16, 6));
  EXPECT_EQ(error_line(load_image(deep)), "Failed to open image '" + deep + "': Memory limit exceeded");
  const std::string huge = put("huge.png", png_header_only(0x7fffffff, 0x7fffffff, 16, 6));
  EXPECT_EQ(error_line(load_image(huge)), "Failed to open image '" + huge + "': Memory limit exceeded");
}

// A zlib stream that inflates to one 'A' and then `matches` copies of the
// 258 bytes before: a fixed-Huffman block of length-258, distance-1 matches,
// 13 bits each, so a few MiB inflate to far more than the allowance.
std::vector<uint8_t> zlib_run_of_a(uint32_t matches) {
  std::vector<uint8_t> out = {0x78, 0x01};
  uint64_t bits = 0;
  int count = 0;
  const auto put_bits = [&](uint32_t value, int n) {  // least significant bit first
    bits |= uint64_t{value} << count;
    for (count += n; count >= 8; count -= 8, bits >>= 8) out.push_back(static_cast<uint8_t>(bits));
  };
  // Huffman codes go most significant bit first.
  const auto put_code = [&](uint32_t code, int n) {
    for (int k = n - 1; k >= 0; --k) put_bits((code >> k) & 1, 1);
  };
  put_bits(1, 1);  // final block
  put_bits(1, 2);  // fixed codes
  put_code(0x30 + 'A', 8);
  for (uint32_t i = 0; i < matches; ++i) {
    put_code(0xc5, 8);  // length 258
    put_code(0, 5);     // distance 1
  }
  put_code(0, 7);  // end of block
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  // Adler-32 of n bytes of value c: a = 1 + n c, b = n + c n (n + 1) / 2.
  constexpr uint64_t kMod = 65521;
  const uint64_t n = 1 + uint64_t{matches} * 258, c = 'A';
  const uint64_t a = (1 + n % kMod * c) % kMod;
  const uint64_t half = n % 2 == 0 ? (n / 2) % kMod * ((n + 1) % kMod) : n % kMod * (((n + 1) / 2) % kMod);
  const uint64_t b = (n + c * (half % kMod)) % kMod;
  put_be32(out, static_cast<uint32_t>(b << 16 | a));
  return out;
}

TEST_F(LoadImageTest, ChunksBeforeThePixelsAreBoundAndTheirErrorsReported) {
  // A second copy of the header chunk.
  const std::vector<uint8_t> small = testing::make_rgba_png(testing::test_pattern(2, 2));
  std::vector<uint8_t> png = small;
  png.insert(png.begin() + 33, small.begin() + 8, small.begin() + 33);
  const std::string path = put("twice.png", png);
  EXPECT_EQ(error_line(load_image(path)), "Failed to open image '" + path + "': invalid chunk position");
}

TEST_F(LoadImageTest, UnusedChunksAreNeverInflated) {
  // Text and profile chunks that inflate to 580 MB each, more than the whole
  // allowance: kept by the decoder, they would fail the file.
  const std::vector<uint8_t> stream = zlib_run_of_a(2'250'000);
  const auto with_prefix = [&](std::vector<uint8_t> prefix) {
    prefix.insert(prefix.end(), stream.begin(), stream.end());
    return prefix;
  };
  const std::vector<uint8_t> ztxt = png_chunk("zTXt", with_prefix({'C', 0, 0}));
  const std::vector<uint8_t> itxt = png_chunk("iTXt", with_prefix({'C', 0, 1, 0, 0, 0}));
  const std::vector<uint8_t> iccp = [&] {
    std::vector<uint8_t> c = png_chunk("iCCP", with_prefix({'P', 0, 0}));
    c.back() ^= 1;  // a wrong CRC, which libspng acts on only after inflating
    return c;
  }();
  const RgbaImage pattern = testing::test_pattern(16, 16);
  // 8-bit RGBA, and 16-bit samples of the same picture.
  std::vector<uint8_t> deep;
  for (uint8_t v : pattern.pixels) deep.insert(deep.end(), {v, 0x80});
  const std::vector<uint8_t> pngs[] = {testing::make_rgba_png(pattern), testing::make_png({16, 16, 6, 16, deep, {}, {}})};
  for (const auto& original : pngs) {
    std::vector<uint8_t> png = original;
    // Before the pixels and after them.
    png.insert(png.end() - 12, ztxt.begin(), ztxt.end());
    for (const auto* c : {&itxt, &iccp}) png.insert(png.begin() + 33, c->begin(), c->end());
    Result<RgbaImage> image = load_image(put("bomb.png", png));
    ASSERT_TRUE(image) << error_line(image);
    EXPECT_EQ(*image, pattern);
  }
}

TEST_F(LoadImageTest, TruncatedAndCorruptPngFail) {
  std::vector<uint8_t> png = testing::make_rgba_png(testing::test_pattern(40, 40));
  std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<uint8_t> corrupt = png;
  corrupt[12] = 'X';  // the IHDR type
  std::vector<uint8_t> empty;
  for (const auto& bytes : {truncated, corrupt, empty}) {
    const std::string path = put("bad.png", bytes);
    Result<RgbaImage> image = load_image(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().size(), 2u) << error_line(image);
    EXPECT_EQ(image.error().outermost(), "Failed to open image '" + path + "'");
  }
}

}  // namespace
}  // namespace shotglaze
