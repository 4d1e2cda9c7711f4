// The fast PNG road against the libspng road: the same pixels for every file
// it takes, and for every file the same result or the same message through
// open_png as through libspng alone.
#include "driver/formats/png_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "driver/formats/openers.h"
#include "driver/formats/png_chunks.h"
#include "driver/formats/png_inflate.h"
#include "driver/formats/to_rgba.h"
#include "driver/load_image.h"
#include "handoff/zlib_deflate.h"
#include "support/cli.h"
#include "support/png_fixtures.h"
#include "support/simd_targets.h"

namespace shotglaze {
namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void set_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> chunk(const char* type, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(12 + body.size());
  set_be32(out.data(), static_cast<uint32_t>(body.size()));
  std::copy(type, type + 4, out.begin() + 4);
  std::copy(body.begin(), body.end(), out.begin() + 8);
  set_be32(out.data() + 8 + body.size(), crc32(0, std::span<const uint8_t>(out).subspan(4, body.size() + 4)));
  return out;
}

// A zlib stream of stored blocks: any bytes, exactly as given.
std::vector<uint8_t> zlib_stored(std::span<const uint8_t> data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    out.push_back(at + n == data.size() ? 1 : 0);
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, b << 16 | a);
  return out;
}

struct Chunked {
  uint32_t width, height;
  uint8_t color_type;
  std::vector<uint8_t> filtered;  // filter byte + samples, per row
  size_t idat_piece = 0;          // 0: one IDAT chunk
};

std::vector<uint8_t> make_file(const Chunked& c) {
  std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, c.width);
  put_be32(ihdr, c.height);
  ihdr.insert(ihdr.end(), {8, c.color_type, 0, 0, 0});
  const auto append = [&](const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); };
  append(chunk("IHDR", ihdr));
  const std::vector<uint8_t> stream = zlib_stored(c.filtered);
  const size_t piece = c.idat_piece ? c.idat_piece : stream.size();
  for (size_t at = 0; at < stream.size(); at += piece)
    append(chunk("IDAT", std::span<const uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at))));
  append(chunk("IEND", {}));
  return out;
}

std::string decode_line(Result<std::unique_ptr<Decoder>> decoder, std::optional<RgbaImage>& image) {
  if (!decoder) return render_one_line(decoder.error());
  if ((*decoder)->info().byte_size() > kMemoryAllowance) return "Memory limit exceeded";
  Result<NativeImage> native = (*decoder)->decode(kMemoryAllowance - (*decoder)->info().byte_size());
  if (!native) return render_one_line(native.error());
  image = to_rgba(std::move(*native));
  return "(loaded)";
}

// Counts the files the fast road took, which the cases must reach.
struct Differ {
  int fast = 0, files = 0;

  void check(const std::vector<uint8_t>& file, const std::string& name) {
    SCOPED_TRACE(name);
    ++files;
    std::optional<RgbaImage> via_libspng, via_open;
    const std::string libspng_line = decode_line(open_png_with_libspng(file), via_libspng);
    const std::string open_line = decode_line(open_png(file), via_open);
    EXPECT_EQ(open_line, libspng_line);
    EXPECT_EQ(via_open, via_libspng);
    const std::optional<FastPngPlan> plan = plan_fast_png(file);
    if (!plan || plan->info.byte_size() > kMemoryAllowance) return;
    const std::optional<NativeImage> native = decode_fast_png(file, *plan);
    if (!native) return;
    ++fast;
    ASSERT_TRUE(via_libspng) << libspng_line;
    EXPECT_EQ(to_rgba(std::move(*native)), *via_libspng);
  }
};

// The samples of `image` for a PNG colour type: grey from the red channel.
std::vector<uint8_t> samples_of(const RgbaImage& image, uint8_t color_type) {
  const int channels = color_type == 0 ? 1 : color_type == 2 ? 3 : color_type == 4 ? 2 : 4;
  std::vector<uint8_t> samples;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (channels <= 2) samples.push_back(image.pixels[i]);
    if (channels >= 3) samples.insert(samples.end(), image.pixels.begin() + static_cast<long>(i),
                                      image.pixels.begin() + static_cast<long>(i + 3));
    if (channels % 2 == 0) samples.push_back(image.pixels[i + 3]);
  }
  return samples;
}

// The sound files: every colour type the fast road takes and some it does
// not, through libspng's encoder (its own choice of filters, Huffman coded)
// and as stored blocks with random filter types, split over IDAT chunks.
std::vector<std::pair<std::string, std::vector<uint8_t>>> sound_files() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  std::mt19937 rng(7);
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 7}, {33, 17}, {130, 40}};
  for (const auto& [w, h] : sizes) {
    for (uint8_t type : {0, 2, 4, 6}) {
      const std::vector<uint8_t> samples = samples_of(testing::test_pattern(w, h), type);
      const std::string name = std::to_string(w) + "x" + std::to_string(h) + " type " + std::to_string(type);
      files.emplace_back(name + " libspng", testing::make_png({w, h, type, 8, samples, {}, {}}));
      Chunked c{w, h, type, {}, 0};
      const size_t stride = samples.size() / h;
      for (uint32_t y = 0; y < h; ++y) {
        c.filtered.push_back(static_cast<uint8_t>(rng() % 5));
        for (size_t i = 0; i < stride; ++i) c.filtered.push_back(static_cast<uint8_t>(rng()));
      }
      files.emplace_back(name + " stored", make_file(c));
      c.idat_piece = 1 + rng() % 50;
      files.emplace_back(name + " split", make_file(c));
    }
    // Files the fast road declines.
    std::vector<uint8_t> deep(size_t{w} * h * 8, 0x5a);
    files.emplace_back("rgba16", testing::make_png({w, h, 6, 16, deep, {}, {}}));
    files.emplace_back("palette", testing::make_png({w, h, 3, 8, std::vector<uint8_t>(size_t{w} * h, 1),
                                                    {1, 2, 3, 4, 5, 6}, {}}));
  }
  // The PNG inside the icon fixture.
  const std::vector<uint8_t> icon = testing::read_file(std::string(SHOTGLAZE_SOURCE_DIR) + "/tests/fixtures/ico_png.ico");
  const auto png = std::search(icon.begin(), icon.end(), kPngSignature, kPngSignature + 8);
  files.emplace_back("ico_png.ico", std::vector<uint8_t>(png, icon.end()));
  return files;
}

// One PNG with a chunk put in before the chunk at `index` (0 is IHDR).
std::vector<uint8_t> insert_chunk(const std::vector<uint8_t>& file, size_t index, const std::vector<uint8_t>& c) {
  size_t at = 8;
  for (size_t i = 0; i < index && at < file.size(); ++i) at += 12 + read_be32(&file[at]);
  std::vector<uint8_t> out = file;
  out.insert(out.begin() + static_cast<long>(std::min(at, out.size())), c.begin(), c.end());
  return out;
}

// Makes the CRC of the chunk around `pos` right again, so a change inside a
// chunk reaches what comes after the CRC check.
void fix_crc_at(std::vector<uint8_t>& file, size_t pos) {
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = read_be32(&file[at]);
    if (at + 12 + length > file.size()) return;
    if (pos < at + 12 + length) {
      set_be32(&file[at + 8 + length], crc32(0, std::span<const uint8_t>(file).subspan(at + 4, length + 4)));
      return;
    }
    at += 12 + length;
  }
}

// With every version of the vector code the build holds.
TEST(PngFastTest, SoundFilesGiveLibspngsPixels) {
  const auto files = sound_files();
  testing::for_each_simd_target([&] {
    Differ differ;
    for (const auto& [name, file] : files) differ.check(file, name);
    // All but the 16-bit and palette files of each size; the icon's PNG is
    // 8-bit RGBA.
    EXPECT_EQ(differ.fast, differ.files - 12);
  });
}

// Images of some hundred kilobytes, whose compressed streams copy from far
// back, and stored ones split into pieces of thousands of bytes.
TEST(PngFastTest, LargerImagesGiveLibspngsPixels) {
  Differ differ;
  std::mt19937 rng(11);
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{700, 200}, {1500, 61}, {97, 2900}}) {
    for (uint8_t type : {0, 2, 4, 6}) {
      const std::vector<uint8_t> samples = samples_of(testing::test_pattern(w, h), type);
      const std::string name = std::to_string(w) + "x" + std::to_string(h) + " type " + std::to_string(type);
      differ.check(testing::make_png({w, h, type, 8, samples, {}, {}}), name + " libspng");
      // The same samples under random filter types, each row's bytes made
      // so that it unfilters to those samples; stored, so every byte of the
      // stream is its own.
      Chunked c{w, h, type, {}, 0};
      const size_t stride = samples.size() / h;
      for (uint32_t y = 0; y < h; ++y) {
        c.filtered.push_back(static_cast<uint8_t>(rng() % 5));
        c.filtered.insert(c.filtered.end(), samples.begin() + static_cast<long>(y * stride),
                          samples.begin() + static_cast<long>((y + 1) * stride));
      }
      c.idat_piece = 1000 + rng() % 70000;
      differ.check(make_file(c), name + " stored");
    }
  }
  EXPECT_EQ(differ.fast, differ.files);
}

TEST(PngFastTest, DamagedFilesGiveLibspngsResultOrMessage) {
  Differ differ;
  std::mt19937 rng(11);
  const std::vector<uint8_t> text = chunk("tEXt", std::vector<uint8_t>{'k', 0, 'v'});
  const std::vector<uint8_t> trns = chunk("tRNS", std::vector<uint8_t>{0, 1, 0, 2, 0, 3});
  const std::vector<uint8_t> plte = chunk("PLTE", std::vector<uint8_t>{1, 2, 3});
  const std::vector<uint8_t> unknown = chunk("abCD", std::vector<uint8_t>{1});
  const std::vector<uint8_t> critical = chunk("ABCD", std::vector<uint8_t>{1});
  for (const auto& [name, sound] : sound_files()) {
    const auto check = [&](std::vector<uint8_t> file, const std::string& how) { differ.check(file, name + ", " + how); };
    for (int k = 0; k < 30; ++k) {
      std::vector<uint8_t> file = sound;
      const size_t pos = rng() % file.size();
      file[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
      check(file, "bit flipped at " + std::to_string(pos));
      fix_crc_at(file, pos);
      check(file, "bit flipped at " + std::to_string(pos) + ", CRC fixed");
    }
    for (int k = 1; k <= 4; ++k)
      check(std::vector<uint8_t>(sound.begin(), sound.end() - static_cast<long>(rng() % (sound.size() - 8))),
            "cut short");
    std::vector<uint8_t> longer = sound;
    longer.push_back(0);
    check(longer, "a byte after IEND");
    for (size_t index : {1, 2, 3}) {
      for (const auto* c : {&text, &trns, &plte, &unknown, &critical})
        check(insert_chunk(sound, index, *c), "chunk before chunk " + std::to_string(index));
    }
  }
  EXPECT_GT(differ.fast, 100);
}

TEST(PngFastTest, WrongStreamLengthsAndFilterTypesAreDeclined) {
  Chunked c{3, 2, 6, std::vector<uint8_t>(2 * 13, 9), 0};
  c.filtered[0] = 1;
  c.filtered[13] = 4;
  ASSERT_TRUE(decode_fast_png(make_file(c), *plan_fast_png(make_file(c))));
  const struct {
    const char* name;
    std::vector<uint8_t> filtered;
  } cases[] = {
      {"a byte short", std::vector<uint8_t>(c.filtered.begin(), c.filtered.end() - 1)},
      {"a byte long", [&] { auto f = c.filtered; f.push_back(0); return f; }()},
      {"filter type 5", [&] { auto f = c.filtered; f[13] = 5; return f; }()},
  };
  for (const auto& k : cases) {
    Chunked bad = c;
    bad.filtered = k.filtered;
    const std::vector<uint8_t> file = make_file(bad);
    const std::optional<FastPngPlan> plan = plan_fast_png(file);
    ASSERT_TRUE(plan) << k.name;
    EXPECT_FALSE(decode_fast_png(file, *plan)) << k.name;
  }
}

// Every version of the loops the build holds, each against the reference.
TEST(UnfilterTest, MatchesTheReference) {
  testing::for_each_simd_target([] {
    std::mt19937 rng(3);
    // Bytes of every value, and of four values only, which makes Paeth's
    // distances tie again and again.
    for (const unsigned values : {256u, 4u})
    for (size_t width : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 257}) {
      for (uint8_t filter = 0; filter <= 5; ++filter) {
        for (uint8_t alpha : {0, 255}) {
          std::vector<uint8_t> src(4 * width), prior(4 * width);
          for (auto& v : src) v = static_cast<uint8_t>(rng() % values);
          for (auto& v : prior) v = static_cast<uint8_t>(rng() % values);
          std::vector<uint8_t> want(4 * width), got(4 * width);
          const bool ok = unfilter_row_reference(filter, src.data(), prior.data(), want.data(), width, alpha);
          EXPECT_EQ(unfilter_row(filter, src.data(), prior.data(), got.data(), width, alpha), ok);
          EXPECT_EQ(got, want) << "width " << width << " filter " << int{filter};
          // In place, with the source a few bytes after the destination.
          for (size_t gap : {1, 5, 16}) {
            std::vector<uint8_t> shared(gap + 4 * width);
            std::copy(src.begin(), src.end(), shared.begin() + static_cast<long>(gap));
            unfilter_row(filter, shared.data() + gap, prior.data(), shared.data(), width, alpha);
            if (ok) {
              EXPECT_TRUE(std::equal(want.begin(), want.end(), shared.begin())) << "gap " << gap;
            }
          }
        }
      }
    }
  });
}

// The zlib stream of a PNG's IDAT chunks, which libspng's encoder writes
// with back-references.
std::vector<uint8_t> idat_stream(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> out;
  size_t at = 8;
  for (std::optional<PngChunk> c; (c = read_png_chunk(png, at)); at += c->size)
    if (c->type == png_chunk_type("IDAT")) out.insert(out.end(), c->body.begin(), c->body.end());
  return out;
}

TEST(ZlibInflaterTest, OutputInSeparateBuffersMatchesOneBuffer) {
  // Rows repeating every 16, so matches reach back across the pieces.
  RgbaImage image(64, 512);
  const RgbaImage tile = testing::test_pattern(64, 16);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = tile.pixels[i % tile.pixels.size()];
  const std::vector<uint8_t> stream = idat_stream(testing::make_rgba_png(image));
  const size_t size = 512 * (1 + 64 * 4);

  std::vector<uint8_t> whole(size);
  ZlibInflater one;
  one.set_input(stream);
  one.set_output(whole);
  ASSERT_EQ(one.inflate(), ZlibInflater::Step::kFinished);
  ASSERT_EQ(one.output_left(), 0u);

  // Pieces of 1000 bytes in one reused buffer, scribbled over after each
  // use, fed with input in pieces of 7 bytes.
  ZlibInflater pieces;
  std::vector<uint8_t> joined, buffer(1000);
  ZlibInflater::Step step = ZlibInflater::Step::kNeedInput;
  size_t in_at = 0;
  pieces.set_output(buffer);
  while (step != ZlibInflater::Step::kFinished && step != ZlibInflater::Step::kBroken) {
    if (step == ZlibInflater::Step::kNeedInput) {
      ASSERT_LT(in_at, stream.size());
      const size_t n = std::min<size_t>(7, stream.size() - in_at);
      pieces.set_input(std::span<const uint8_t>(stream).subspan(in_at, n));
      in_at += n;
    } else {
      joined.insert(joined.end(), buffer.begin(), buffer.end());
      std::fill(buffer.begin(), buffer.end(), 0xee);
      pieces.set_output(buffer);
    }
    step = pieces.inflate();
  }
  ASSERT_EQ(step, ZlibInflater::Step::kFinished);
  joined.insert(joined.end(), buffer.begin(), buffer.end() - static_cast<long>(pieces.output_left()));
  EXPECT_EQ(joined, whole);

  // A stream cut short never finishes; a wrong checksum breaks it.
  std::vector<uint8_t> out(size);
  for (size_t cut : {stream.size() - 1, stream.size() / 2}) {
    ZlibInflater z;
    z.set_input(std::span<const uint8_t>(stream).first(cut));
    z.set_output(out);
    EXPECT_NE(z.inflate(), ZlibInflater::Step::kFinished) << cut;
  }
  std::vector<uint8_t> bad = stream;
  bad.back() ^= 1;
  ZlibInflater z;
  z.set_input(bad);
  z.set_output(out);
  EXPECT_EQ(z.inflate(), ZlibInflater::Step::kBroken);
}

}  // namespace
}  // namespace shotglaze
