// Decoding of the TGA, BMP, HDR, DDS, ICO, PNM, farbfeld and QOI images,
// through load_image, against the pixels the fixtures were made from
// (tests/fixtures/make_formats_b.py).
#include <gtest/gtest.h>
#include <qoi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/formats/openers.h"
#include "driver/load_image.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;
using Pixel = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

// Builds on the source directory compiled in as SHOTGLAZE_SOURCE_DIR, so the tests find their
// images whatever directory they are started from.
std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(SHOTGLAZE_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// The pixels of the fixtures, as the script that wrote them has them.
const std::vector<Pixel> kPattern = {
    {255, 0, 0, 255},   {0, 255, 0, 128},   {0, 0, 255, 0},    {255, 255, 255, 255},
    {10, 20, 30, 255},  {40, 50, 60, 200},  {70, 80, 90, 100}, {100, 110, 120, 50},
    {0, 0, 0, 255},     {200, 100, 50, 255}, {5, 6, 7, 1},     {128, 128, 128, 255},
};
// Twelve values for a 4 x 3 image, in the same order as kPattern: greys() takes the grey from here
// and the alpha from kPattern at the same index, so the two lists must keep the same length.
const std::vector<uint8_t> kGreys = {0, 17, 34, 51, 85, 102, 119, 136, 170, 204, 238, 255};
const std::vector<uint8_t> kBits = {1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0};  // 1 = black
const std::vector<uint8_t> kMask = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};  // 1 = transparent
// Four rows of twelve letters, turned into colours by letters(). The cases that use it expect 12 x
// 4, and rows such as AAAABBBBCCCC give the run-length fixtures both long runs and, in ABABABAB,
// alternating pixels.
const std::vector<std::string> kRuns = {"AAAABBBBCCCC", "ABABABABCDCD", "DDDDDDDDDDDD", "CCAAAAAAAABB"};
const std::vector<Pixel> kIcoPalette = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
// Indices into kIcoPalette for a 4 x 3 icon, reduced by ico_palette() when the icon has fewer
// colours.
const std::vector<uint8_t> kIcoIndices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};

// Takes its pixels by value, so the shared constants passed in stay unchanged. It gives the
// expected result for formats that store no alpha.
std::vector<Pixel> opaque(std::vector<Pixel> px) {
  for (Pixel& p : px) p[3] = 255;
  return px;
}
std::vector<Pixel> greys(bool with_alpha) {
  std::vector<Pixel> px;
  for (size_t i = 0; i < kGreys.size(); ++i)
    px.push_back({kGreys[i], kGreys[i], kGreys[i], with_alpha ? kPattern[i][3] : uint8_t{255}});
  return px;
}
std::vector<Pixel> bitmap() {
  std::vector<Pixel> px;
  for (uint8_t b : kBits) px.push_back(b ? Pixel{0, 0, 0, 255} : Pixel{255, 255, 255, 255});
  return px;
}
// Maps one letter to one pixel, row after row from the top. Any character other than A, B or C
// becomes the D colour, so a typing error in a row is not caught here.
std::vector<Pixel> letters(const std::vector<std::string>& rows) {
  const Pixel a{255, 0, 0, 255}, b{0, 128, 255, 255}, c{20, 40, 60, 255}, d{250, 250, 10, 255};
  std::vector<Pixel> px;
  for (const std::string& row : rows)
    for (char ch : row) px.push_back(ch == 'A' ? a : ch == 'B' ? b : ch == 'C' ? c : d);
  return px;
}
// Replaces the alpha outright instead of combining it with what was there. It indexes kMask by
// pixel, so px may hold at most twelve pixels.
std::vector<Pixel> masked(std::vector<Pixel> px) {
  for (size_t i = 0; i < px.size(); ++i) px[i][3] = kMask[i] ? 0 : 255;
  return px;
}
// Expected pixels of an icon with a palette of 1 to 4 colours; zero would divide by zero in the
// modulo. With 2 colours the indices 0, 1, 2, 3 become 0, 1, 0, 1, so the one-bit icon shares its
// index list with the four-bit one.
std::vector<Pixel> ico_palette(unsigned colours) {
  std::vector<Pixel> px;
  for (uint8_t i : kIcoIndices) px.push_back(kIcoPalette[i % colours]);
  return masked(px);
}

// The pixels through channels of so many bits (0: none, alpha then 255), as
// the fixture script quantises them, scaled back to 8 bits to nearest.
std::vector<Pixel> through_bits(std::vector<Pixel> px, std::array<unsigned, 4> bits) {
  for (Pixel& p : px)
    for (int c = 0; c < 4; ++c) {
      // The highest value the channel can hold: 31 for 5 bits, 0 for a channel that is absent.
      const unsigned top = (1u << bits[c]) - 1;
      // Quantises to the nearest level. For 200 in 5 bits: (200 * 31 + 127) / 255 = 24.
      const unsigned q = (p[c] * top + 127) / 255;
      // Scales back with rounding: 24 in 5 bits gives (24 * 255 + 15) / 31 = 197, not the original
      // 200. The test for zero bits has to come first, because top is then 0 and the division
      // would fail.
      p[c] = bits[c] == 0 ? (c == 3 ? 255 : 0) : static_cast<uint8_t>((q * 255 + top / 2) / top);
    }
  return px;
}

// Regroups the flat RGBA bytes into pixels. It relies on the byte count being a multiple of four:
// the vector is sized by a rounded-down division, while memcpy copies the full count.
std::vector<Pixel> pixels_of(const RgbaImage& image) {
  std::vector<Pixel> px(image.pixels.size() / 4);
  std::memcpy(px.data(), image.pixels.data(), image.pixels.size());
  return px;
}

// "" when equal, else the first differing pixel, for readable failures.
std::string difference(const std::vector<Pixel>& got, const std::vector<Pixel>& want, int tolerance = 0) {
  std::string s;
  // Returning here also protects the loop below, which indexes both vectors by the size of got.
  if (got.size() != want.size()) return s.append("pixel count ").append(std::to_string(got.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    bool close = true;
    // The samples are promoted to int before the subtraction, so a got value below the wanted one
    // gives a negative difference and not a wrapped one. Alpha is held to the same tolerance as
    // the colours.
    for (int c = 0; c < 4; ++c) close = close && std::abs(got[i][c] - want[i][c]) <= tolerance;
    if (close) continue;
    s.append("pixel ").append(std::to_string(i)).append(":");
    // Prints the four channels as got/want pairs, so a red sample of 254 where 255 was wanted
    // reads 254/255.
    for (int c = 0; c < 4; ++c)
      s.append(" ").append(std::to_string(got[i][c])).append("/").append(std::to_string(want[i][c]));
    return s;
  }
  return s;
}

// Gives the one-line error text, or a fixed marker when the load succeeds. The marker makes an
// unexpected success show up as an ordinary text mismatch, without touching the error of a result
// that has none.
std::string load_error(const std::filesystem::path& path) {
  Result<RgbaImage> image = load_image(path.string());
  return image ? "(decoded)" : render_one_line(image.error());
}

// One row of the fixture table. The tolerance comes last with a default of 0, so rows that need an
// exact match leave it out.
struct Expected {
  const char* file;
  uint32_t width, height;
  std::vector<Pixel> pixels;
  int tolerance = 0;  // per sample
};

TEST(FormatsBTest, DecodesEachFixtureToItsPixels) {
  // One row of six pixels. Since DXT1 stores 4 x 4 blocks, a width of 6 needs a second block of
  // which just the left half is visible. 127 is the midpoint of black and white, and the
  // transparent pixel is the fourth code of the three-colour mode.
  const std::vector<Pixel> dxt1_row = {{0, 0, 0, 255}, {255, 255, 255, 255}, {127, 127, 127, 255},
                                       {0, 0, 0, 0},   {255, 255, 255, 255}, {0, 0, 0, 255}};
  std::vector<Pixel> dxt1, dxt5;
  for (int y = 0; y < 4; ++y) dxt1.insert(dxt1.end(), dxt1_row.begin(), dxt1_row.end());
  // DXT5: colours white, black, 2/3 and 1/3 along each row; alphas 210,
  // 0, then six steps of 30 down from 210, across the rows.
  const uint8_t alphas[8] = {210, 0, 180, 150, 120, 90, 60, 30};
  const uint8_t colours[4] = {255, 0, 170, 85};
  for (int i = 0; i < 16; ++i) {
    // The colour repeats every four pixels and the alpha every eight, so rows 0 and 2 are alike,
    // as are rows 1 and 3. Pixel 5 has colour 0 and alpha 90.
    const uint8_t c = colours[i % 4];
    dxt5.push_back({c, c, c, alphas[i % 8]});
  }
  // Expected pixels are listed from the top left, row by row, however the file stores them. That
  // is why the bottom-up, right-to-left and run-length variants share the expectation of the plain
  // image. In hdr_bright.hdr samples are scaled by 255, rounded and clamped, with no gamma curve:
  // 0.9375 gives 239, 0.25 gives 64 and 7.5 gives 255.
  const std::vector<Expected> cases = {
      {"tga_rgb24.tga", 4, 3, opaque(kPattern)},
      {"tga_rgba32_rle.tga", 4, 3, kPattern},
      {"tga_grey8.tga", 4, 3, greys(false)},
      {"tga_rgb24_bottom_up.tga", 4, 3, opaque(kPattern)},
      {"tga_rgba32_rle_bottom_up.tga", 4, 3, kPattern},
      {"tga_palette8.tga", 12, 4, letters(kRuns)},
      {"tga_palette8_rle.tga", 12, 4, letters(kRuns)},
      // Stored right to left, from the top or the bottom; runs cross rows.
      {"tga_rgb24_top_right.tga", 4, 3, opaque(kPattern)},
      {"tga_rgba32_rle_bottom_right.tga", 4, 3, kPattern},
      {"tga_rgb16_rle_top_right.tga", 4, 3, through_bits(kPattern, {5, 5, 5, 0})},
      {"tga_grey8_rle_bottom_right.tga", 4, 3, greys(false)},
      {"tga_palette8_top_right.tga", 12, 4, letters(kRuns)},  // a map from entry 2 on
      {"tga_palette8_rle_bottom_right.tga", 12, 4, letters(kRuns)},
      {"bmp_rgb24.bmp", 4, 3, opaque(kPattern)},
      {"bmp_rgba32.bmp", 4, 3, kPattern},
      {"bmp_palette.bmp", 12, 4, letters(kRuns)},
      {"bmp_rle8.bmp", 12, 4, letters(kRuns)},
      {"bmp_rle4.bmp", 12, 4, letters(kRuns)},
      {"bmp_rle8_top_down.bmp", 12, 4, letters(kRuns)},
      {"bmp_rle4_absolute.bmp", 5, 1, letters({"ABCDA"})},
      {"bmp_rle8_delta.bmp", 12, 4, letters({"CCCCCCCCCCCC", "AAAAAAAAAAAA", "AAADDAAAAAAA", "AAAAAAAAAAAA"})},
      // Every info-header size, top-down rows, masks where each header has them.
      {"bmp_os2_12.bmp", 4, 3, opaque(kPattern)},
      {"bmp_os2_12_palette.bmp", 12, 4, letters(kRuns)},
      {"bmp_os2_16.bmp", 4, 3, opaque(kPattern)},
      {"bmp_os2_64.bmp", 12, 4, letters(kRuns)},
      {"bmp_top_down_24.bmp", 4, 3, opaque(kPattern)},
      {"bmp_top_down_4.bmp", 12, 4, letters(kRuns)},
      {"bmp_top_down_v5_32.bmp", 4, 3, kPattern},
      {"bmp_bitfields_565.bmp", 4, 3, through_bits(kPattern, {5, 6, 5, 0})},
      {"bmp_alphabitfields.bmp", 4, 3, kPattern},
      {"bmp_v2_52_565.bmp", 4, 3, through_bits(kPattern, {5, 6, 5, 0})},
      {"bmp_v3_56_alpha.bmp", 4, 3, kPattern},
      {"bmp_v4_108_4444.bmp", 4, 3, through_bits(kPattern, {4, 4, 4, 4})},
      {"bmp_rgb555.bmp", 4, 3, through_bits(kPattern, {5, 5, 5, 0})},
      {"bmp_rgb32_zero_alpha.bmp", 4, 3, opaque(kPattern)},
      // 32 bits without bit fields: the fourth byte is alpha only where the
      // header has an alpha mask, and always in an icon.
      {"bmp_rgb32_reserved.bmp", 4, 3, opaque(kPattern)},
      {"bmp_v4_108_rgb32_alpha.bmp", 4, 3, kPattern},
      {"bmp_v5_124_rgb32_no_alpha_mask.bmp", 4, 3, opaque(kPattern)},
      {"ico_bmp32_v5_alpha.ico", 4, 3, kPattern},
      // RGBE keeps 8 bits of mantissa and is read without the half step, so
      // 200 comes back as 199.2 -> 199: within 1 of the source.
      {"hdr_flat.hdr", 4, 3, opaque(kPattern), 1},
      {"hdr_rle.hdr", 12, 4, letters(kRuns), 1},
      // 0.5, 0.9375, 0.5 | 7.5, 4.0, 0 | 1.0 | 0 | 0.25 | 255/256, 0, 0.5
      {"hdr_bright.hdr", 3, 2,
       {{128, 239, 128, 255}, {255, 255, 0, 255}, {255, 255, 255, 255},
        {0, 0, 0, 255}, {64, 64, 64, 255}, {254, 0, 128, 255}}},
      {"dds_rgba32.dds", 4, 3, kPattern},
      {"dds_rgb24.dds", 4, 3, opaque(kPattern)},
      {"dds_dxt1.dds", 6, 4, dxt1},
      {"dds_dxt5.dds", 4, 4, dxt5},
      {"ico_png.ico", 4, 3, kPattern},
      {"ico_bmp24_mask.ico", 4, 3, masked(opaque(kPattern))},  // the deepest of two 4 x 3 entries
      {"ico_bmp32_alpha.ico", 4, 3, kPattern},
      {"ico_bmp4_mask.ico", 4, 3, ico_palette(4)},
      {"ico_bmp1_mask.ico", 4, 3, ico_palette(2)},
      {"pnm_rgb8.ppm", 4, 3, opaque(kPattern)},
      {"pnm_rgb16.ppm", 4, 3, opaque(kPattern)},
      {"pnm_rgb_ascii.ppm", 4, 3, opaque(kPattern)},
      {"pnm_grey8.pgm", 4, 3, greys(false)},
      {"pnm_grey_ascii.pgm", 4, 3, greys(false)},
      {"pnm_bw.pbm", 4, 3, bitmap()},
      {"pnm_bw_ascii.pbm", 4, 3, bitmap()},
      {"pnm_rgba8.pam", 4, 3, kPattern},
      {"pnm_rgba16.pam", 4, 3, kPattern},
      {"pnm_grey_alpha.pam", 4, 3, greys(true)},
      // (v + 128) / 257 at its edges: 128 -> 0, 129 -> 1, 32767 -> 127, 32768 -> 128.
      {"ff_rgba16.ff", 2, 2,
       {{255, 0, 0, 1}, {127, 128, 77, 255}, {4, 8, 12, 156}, {1, 2, 254, 255}}},
  };
  for (const Expected& c : cases) {
    Result<RgbaImage> image = load_image(fixture(c.file).string());
    // A failed assertion leaves the test at once, which keeps the checks below from dereferencing
    // an empty result, but it also means the later rows do not run.
    ASSERT_TRUE(image) << c.file << ": " << render_one_line(image.error());
    EXPECT_EQ(image->width, c.width) << c.file;
    EXPECT_EQ(image->height, c.height) << c.file;
    // Comparing the text from difference() with "" puts the index and samples of the first bad
    // pixel into the failure message.
    EXPECT_EQ(difference(pixels_of(*image), c.pixels, c.tolerance), "") << c.file;
  }
}

// Deeper samples reach the shared conversion as they are.
TEST(FormatsBTest, DeepSamplesKeepTheirNativeLayout) {
  // Names the opener for each file directly, because load_image returns RGBA pixels and would hide
  // the layout the decoder chose. The rows also pin that palette and bit-field BMPs without alpha
  // come out as plain RGB.
  const struct {
    const char* file;
    DecoderOpener open;
    PixelLayout layout;
  } cases[] = {
      {"pnm_rgb16.ppm", open_pnm, kRgb16},     {"pnm_rgba16.pam", open_pnm, kRgba16},
      {"pnm_grey8.pgm", open_pnm, kGrey8},     {"pnm_grey_alpha.pam", open_pnm, kGreyAlpha8},
      {"ff_rgba16.ff", open_farbfeld, kRgba16}, {"hdr_rle.hdr", open_hdr, kRgbF32},
      {"tga_grey8.tga", open_tga, kGrey8},     {"bmp_rle4.bmp", open_bmp, kRgb8},
      {"bmp_top_down_24.bmp", open_bmp, kRgb8}, {"bmp_v3_56_alpha.bmp", open_bmp, kRgba8},
      {"bmp_bitfields_565.bmp", open_bmp, kRgb8}, {"bmp_rgb32_reserved.bmp", open_bmp, kRgb8},
      {"tga_rgba32_rle_bottom_right.tga", open_tga, kRgba8},
      {"dds_rgb24.dds", open_dds, kRgb8},
  };
  for (const auto& c : cases) {
    const Bytes file = read_file(fixture(c.file));
    Result<std::unique_ptr<Decoder>> decoder = c.open(file);
    ASSERT_TRUE(decoder) << c.file << ": " << render_one_line(decoder.error());
    EXPECT_EQ((*decoder)->info().layout, c.layout) << c.file;
    Result<NativeImage> native = (*decoder)->decode(kMemoryAllowance);
    ASSERT_TRUE(native) << c.file;
    EXPECT_EQ(native->layout, c.layout) << c.file;
    // Ties the size announced before decoding to the bytes really produced, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(native->bytes.size(), (*decoder)->info().byte_size()) << c.file;
  }
}

// An uncompressed DDS whose masks hold more than 8 bits comes out 16-bit:
// 10-bit 512 -> 32800 -> 128, 2-bit 3 -> 65535 -> 255.
TEST(FormatsBTest, DdsMasksWiderThanEightBitsGiveSixteenBitSamples) {
  // 128 bytes are the 4-byte signature plus the 124-byte header. The offsets below count from the
  // start of the file, signature included.
  Bytes dds(128, 0);
  // Writes a 32-bit value with its lowest byte first. It holds the vector by reference and does
  // not check bounds, so the space must exist before the call.
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dds[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(dds.data(), "DDS ", 4);
  put(4, 124);
  put(12, 1);  // height
  put(16, 2);  // width
  // Size of the pixel format block, which starts here; its flags, bit count and four channel masks
  // follow.
  put(76, 32);
  put(80, 0x41);  // RGB and alpha masks
  put(88, 32);
  put(92, 0x3ff00000);
  put(96, 0x000ffc00);
  put(100, 0x000003ff);
  put(104, 0xc0000000);
  // Makes room for two pixels of four bytes after the header. This has to come before the next two
  // writes, which would otherwise land past the end of the vector.
  dds.resize(136);
  put(128, 0xfff80000);  // R 1023, G 512, B 0, A 3
  put(132, 0x00000000);
  Result<std::unique_ptr<Decoder>> decoder = open_dds(dds);
  ASSERT_TRUE(decoder) << render_one_line(decoder.error());
  // The layout is checked on the decoder itself, since the 8-bit result compared at the end could
  // not show that 16-bit samples were used on the way.
  EXPECT_EQ((*decoder)->info().layout, kRgba16);
  ScopedTempDir dir;
  write_file(dir.path() / "deep.dds", dds);
  Result<RgbaImage> image = load_image((dir.path() / "deep.dds").string());
  ASSERT_TRUE(image) << render_one_line(image.error());
  EXPECT_EQ(pixels_of(*image), (std::vector<Pixel>{{255, 128, 0, 255}, {0, 0, 0, 0}}));
}

TEST(FormatsBTest, PnmMaxvalsCommentsAndTupleTypes) {
  const struct {
    const char* name;
    // Held as std::string with its own length, because binary rasters may contain zero bytes. The
    // BLACKANDWHITE row builds its raster with an explicit length of 2 for this reason: a plain
    // literal would end at the first zero.
    std::string text;
    std::vector<uint8_t> greys;  // one row
  } cases[] = {
      // maxval 15 scales to 8 bits: 7 * 255 / 15 = 119.
      {"maxval15.pgm", "P2\n3 1\n15\n0 7 15\n", {0, 119, 255}},
      // maxval 1000 scales to 16 bits first: 500 -> 32768 -> 128.
      {"maxval1000.pgm", "P2\n3 1\n1000\n0 500 1000\n", {0, 128, 255}},
      {"comments.pgm", "P2 # kind\n# a line\n3 # width\n1\n255 1 2\n3\n", {1, 2, 3}},
      // A comment between any two header tokens: right after the magic
      // number, and between the last one and the binary raster, which then
      // starts after the comment's line end.
      {"magic_comment.pgm", "P2#kind\n3 1 255 1 2 3\n", {1, 2, 3}},
      {"magic_comment_binary.pgm", std::string("P5#kind\n2#w\n1#h\n255#last\n\x07\x08"), {7, 8}},
      {"maxval_comment.pgm", std::string("P5 2 1 255#\r\x07\x08"), {7, 8}},
      {"space_then_comment.pgm", std::string("P5 2 1 255 #\n"), {'#', '\n'}},
      {"magic_comment.pbm", std::string("P4#kind\n3 1#\n\x60"), {255, 0, 0}},
      {"magic_comment.pam", "P7#kind\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x05\x06", {5, 6}},
      {"binary_maxval1000.pgm", std::string("P5 2 1 1000\n\x01\xf4\x03\xe8", 16), {128, 255}},
      {"touching.pbm", "P1 3 1 011", {255, 0, 0}},
      {"bw.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + std::string("\x00\x01", 2),
       {0, 255}},
      {"untyped.pam", "P7\n# no tuple type\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x05\x06", {5, 6}},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, c.text);
    Result<RgbaImage> image = load_image((dir.path() / c.name).string());
    ASSERT_TRUE(image) << c.name << ": " << render_one_line(image.error());
    std::vector<Pixel> want;
    for (uint8_t g : c.greys) want.push_back({g, g, g, 255});
    EXPECT_EQ(pixels_of(*image), want) << c.name;
  }
}

// Encodes the pixels with the reference library. px must hold w * h pixels, because the encoder
// takes the amount to read from the description and not from the vector.
Bytes qoi_file(const std::vector<Pixel>& px, uint32_t w, uint32_t h, unsigned channels) {
  std::vector<uint8_t> samples;
  // Copies the first 3 or 4 samples of the pixel, so with 3 channels the alpha is dropped before
  // encoding.
  for (const Pixel& p : px) samples.insert(samples.end(), p.begin(), p.begin() + channels);
  const qoi_desc desc{w, h, static_cast<unsigned char>(channels), QOI_SRGB};
  int len = 0;
  void* data = qoi_encode(samples.data(), &desc, &len);
  Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  // The encoder allocates its result with malloc, so it is released with free, and not before the
  // bytes have been copied out.
  std::free(data);
  return out;
}

// QOI files come from the reference encoder, with runs, index hits and
// differences in the stream.
TEST(FormatsBTest, QoiFromTheReferenceEncoder) {
  std::vector<Pixel> px = kPattern;
  px.insert(px.end(), kPattern.begin(), kPattern.begin() + 4);        // index hits
  // Eight equal pixels: the first is coded by itself and the other seven can become a run.
  px.insert(px.end(), 8, Pixel{9, 9, 9, 255});                         // a run
  // From 9, 9, 9 the step to 10, 10, 10 fits the small difference code, the next step (+2, -1, +1)
  // needs the larger one, and the jump to 40, 50, 30 is too big for either. The pixels now number
  // 12 + 4 + 8 + 4 = 28, which must stay equal to the 4 x 7 passed below.
  px.insert(px.end(), {{10, 10, 10, 255}, {12, 9, 11, 255}, {40, 50, 30, 255}, {41, 51, 31, 255}});
  ScopedTempDir dir;
  for (unsigned channels : {3u, 4u}) {
    const auto path = dir.path() / ("image" + std::to_string(channels) + ".qoi");
    write_file(path, qoi_file(px, 4, 7, channels));
    Result<RgbaImage> image = load_image(path.string());
    ASSERT_TRUE(image) << render_one_line(image.error());
    // The three-channel file has lost its alpha, so its pixels must come back opaque.
    EXPECT_EQ(pixels_of(*image), channels == 4 ? px : opaque(px)) << channels;
  }
}

// A copy of `bytes` cut or with some bytes replaced.
Bytes cut(Bytes b, size_t size) {
  // Shortens the copy when size is below its length; a larger size would pad it with zeros
  // instead.
  b.resize(size);
  return b;
}
// Overwrites bytes in place and leaves the length as it was. Nothing checks the range, so at plus
// the replacement's length must lie within the file.
Bytes patched(Bytes b, size_t at, std::vector<uint8_t> with) {
  std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

TEST(FormatsBTest, TruncatedAndCorruptFilesFailWithAMessage) {
  const auto f = [](const char* name) { return read_file(fixture(name)); };
  const Bytes tga = f("tga_rgb24.tga"), tga_rle = f("tga_rgba32_rle.tga"), bmp = f("bmp_rgb24.bmp"),
              rle8 = f("bmp_rle8.bmp"), rle4 = f("bmp_rle4.bmp"), hdr = f("hdr_rle.hdr"),
              flat = f("hdr_flat.hdr"), dxt1 = f("dds_dxt1.dds"), dds = f("dds_rgba32.dds"),
              ico_png = f("ico_png.ico"), ico_bmp = f("ico_bmp24_mask.ico"), ppm = f("pnm_rgb8.ppm"),
              ascii = f("pnm_rgb_ascii.ppm"), pam = f("pnm_rgba8.pam"), pbm = f("pnm_bw.pbm"),
              ff = f("ff_rgba16.ff"), os2_64 = f("bmp_os2_64.bmp");
  const Bytes qoi = qoi_file(kPattern, 4, 3, 4);
  const Bytes png = testing::make_rgba_png(testing::test_pattern(4, 3));
  // Offset of the first scanline byte, six characters past the start of the "+X 12\n" text. This
  // depends on the fixture being 12 pixels wide: if the text were not found, the sum would wrap to
  // 5 and the patch would hit the signature line.
  const size_t hdr_data = std::string(hdr.begin(), hdr.end()).find("+X 12\n") + 6;
  // Without its last sample (cutting inside a number would leave a number).
  const size_t last_sample = std::string(ascii.begin(), ascii.end()).rfind(" 128");
  const size_t tuple_type = std::string(pam.begin(), pam.end()).find("RGB_ALPHA");
  // Patches aim at fixed header offsets. In a BMP, 10 is the pixel data offset, 14 the header
  // size, 28 the bits per pixel and 30 the compression. Compression 3 means bit fields after an
  // info header but Huffman coding after the 64-byte OS/2 one, hence two different messages.
  // Changing byte 22 + 1 of the icon breaks the PNG signature behind the 22-byte directory, so the
  // entry is then read as a bitmap.
  const struct {
    const char* name;
    // Many cuts remove a single byte, to catch a bounds check that is off by one. The QOI cut
    // removes 9, because the last 8 bytes are the end marker and the image data must lose a byte
    // too. The mask cut at 62 keeps the 54 header bytes and two of the three 4-byte masks.
    Bytes bytes;
    // Just the part after the path; the comparison below adds the common beginning.
    const char* message;
  } cases[] = {
      // PNG data under another format's name: the extension decides.
      {"png_data.tga", png, "Invalid TGA header: unsupported colour-map or image type"},
      {"png_data.bmp", png, "Invalid BMP header: no BM signature"},
      {"png_data.hdr", png, "Invalid HDR header: no #?RADIANCE or #?RGBE signature"},
      {"bmp_data.tga", bmp, "Invalid TGA header: unsupported colour-map or image type"},
      {"cut.tga", cut(tga, tga.size() - 1), "The TGA file is truncated"},
      {"cut_rle.tga", cut(tga_rle, tga_rle.size() - 2), "The TGA file is truncated"},
      {"header.tga", cut(tga, 10), "The TGA file is truncated"},
      {"bad.tga", patched(tga, 1, {7}), "Invalid TGA header: unsupported colour-map or image type"},
      {"depth.tga", patched(tga, 16, {12}), "Invalid TGA header: unsupported pixel depth"},
      {"map_entry.tga", patched(f("tga_palette8.tga"), 7, {12}),
       "Invalid TGA header: unsupported colour-map entry size"},
      {"cut_map.tga", cut(f("tga_palette8_top_right.tga"), 25), "The TGA file is truncated"},
      {"long_id.tga", patched(tga, 0, {255}), "The TGA file is truncated"},  // the id field runs past the end
      {"cut.bmp", cut(bmp, bmp.size() - 1), "The BMP file is truncated"},
      {"bad.bmp", patched(bmp, 0, {'X'}), "Invalid BMP header: no BM signature"},
      {"bad_size.bmp", patched(bmp, 14, {20}), "Invalid BMP header: unknown header size"},
      {"jpeg.bmp", patched(bmp, 30, {4}), "Invalid BMP header: unsupported compression"},
      {"huffman.bmp", patched(os2_64, 30, {3}), "Invalid BMP header: unsupported compression"},
      {"bitfields24.bmp", patched(bmp, 30, {3}), "Invalid BMP header: bit fields need 16 or 32 bits per pixel"},
      {"cut_masks.bmp", cut(f("bmp_bitfields_565.bmp"), 62), "The BMP file is truncated"},
      {"bad_offset.bmp", patched(bmp, 10, {20}), "Invalid BMP header: bad pixel data offset"},
      {"cut_rle8.bmp", cut(rle8, rle8.size() - 3), "The BMP file is truncated"},
      {"cut_rle4.bmp", cut(rle4, rle4.size() - 4), "The BMP file is truncated"},
      {"wrong_depth_rle.bmp", patched(rle4, 28, {8}),
       "Invalid BMP header: run-length compression does not match the bit depth"},
      {"cut.hdr", cut(hdr, hdr.size() - 1), "The HDR file is truncated"},
      {"cut_flat.hdr", cut(flat, flat.size() - 1), "The HDR file is truncated"},
      {"header.hdr", cut(hdr, 20), "The HDR file is truncated"},
      {"bad.hdr", patched(hdr, 0, {'!'}), "Invalid HDR header: no #?RADIANCE or #?RGBE signature"},
      {"xyze.hdr", patched(hdr, std::string(hdr.begin(), hdr.end()).find("_rgbe") + 1, {'x', 'y', 'z'}),
       "Invalid HDR header: unsupported format"},
      // A zero-length run after the scanline's 4-byte header.
      {"zero_run.hdr", patched(hdr, hdr_data + 4, {0}), "Invalid HDR data: bad run length"},
      {"cut.dds", cut(dxt1, dxt1.size() - 1), "The DDS file is truncated"},
      {"cut_rgba.dds", cut(dds, dds.size() - 1), "The DDS file is truncated"},
      {"bad.dds", patched(dds, 0, {'X'}), "Invalid DDS header: no DDS signature"},
      {"bad_fourcc.dds", patched(dxt1, 84, {'Z'}), "Unsupported DDS pixel format"},
      {"cut_png.ico", cut(ico_png, ico_png.size() - 5), "The ICO file is truncated"},
      {"cut_bmp.ico", cut(ico_bmp, ico_bmp.size() - 1), "The ICO file is truncated"},
      {"bad.ico", patched(ico_bmp, 2, {9}), "Invalid ICO header: not an icon"},
      {"bad_entry.ico", patched(ico_png, 22 + 1, {'X'}), "Invalid ICO image: bad header size"},
      {"cut.ppm", cut(ppm, ppm.size() - 1), "The PNM file is truncated"},
      {"cut_ascii.ppm", cut(ascii, last_sample), "The PNM file is truncated"},
      {"cut.pam", cut(pam, pam.size() - 1), "The PNM file is truncated"},
      {"cut.pbm", cut(pbm, pbm.size() - 1), "The PNM file is truncated"},
      {"bad.ppm", patched(ppm, 1, {'9'}), "Invalid PNM header: no P1 to P7 signature"},
      {"bad.pam", patched(pam, tuple_type, {'X'}), "Invalid PNM header: unsupported PAM tuple type"},
      {"above_maxval.pgm", Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '9', '\n', 10},
       "Invalid PNM data: sample above maxval"},
      {"cut.ff", cut(ff, ff.size() - 1), "The farbfeld file is truncated"},
      {"bad.ff", patched(ff, 0, {'F'}), "Invalid farbfeld header: no farbfeld signature"},
      {"cut.qoi", cut(qoi, qoi.size() - 9), "The QOI file is truncated"},
      {"bad.qoi", patched(qoi, 12, {5}), "Invalid QOI header: channels must be 3 or 4"},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    write_file(path, c.bytes);
    // Compares the complete text, so a changed prefix, path or wording fails as well as a wrong
    // cause.
    EXPECT_EQ(load_error(path), "Failed to open image '" + path.string() + "': " + c.message) << c.name;
  }
}

// Low byte first. Positions from 8 on are written as zero without shifting, since a shift by 64 or
// more bits is undefined; this lets le(0, 24) serve as a block of zero padding.
std::vector<uint8_t> le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
  return out;
}
// High byte first, made by reversing le(): be(10000, 4) gives 00 00 27 10.
std::vector<uint8_t> be(uint64_t v, int n) {
  std::vector<uint8_t> out = le(v, n);
  return {out.rbegin(), out.rend()};
}
// Concatenates the parts in order. A braced list such as {32, 8} counts as a part made of those
// bytes.
Bytes join(std::initializer_list<std::vector<uint8_t>> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Headers alone, each declaring more than 512 MiB of pixels.
TEST(FormatsBTest, HugeDeclaredSizesExceedTheMemoryLimit) {
  // A 40-byte info header, shared by the BMP and the icon. An icon's height covers the image and
  // its mask, so 60000 stands for 30000 rows there; both readings are far above the limit at 32
  // bits per pixel.
  const Bytes dib = join({le(40, 4), le(30000, 4), le(60000, 4), le(1, 2), le(32, 2), le(0, 24)});
  // Sizes are chosen to test the arithmetic too: 65536 x 65536 is 2^32 pixels, which would wrap to
  // 0 in 32 bits. The farbfeld image exceeds the limit through its 16-bit samples: 10000 x 10000
  // at 8 bytes is 800,000,000, while 4 bytes per pixel would stay below 536,870,912.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"huge.tga", join({{0, 0, 2}, le(0, 9), le(65535, 2), le(65535, 2), {32, 8}})},
      {"huge.bmp", join({text("BM"), le(0, 8), le(54, 4), dib})},
      {"huge_rle.bmp", join({text("BM"), le(0, 8), le(54, 4), le(40, 4), le(30000, 4), le(30000, 4),
                             le(1, 2), le(8, 2), le(1, 4), le(0, 20)})},
      {"huge.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n")},
      {"huge.dds", join({text("DDS "), le(124, 4), le(0, 4), le(65536, 4), le(65536, 4), le(0, 56),
                         le(32, 4), le(4, 4), text("DXT1"), le(0, 40)})},
      {"huge.ico", join({le(0, 2), le(1, 2), le(1, 2), {0, 0, 0, 0}, le(1, 2), le(32, 2),
                         le(dib.size(), 4), le(22, 4), dib})},
      {"huge.ppm", text("P6\n20000 20000\n255\n")},
      {"huge.pam", text("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 1\nMAXVAL 255\nENDHDR\n")},
      {"huge.pbm", text("P4\n30000 30000\n")},
      {"huge.ff", join({text("farbfeld"), be(10000, 4), be(10000, 4)})},
      {"huge.qoi", join({text("qoif"), be(20000, 4), be(20000, 4), {4, 0}, le(0, 7), {1}})},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    write_file(path, c.bytes);
    // These files hold no full raster, so this message, and not the one about truncation, requires
    // the size check to come before the pixel data is read.
    EXPECT_EQ(load_error(path), "Failed to open image '" + path.string() + "': Memory limit exceeded") << c.name;
  }
}

// The real binary reports a damaged image in its one line and goes on.
TEST(FormatsBTest, EndToEndATruncatedImageIsReportedInOneLine) {
  testing::CliSandbox box;
  box.write_config(testing::effects_off_config());
  box.install_swappy();
  const Bytes tga = read_file(fixture("tga_rgba32_rle.tga"));
  const auto bad = box.root() / "bad.tga";
  // Dropping the last byte leaves the header intact, so the failure arises while the pixels are
  // being decoded.
  write_file(bad, cut(tga, tga.size() - 1));
  const testing::CliRun run = box.run({bad.string()});
  // A damaged image does not make the run fail, even when it is the sole argument.
  EXPECT_EQ(run.exit_code, 0);
  // Compares the whole error output, so an additional line would fail the test too.
  EXPECT_EQ(run.err, "Error processing '" + bad.string() + "': Failed to open image '" + bad.string() +
                         "': The TGA file is truncated\n");
  EXPECT_EQ(box.captured_count(), 0);
}

}  // namespace
}  // namespace shotglaze
