// JPEG, GIF, WebP, TIFF and OpenEXR decoding through load_image, against the
// pictures tests/fixtures/make_formats_a.py encoded. The formulas here are
// the script's; a fixture decodes to exactly what they give (lossy files
// within a stated tolerance).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/load_image.h"
#include "support/cli.h"
#include "support/png_fixtures.h"

namespace shotglaze {
namespace {

using testing::ScopedTempDir;

const std::string kFixtures = SHOTGLAZE_SOURCE_DIR "/tests/fixtures/";

// ---- The script's pictures --------------------------------------------------

constexpr uint8_t kAlphas[] = {255, 0, 128, 1, 200};

std::array<uint8_t, 4> pattern(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(30 + 50 * x), static_cast<uint8_t>(20 + 70 * y),
          static_cast<uint8_t>((x * 61 + y * 47 + 13) % 256), kAlphas[(x + y) % 5]};
}

std::array<uint8_t, 3> gif_colour(int i) {
  return {static_cast<uint8_t>(i * 40 % 256), static_cast<uint8_t>(((255 - i * 30) % 256 + 256) % 256),
          static_cast<uint8_t>(i * 17 % 256)};
}

constexpr uint16_t kU16[] = {0,     128,   129,   200,   383, 384,   65535, 257,  32767, 32768, 1000, 50000,
                             65279, 65280, 12345, 54321, 2,   65534, 640,   65407, 300,   40000, 7,    65000};

constexpr float kF32[] = {0.5f, -0.2f, 1.0f, 7.5f,  0.3f, 0.0f,  0.998f, 0.25f, 0.75f,  0.1f, 0.9f,  0.05f,
                          0.3f, 0.6f,  0.02f, 1.5f, 0.45f, 0.2f, 0.125f, 0.7f,  0.35f, 0.65f, 0.85f, 0.5f};

// The conversion rules, written out independently of the loader's.
uint8_t from_u16(uint16_t v) { return static_cast<uint8_t>((v + 128) / 257); }
uint8_t from_f32(float v) {
  if (!(v < 1.0f)) return 255;
  // Each step stored, so that it is rounded to a float on every machine
  // (x87 keeps intermediates wider).
  volatile float product = std::max(v, 0.0f) * 255.0f;
  volatile float sum = product + 0.5f;
  return static_cast<uint8_t>(std::floor(sum));
}

using PixelFn = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

RgbaImage picture(uint32_t w, uint32_t h, const PixelFn& fn) {
  RgbaImage out(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto px = fn(x, y);
      std::copy(px.begin(), px.end(), out.at(x, y));
    }
  return out;
}

// Samples 4 per pixel from a list of `channels` per pixel; a missing alpha is 255.
template <typename T>
RgbaImage from_samples(const T* samples, uint32_t w, uint32_t h, unsigned channels,
                       uint8_t (*convert)(T)) {
  return picture(w, h, [&](uint32_t x, uint32_t y) {
    const T* s = samples + (y * w + x) * channels;
    std::array<uint8_t, 4> px{};
    if (channels <= 2) {
      px[0] = px[1] = px[2] = convert(s[0]);
      px[3] = channels == 2 ? convert(s[1]) : 255;
    } else {
      for (unsigned c = 0; c < 3; ++c) px[c] = convert(s[c]);
      px[3] = channels == 4 ? convert(s[3]) : 255;
    }
    return px;
  });
}

std::string describe(const RgbaImage& image) {
  std::string s = std::to_string(image.width) + "x" + std::to_string(image.height) + ":";
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    s += i % 4 == 0 ? ' ' : ',';
    s += std::to_string(image.pixels[i]);
  }
  return s;
}

RgbaImage load_ok(const std::string& path) {
  Result<RgbaImage> image = load_image(path);
  EXPECT_TRUE(image.has_value()) << path << ": " << (image ? "" : render_one_line(image.error()));
  return image ? *image : RgbaImage{};
}

// ---- Lossless decoding: exact -----------------------------------------------

struct ExactCase {
  const char* file;
  std::function<RgbaImage()> expected;
};

RgbaImage opaque_pattern() {
  return picture(5, 4, [](uint32_t x, uint32_t y) {
    auto px = pattern(x, y);
    px[3] = 255;
    return px;
  });
}

RgbaImage palette_picture() {
  return picture(5, 4, [](uint32_t x, uint32_t y) {
    const auto c = gif_colour((x + 2 * y) % 6);
    return std::array<uint8_t, 4>{c[0], c[1], c[2], 255};
  });
}

// A canvas, transparent but for `frame` placed at (left, top).
RgbaImage on_canvas(uint32_t w, uint32_t h, uint32_t left, uint32_t top, uint32_t fw, uint32_t fh,
                    const PixelFn& frame) {
  return picture(w, h, [&](uint32_t x, uint32_t y) {
    if (x < left || y < top || x >= left + fw || y >= top + fh) return std::array<uint8_t, 4>{};
    return frame(x - left, y - top);
  });
}

// Half precision moves some of kF32 across a rounding step (0.3 to 0.30005,
// 0.998 to 0.99805, 0.1 to 0.09998, 0.9 to 0.8999); these are the R, G, B
// samples of the half files as 8-bit values.
const std::vector<std::array<uint8_t, 4>> kHalfRgb = {
    {128, 0, 255, 255}, {77, 0, 255, 255},  {191, 25, 229, 255},
    {77, 153, 5, 255},  {115, 51, 32, 255}, {89, 166, 217, 255}};

const ExactCase kExactCases[] = {
    {"tiff/rgb8.tif", opaque_pattern},
    {"tiff/rgba8_lzw.tif", [] { return picture(5, 4, pattern); }},
    {"tiff/grey8.tif",
     [] {
       return picture(5, 4, [](uint32_t x, uint32_t y) {
         const uint8_t v = pattern(x, y)[0];
         return std::array<uint8_t, 4>{v, v, v, 255};
       });
     }},
    {"tiff/greya8.tif",
     [] {
       return picture(5, 4, [](uint32_t x, uint32_t y) {
         const auto p = pattern(x, y);
         return std::array<uint8_t, 4>{p[0], p[0], p[0], p[3]};
       });
     }},
    {"tiff/palette.tif", palette_picture},
    {"tiff/tiled.tif", opaque_pattern},
    {"tiff/planes.tif", opaque_pattern},
    // The Orientation tag is not applied, by either reader.
    {"tiff/rgb8_botleft.tif", opaque_pattern},
    {"tiff/palette_botleft.tif", palette_picture},
    {"tiff/bilevel.tif",
     [] {
       return picture(9, 2, [](uint32_t x, uint32_t y) {
         const uint8_t v = (x + y) % 3 == 0 ? 255 : 0;
         return std::array<uint8_t, 4>{v, v, v, 255};
       });
     }},
    {"tiff/rgba16.tif", [] { return from_samples(kU16, 3, 2, 4, from_u16); }},
    {"tiff/rgba16_be.tif", [] { return from_samples(kU16, 3, 2, 4, from_u16); }},
    {"tiff/rgb16.tif", [] { return from_samples(kU16, 3, 2, 3, from_u16); }},
    {"tiff/grey16.tif", [] { return from_samples(kU16, 3, 2, 1, from_u16); }},
    {"tiff/rgbaf32.tif", [] { return from_samples(kF32, 3, 2, 4, from_f32); }},
    {"tiff/rgbf32.tif", [] { return from_samples(kF32, 3, 2, 3, from_f32); }},
    {"tiff/greyf32.tif", [] { return from_samples(kF32, 3, 2, 1, from_f32); }},
    {"tiff/rgbf32_be.tif", [] { return from_samples(kF32, 3, 2, 3, from_f32); }},
    {"tiff/rgbf32_lzw.tif", [] { return from_samples(kF32, 3, 2, 3, from_f32); }},
    // Associated alpha divided out: 64 * 255 / 128 = 127.5 -> 128.
    {"tiff/rgba8_assoc.tif",
     [] { return RgbaImage(3, 1, {128, 64, 32, 128, 10, 20, 30, 0, 255, 128, 0, 200}); }},
    {"gif/still.gif",
     [] {
       return picture(5, 4, [](uint32_t x, uint32_t y) {
         const uint32_t i = (x + 2 * y) % 6;
         const auto c = gif_colour(i);
         return i == 3 ? std::array<uint8_t, 4>{} : std::array<uint8_t, 4>{c[0], c[1], c[2], 255};
       });
     }},
    {"gif/interlaced.gif",
     [] {
       return picture(16, 18, [](uint32_t x, uint32_t y) {
         const auto c = gif_colour((13 * y + x) % 256);
         return std::array<uint8_t, 4>{c[0], c[1], c[2], 255};
       });
     }},
    {"gif/anim.gif",
     [] {
       return on_canvas(6, 5, 2, 1, 3, 2,
                        [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{255, 0, 0, 255}; });
     }},
    {"webp/lossless.webp", [] { return picture(5, 4, pattern); }},
    {"webp/anim.webp",
     [] {
       return on_canvas(6, 5, 2, 2, 2, 2, [](uint32_t x, uint32_t y) {
         const std::array<uint8_t, 4> frame[] = {
             {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 1}, {10, 20, 30, 255}};
         return frame[y * 2 + x];
       });
     }},
    {"exr/rgba_float.exr", [] { return from_samples(kF32, 3, 2, 4, from_f32); }},
    {"exr/tiled.exr", [] { return from_samples(kF32, 3, 2, 4, from_f32); }},
    {"exr/rgb_half.exr", [] { return picture(3, 2, [](uint32_t x, uint32_t y) { return kHalfRgb[y * 3 + x]; }); }},
    {"exr/y_half.exr",
     [] {
       return picture(3, 2, [](uint32_t x, uint32_t y) {
         const uint8_t v = kHalfRgb[y * 3 + x][0];
         return std::array<uint8_t, 4>{v, v, v, 255};
       });
     }},
};

TEST(FormatsA, LosslessFilesDecodeExactly) {
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.file);
    const RgbaImage got = load_ok(kFixtures + c.file);
    const RgbaImage want = c.expected();
    EXPECT_EQ(describe(got), describe(want));
  }
}

// ---- Lossy decoding: within a tolerance ---------------------------------------

struct LossyCase {
  const char* file;
  int tolerance;  // largest difference allowed in any channel
  RgbaImage expected;
};

RgbaImage smooth() {
  return picture(16, 16, [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 128, 255};
  });
}

RgbaImage flat(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  return picture(w, h, [&](uint32_t, uint32_t) { return px; });
}

TEST(FormatsA, LossyFilesDecodeNearTheirSource) {
  const LossyCase cases[] = {
      {"jpeg/rgb.jpg", 3, smooth()},
      {"jpeg/grey.jpg", 2,
       picture(16, 16,
               [](uint32_t x, uint32_t y) {
                 const uint8_t v = static_cast<uint8_t>((x + y) * 8);
                 return std::array<uint8_t, 4>{v, v, v, 255};
               })},
      // Ink C 0, M 128, Y 255, K 64, stored inverted behind Adobe's marker:
      // R = 255 * 191 / 255, G = 127 * 191 / 255, B = 0.
      {"jpeg/cmyk.jpg", 2, flat(8, 8, {191, 95, 0, 255})},
      // The same stored samples without the marker read as plain ink.
      {"jpeg/cmyk_plain.jpg", 2, flat(8, 8, {0, 32, 64, 255})},
      {"webp/lossy.webp", 12, smooth()},
      // Luminance and half-resolution chroma: R 0.75, G 0.4509, B 0.25.
      {"exr/yc_half.exr", 1, flat(4, 4, {191, 115, 64, 255})},
      {"exr/imagemagick.exr", 1,
       picture(16, 16,
               [](uint32_t x, uint32_t y) {
                 return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 128,
                                               static_cast<uint8_t>(x * 16)};
               })},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.file);
    const RgbaImage got = load_ok(kFixtures + c.file);
    ASSERT_EQ(got.width, c.expected.width);
    ASSERT_EQ(got.height, c.expected.height);
    int worst = 0;
    bool grey = true;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
      worst = std::max(worst, std::abs(got.pixels[i] - c.expected.pixels[i]));
      if (i % 4 == 0) grey = grey && got.pixels[i] == got.pixels[i + 1] && got.pixels[i] == got.pixels[i + 2];
    }
    EXPECT_LE(worst, c.tolerance);
    if (std::string(c.file) == "jpeg/grey.jpg") {
      EXPECT_TRUE(grey) << "a grey JPEG must give R = G = B";
    }
  }
}

// Binary PPM as djpeg writes it: "P6\n<w> <h>\n255\n", then RGB bytes.
RgbaImage read_djpeg_ppm(const std::string& path) {
  const std::vector<uint8_t> bytes = testing::read_file(path);
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32));
  if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &w, &h, &max, &header) != 3 || max != 255) return {};
  ++header;  // the one white-space byte after the maximum
  if (bytes.size() != static_cast<size_t>(header) + size_t{w} * h * 3) return {};
  return picture(w, h, [&](uint32_t x, uint32_t y) {
    const uint8_t* p = bytes.data() + header + (size_t{y} * w + x) * 3;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], 255};
  });
}

// Sampling factors beyond the common named ones (4:1:0, 1x4, 3x2, a
// different factor per chroma component), baseline and progressive, decode
// to exactly what libjpeg-turbo's djpeg gives (written beside each file).
TEST(FormatsA, EveryChromaSubsamplingDecodesLikeDjpeg) {
  for (const char* name : {"s410", "s410_progressive", "s441", "s3x2_progressive", "s_mixed"}) {
    SCOPED_TRACE(name);
    const RgbaImage want = read_djpeg_ppm(kFixtures + "jpeg/" + name + ".ppm");
    ASSERT_EQ(want.width, 20u);
    EXPECT_EQ(describe(load_ok(kFixtures + "jpeg/" + name + ".jpg")), describe(want));
  }
}

// LZW data whose code table fills (4096 codes) and is then used as it is,
// without a clear code; once with a clear code much later, once with 8-bit
// codes and interlaced rows. The pixels are make_sampling_and_lzw.py's
// pseudo-random walk over the palette.
TEST(FormatsA, GifCodeTablesFullWithoutAClearCodeDecode) {
  struct Case {
    const char* file;
    uint32_t width, height, colours, seed;
  };
  for (const Case& c : {Case{"deferred_clear.gif", 200, 160, 4, 1},
                        Case{"deferred_clear_then_clear.gif", 260, 200, 4, 2},
                        Case{"deferred_clear_256.gif", 96, 90, 256, 3}}) {
    SCOPED_TRACE(c.file);
    const std::array<uint8_t, 3> four[] = {{255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {250, 250, 250}};
    uint32_t state = c.seed;
    const RgbaImage want = picture(c.width, c.height, [&](uint32_t, uint32_t) {
      state = (state * 1103515245u + 12345u) & 0x7fffffffu;
      const uint32_t i = (state >> 16) % c.colours;
      const std::array<uint8_t, 3> rgb =
          c.colours == 4 ? four[i]
                         : std::array<uint8_t, 3>{static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 91 % 256),
                                                  static_cast<uint8_t>(i * 151 % 256)};
      return std::array<uint8_t, 4>{rgb[0], rgb[1], rgb[2], 255};
    });
    EXPECT_EQ(describe(load_ok(kFixtures + "gif/" + c.file)), describe(want));
  }
}

// LZW minimum code sizes above 8: codes of 12 bits from the first one (11),
// or growing to 12 (9, 10), with a table that is cleared as it fills, stays
// full to the end, or is full for a while; one image smaller than its
// screen, with a local colour table and a transparent index.
TEST(FormatsA, GifWideCodeSizesDecode) {
  struct Case {
    const char* file;
    uint32_t width, height, colours, seed;
    uint32_t screen_width, screen_height, left, top;
    int transparent;
  };
  const auto palette16 = [](uint32_t i) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(i * 67 % 256), static_cast<uint8_t>((i * 29 + 40) % 256),
                                  static_cast<uint8_t>(255 - i * 13)};
  };
  const auto palette256 = [](uint32_t i) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 91 % 256),
                                  static_cast<uint8_t>(i * 151 % 256)};
  };
  for (const Case& c : {Case{"wide_codes_11.gif", 100, 100, 16, 4, 100, 100, 0, 0, -1},
                        Case{"wide_codes_9_deferred_clear.gif", 96, 90, 256, 5, 96, 90, 0, 0, -1},
                        Case{"wide_codes_10_local_table.gif", 150, 110, 16, 6, 160, 120, 7, 5, 3}}) {
    SCOPED_TRACE(c.file);
    uint32_t state = c.seed;
    const RgbaImage want = picture(c.screen_width, c.screen_height, [&](uint32_t x, uint32_t y) {
      if (x < c.left || x >= c.left + c.width || y < c.top || y >= c.top + c.height)
        return std::array<uint8_t, 4>{0, 0, 0, 0};
      state = (state * 1103515245u + 12345u) & 0x7fffffffu;
      const uint32_t i = (state >> 16) % c.colours;
      if (static_cast<int>(i) == c.transparent) return std::array<uint8_t, 4>{0, 0, 0, 0};
      const std::array<uint8_t, 3> rgb = c.colours == 16 ? palette16(i) : palette256(i);
      return std::array<uint8_t, 4>{rgb[0], rgb[1], rgb[2], 255};
    });
    EXPECT_EQ(describe(load_ok(kFixtures + "gif/" + c.file)), describe(want));
  }
}

// Padding after the last scan is never read, so it costs nothing even though
// any warning fails a decode.
TEST(FormatsA, PaddingBeforeTheEndMarkerStillDecodes) {
  std::vector<uint8_t> padded = testing::read_file(kFixtures + "jpeg/rgb.jpg");
  ASSERT_GE(padded.size(), 2u);
  ASSERT_EQ(padded[padded.size() - 2], 0xff);
  ASSERT_EQ(padded[padded.size() - 1], 0xd9);
  padded.insert(padded.end() - 2, {0x00, 0x11, 0x22});
  ScopedTempDir dir;
  testing::write_file(dir.path() / "padded.jpg", padded);
  EXPECT_EQ(load_ok((dir.path() / "padded.jpg").string()), load_ok(kFixtures + "jpeg/rgb.jpg"));
}

// ---- Failures ------------------------------------------------------------------

std::vector<uint8_t> fixture(const std::string& name) { return testing::read_file(kFixtures + name); }

// The one-line rendering of loading `bytes` saved as `name`.
std::string load_error(const ScopedTempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (dir.path() / name).string();
  testing::write_file(path, bytes);
  Result<RgbaImage> image = load_image(path);
  if (image) return "decoded " + describe(*image);
  const std::string prefix = "Failed to open image '" + path + "': ";
  const std::string line = render_one_line(image.error());
  return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

std::vector<uint8_t> overwritten(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST(FormatsA, DamagedFilesFailWithTheLibrarysMessage) {
  ScopedTempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const std::vector<uint8_t> jpeg = fixture("jpeg/rgb.jpg"), gif = fixture("gif/interlaced.gif"),
                             wide = fixture("gif/wide_codes_11.gif"),
                             webp = fixture("webp/lossless.webp"), lossy = fixture("webp/lossy.webp"),
                             tiff = fixture("tiff/rgba8_lzw.tif"), tiff_ifd_first = fixture("tiff/rgb8.tif"), exr = fixture("exr/imagemagick.exr");
  const Case cases[] = {
      {"cut.jpg", truncated(jpeg, jpeg.size() - 60), "Premature end of JPEG file"},
      {"magic.jpg", overwritten(jpeg, 0, {'X', 'X'}), "Not a JPEG file: starts with 0x58 0x58"},
      {"cut.gif", truncated(gif, gif.size() / 2), "No screen descriptor detected"},
      {"cutdata.gif", truncated(gif, gif.size() - 100), "Failed to read from given file"},
      {"magic.gif", overwritten(gif, 0, {'X', 'X', 'X'}), "Data is not in GIF format"},
      // Codes of 12 bits from the first: the same faults, the same messages
      // as giflib's own decoder gives. Byte 71 is the code size, 72 the
      // first sub-block's length, 73 on the codes: a clear code, then pixels.
      {"cutwide.gif", truncated(wide, wide.size() - 100), "Failed to read from given file"},
      {"noblocks.gif", overwritten(wide, 72, {0}), "Image is defective, decoding aborted"},
      {"earlyend.gif", overwritten(wide, 74, {0x18, 0x80}), "Image EOF detected before image complete"},
      {"nopixel.gif", overwritten(wide, 74, {0x08, 0xfa}), "Image is defective, decoding aborted"},
      {"codesize12.gif", overwritten(wide, 71, {12}), "Failed to read from given file"},
      {"cut.webp", truncated(webp, webp.size() / 2), "WebP decoding failed: not enough data"},
      {"cutlossy.webp", truncated(lossy, lossy.size() / 2), "WebP decoding failed: not enough data"},
      {"magic.webp", overwritten(webp, 8, {'X', 'X', 'X', 'X'}), "WebP decoding failed: bitstream error"},
      {"cut.tif", truncated(tiff_ifd_first, 170), "Read error on strip 0; got 30 bytes, expected 60"},
      {"cutdir.tif", truncated(tiff, 40), "Can not read TIFF directory count"},
      {"magic.tif", overwritten(tiff, 2, {0x2B}), "Not a TIFF file, bad BigTIFF offsetsize 100 (0x64)"},
      {"cut.exr", truncated(exr, exr.size() / 2), "Unexpected end of file."},
      {"cuthead.exr", truncated(exr, 100), "Unexpected end of file."},
      {"magic.exr", overwritten(exr, 0, {'X'}), "The file is not an OpenEXR image"},
      {"png.jpg", testing::make_rgba_png(testing::test_pattern(3, 2)), "Not a JPEG file: starts with 0x89 0x50"},
      {"empty.gif", {}, "Failed to read from given file"},
      {"empty.webp", {}, "WebP decoding failed: not enough data"},
      {"empty.tif", {}, "Cannot read TIFF header"},
      {"empty.exr", {}, "Unexpected end of file."},
      {"empty.jpg", {}, "tjDecompressHeader3(): Invalid argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_error(dir, c.name, c.bytes), c.message) << c.name;
}

// Each file's header declares a decoded size far above the allowance; the
// picture behind it is a few pixels, so any attempt to decode would fail
// with another message.
TEST(FormatsA, HugeDeclaredSizesExceedTheMemoryLimit) {
  ScopedTempDir dir;
  for (const char* name : {"jpeg/rgb_huge.jpg", "gif/still_huge.gif", "webp/lossy_huge.webp",
                           "tiff/rgb8_huge.tif", "exr/rgb_half_huge.exr"}) {
    const std::filesystem::path file(name);
    EXPECT_EQ(load_error(dir, file.filename().string(), fixture(name)), "Memory limit exceeded") << name;
  }
}

// A progressive file keeps every coefficient, two bytes a sample, until its
// last scan. At 10000 x 10000 in 4:1:0 that is 250 MB beside the 300 MB of
// pixels: over the allowance, though the pixels alone are not.
TEST(FormatsA, ProgressiveCoefficientsCountAgainstTheAllowance) {
  std::vector<uint8_t> jpeg = fixture("jpeg/s410_progressive.jpg");
  size_t at = 2;
  while (at + 9 < jpeg.size() && jpeg[at + 1] != 0xC2) at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  ASSERT_LT(at + 9, jpeg.size()) << "no progressive frame header";
  ScopedTempDir dir;
  EXPECT_EQ(load_error(dir, "wide.jpg", overwritten(jpeg, at + 5, {0x27, 0x10, 0x27, 0x10})),
            "Memory limit exceeded");
}

}  // namespace
}  // namespace shotglaze
