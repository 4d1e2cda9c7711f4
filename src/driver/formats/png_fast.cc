#include "driver/formats/png_fast.h"

#include <emmintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/formats/png_chunks.h"
#include "driver/formats/png_inflate.h"

namespace shotglaze {
namespace {

constexpr uint32_t kMaxWidth = 1u << 20;

uint8_t channels_of(uint8_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
  }
  return 0;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

inline __m128i load_pixel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void store_pixel(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Average and Paeth depend on the pixel just unfiltered, so they go one
// pixel at a time, with the four lanes in 16 bits.
void unfilter_average(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width, __m128i alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = zero;
  for (size_t x = 0; x < width; ++x) {
    const __m128i b = load_pixel(prior + 4 * x);
    const __m128i s = load_pixel(src + 4 * x);
    // floor((a + b) / 2): the rounded-up average less the odd bit.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(s, avg);
    store_pixel(dst + 4 * x, _mm_or_si128(a, alpha));
  }
}

void unfilter_paeth(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width, __m128i alpha) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // 16-bit lanes
  for (size_t x = 0; x < width; ++x) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel(prior + 4 * x), zero);
    const __m128i s = _mm_unpacklo_epi8(load_pixel(src + 4 * x), zero);
    // p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, then c.
    const __m128i use_b = _mm_cmpeq_epi16(smallest, pb);
    const __m128i use_a = _mm_cmpeq_epi16(smallest, pa);
    __m128i pred = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, c));
    pred = _mm_or_si128(_mm_and_si128(use_a, a), _mm_andnot_si128(use_a, pred));
    // The next pixel waits on this one: keep its lanes in 16 bits and pack
    // only for the store.
    a = _mm_and_si128(_mm_add_epi16(pred, s), _mm_set1_epi16(0xff));
    store_pixel(dst + 4 * x, _mm_or_si128(_mm_packus_epi16(a, zero), alpha));
    c = b;
  }
}

// Paeth with SSE4.1's absolute value and blend, which take about a third of
// the steps off the chain from one pixel to the next. The choice reads: a
// if pa is no larger than both others, else b if pb is no larger than pc,
// else c, the same ties as above.
__attribute__((target("sse4.1"))) void unfilter_paeth_sse41(const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                                                           size_t width, __m128i alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_bytes = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;  // 16-bit lanes
  for (size_t x = 0; x < width; ++x) {
    const __m128i b = _mm_cvtepu8_epi16(load_pixel(prior + 4 * x));
    const __m128i s = _mm_cvtepu8_epi16(load_pixel(src + 4 * x));
    const __m128i b_c = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_abs_epi16(b_c);
    const __m128i a_c = _mm_sub_epi16(a, c);
    const __m128i pb = _mm_abs_epi16(a_c);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(a_c, b_c));
    const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    const __m128i pred = _mm_blendv_epi8(a, b_or_c, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
    a = _mm_and_si128(_mm_add_epi16(pred, s), low_bytes);
    store_pixel(dst + 4 * x, _mm_or_si128(_mm_packus_epi16(a, zero), alpha));
    c = b;
  }
}

bool sse2_only = false;
bool has_sse41() {
  static const bool yes = __builtin_cpu_supports("sse4.1");
  return yes && !sse2_only;
}

// None, Sub and Up go four pixels at a time; the tail pixel by pixel. Each
// step loads its source before it stores, which keeps a source that starts
// at or after the destination intact until it is read.
void unfilter_wide(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width,
                   __m128i alpha) {
  const size_t wide = width & ~size_t{3};
  __m128i last = _mm_setzero_si128();  // the pixel to the left, in every lane
  for (size_t x = 0; x < wide; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    if (filter == 1) {
      // Prefix sums of the four pixels, then the carry from the left.
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi8(v, last);
      last = _mm_shuffle_epi32(v, 0xff);
    } else if (filter == 2) {
      v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + 4 * x)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_or_si128(v, alpha));
  }
  for (size_t x = wide; x < width; ++x) {
    __m128i v = load_pixel(src + 4 * x);
    if (filter == 1) {
      v = _mm_add_epi8(v, last);
      last = v;
    } else if (filter == 2) {
      v = _mm_add_epi8(v, load_pixel(prior + 4 * x));
    }
    store_pixel(dst + 4 * x, _mm_or_si128(v, alpha));
  }
}

// Copies a filtered row of `channels` bytes per pixel into four lanes: grey
// into the first three, alpha (where there is one) into the fourth.
void spread_row(const uint8_t* src, uint8_t* lanes, size_t width, uint8_t channels) {
  switch (channels) {
    case 1:
      for (size_t x = 0; x < width; ++x) {
        const uint32_t g = src[x];
        const uint32_t v = g * 0x010101u;
        std::memcpy(lanes + 4 * x, &v, 4);
      }
      break;
    case 2:
      for (size_t x = 0; x < width; ++x) {
        const uint32_t v = uint32_t{src[2 * x]} * 0x010101u | uint32_t{src[2 * x + 1]} << 24;
        std::memcpy(lanes + 4 * x, &v, 4);
      }
      break;
    case 3: {
      // Four pixels from twelve bytes: shifted copies put each pixel at the
      // start of a 32-bit lane, and the mask clears the byte after it. The
      // sixteen bytes loaded stay inside the row.
      const __m128i mask = _mm_set1_epi32(0x00ffffff);
      size_t x = 0;
      for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        const __m128i lo = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4 * x), _mm_and_si128(_mm_unpacklo_epi64(lo, hi), mask));
      }
      for (; x < width; ++x) {
        const uint32_t v = uint32_t{src[3 * x]} | uint32_t{src[3 * x + 1]} << 8 | uint32_t{src[3 * x + 2]} << 16;
        std::memcpy(lanes + 4 * x, &v, 4);
      }
      break;
    }
    default:
      std::memcpy(lanes, src, 4 * width);
  }
}

}  // namespace

bool unfilter_row_reference(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                            size_t width, uint8_t alpha) {
  if (filter > 4) return false;
  for (size_t i = 0; i < 4 * width; ++i) {
    const uint8_t a = i >= 4 ? dst[i - 4] : 0;
    const uint8_t b = prior[i];
    const uint8_t c = i >= 4 ? prior[i - 4] : 0;
    uint8_t pred = 0;
    switch (filter) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = static_cast<uint8_t>((unsigned{a} + b) / 2); break;
      case 4: pred = paeth(a, b, c); break;
    }
    dst[i] = static_cast<uint8_t>(src[i] + pred);
    if (i % 4 == 3) dst[i] |= alpha;
  }
  return true;
}

bool unfilter_row(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width,
                  uint8_t alpha) {
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(uint32_t{alpha} << 24));
  switch (filter) {
    case 0:
    case 1:
    case 2: unfilter_wide(filter, src, prior, dst, width, mask); return true;
    case 3: unfilter_average(src, prior, dst, width, mask); return true;
    case 4:
      if (has_sse41()) {
        unfilter_paeth_sse41(src, prior, dst, width, mask);
      } else {
        unfilter_paeth(src, prior, dst, width, mask);
      }
      return true;
  }
  return false;
}

void unfilter_sse2_only(bool on) { sse2_only = on; }

bool unfilter_row_to_rgba(uint8_t filter, const uint8_t* samples, uint8_t channels, uint8_t* lanes,
                          const uint8_t* prior, uint8_t* dst, size_t width) {
  if (channels != 4) {
    spread_row(samples, lanes, width, channels);
    samples = lanes;
  }
  return unfilter_row(filter, samples, prior, dst, width, channels == 2 || channels == 4 ? 0 : 255);
}

std::optional<FastPngPlan> plan_fast_png(std::span<const uint8_t> file) {
  const std::optional<PngChunk> ihdr = read_png_header(file);
  if (!ihdr || !ihdr->crc_ok()) return std::nullopt;
  const uint8_t* h = ihdr->body.data();
  FastPngPlan plan;
  plan.info.width = read_be32(h);
  plan.info.height = read_be32(h + 4);
  plan.color_type = h[9];
  const uint8_t channels = channels_of(plan.color_type);
  // Bit depth 8, a colour type without palette, deflate, filter method 0,
  // no interlacing. Rows of up to a million pixels keep the road's row
  // buffers small; wider images are no screenshots.
  if (plan.info.width < 1 || plan.info.width > kMaxWidth || plan.info.height < 1 ||
      plan.info.height > 0x7fffffffu || h[8] != 8 || channels == 0 || h[10] != 0 || h[11] != 0 || h[12] != 0)
    return std::nullopt;
  plan.info.layout = PixelLayout{channels, SampleType::U8};

  // IDAT chunks in one run, ancillary chunks the program never uses before
  // and after it, then IEND as the file's last bytes. Nothing else.
  enum { kBefore, kInside, kAfter } idat = kBefore;
  size_t at = 8 + ihdr->size;
  for (;;) {
    const std::optional<PngChunk> chunk = read_png_chunk(file, at);
    if (!chunk || !chunk->crc_ok()) return std::nullopt;
    if (chunk->type == png_chunk_type("IDAT")) {
      if (idat == kAfter) return std::nullopt;
      if (idat == kBefore) plan.first_idat = at;
      idat = kInside;
      ++plan.idat_chunks;
    } else if (chunk->type == png_chunk_type("IEND")) {
      if (idat == kBefore || !chunk->body.empty() || at + chunk->size != file.size()) return std::nullopt;
      return plan;
    } else if (is_unused_chunk(*chunk)) {
      if (idat == kInside) idat = kAfter;
    } else {
      return std::nullopt;
    }
    at += chunk->size;
  }
}

std::optional<NativeImage> decode_fast_png(std::span<const uint8_t> file, const FastPngPlan& plan) {
  const size_t width = plan.info.width, height = plan.info.height;
  const uint8_t channels = plan.info.layout.channels;
  const size_t row = 1 + width * channels;  // filter type, then the samples
  const size_t filtered = height * row;
  const size_t out_size = 4 * width * height;
  // The filtered stream fills the image's own buffer from `offset` on; what
  // does not fit (only for RGBA, one byte a row) goes to `tail`. For fewer
  // than four channels the stream sits at the buffer's end, so that each
  // row written never reaches the filtered rows still to be read.
  const size_t offset = filtered < out_size ? out_size - filtered : 0;
  const size_t in_buffer = std::min(filtered, out_size - offset);
  PixelBuffer out(out_size);
  // One byte more than needed: filling it means the stream is too long.
  std::vector<uint8_t> tail(filtered - in_buffer + 1);

  ZlibInflater inflater;
  inflater.set_output({out.data() + offset, in_buffer});
  bool in_tail = false, finished = false;
  size_t at = plan.first_idat;
  for (size_t i = 0; i < plan.idat_chunks; ++i) {
    const std::optional<PngChunk> chunk = read_png_chunk(file, at);
    at += chunk->size;
    if (finished) {
      if (!chunk->body.empty()) return std::nullopt;  // data after the stream
      continue;
    }
    inflater.set_input(chunk->body);
    for (bool more = true; more;) {
      switch (inflater.inflate()) {
        case ZlibInflater::Step::kNeedInput: more = false; break;
        case ZlibInflater::Step::kOutputFull:
          if (in_tail) return std::nullopt;
          in_tail = true;
          inflater.set_output({tail.data(), tail.size()});
          break;
        case ZlibInflater::Step::kFinished:
          if (inflater.input_left() != 0) return std::nullopt;
          finished = true;
          more = false;
          break;
        case ZlibInflater::Step::kBroken: return std::nullopt;
      }
    }
  }
  const size_t written = in_tail ? in_buffer + tail.size() - inflater.output_left()
                                 : in_buffer - inflater.output_left();
  if (!finished || written != filtered) return std::nullopt;

  std::vector<uint8_t> lanes(4 * width);  // a filtered row spread to four lanes
  std::vector<uint8_t> joined;            // a filtered row split by the tail
  const std::vector<uint8_t> zeros(4 * width);
  const uint8_t* stream = out.data() + offset;
  for (size_t y = 0; y < height; ++y) {
    const size_t start = y * row;
    const uint8_t* src = stream + std::min(start, in_buffer);
    if (start + row > in_buffer) {
      joined.resize(row);
      const size_t head = start < in_buffer ? in_buffer - start : 0;
      std::memcpy(joined.data(), src, head);
      std::memcpy(joined.data() + head, tail.data() + (start + head - in_buffer), row - head);
      src = joined.data();
    }
    uint8_t* dst = out.data() + y * 4 * width;
    if (!unfilter_row_to_rgba(src[0], src + 1, channels, lanes.data(), y == 0 ? zeros.data() : dst - 4 * width,
                              dst, width))
      return std::nullopt;
  }
  return NativeImage{plan.info.width, plan.info.height, kRgba8, std::move(out)};
}

}  // namespace shotglaze
