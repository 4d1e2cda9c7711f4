#include "handoff/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace shotglaze {
namespace {

constexpr size_t kBpp = 4;  // bytes per RGBA pixel, the filters' left distance

// The predictors. a is the byte to the left, b the one above, c the one above
// and to the left; all are 0 outside the image. Written without branches so
// that the loops below vectorise.
template <PngFilter F>
inline uint8_t predict(uint8_t a, uint8_t b, uint8_t c) {
  if constexpr (F == PngFilter::kNone) {
    return 0;
  } else if constexpr (F == PngFilter::kSub) {
    return a;
  } else if constexpr (F == PngFilter::kUp) {
    return b;
  } else if constexpr (F == PngFilter::kAverage) {
    return static_cast<uint8_t>((unsigned{a} + unsigned{b}) >> 1);
  } else {
    const int16_t pa = static_cast<int16_t>(std::abs(int16_t(b) - int16_t(c)));
    const int16_t pb = static_cast<int16_t>(std::abs(int16_t(a) - int16_t(c)));
    const int16_t pc = static_cast<int16_t>(std::abs(int16_t(a) + int16_t(b) - 2 * int16_t(c)));
    const uint8_t b_or_c = pb <= pc ? b : c;
    return (pa <= pb) & (pa <= pc) ? a : b_or_c;
  }
}

// The rows are padded with kBpp zero bytes in front, so that `cur - kBpp` and
// `prev - kBpp` give a and c for every byte without a special case for the
// first pixel.
template <PngFilter F>
inline uint64_t cost(const uint8_t* cur, const uint8_t* prev, size_t n) {
  // A uint32_t sum holds up to 2^32 / 128 bytes; longer rows are summed in
  // pieces.
  constexpr size_t kPiece = size_t{1} << 24;
  const uint8_t* left = cur - kBpp;
  const uint8_t* upper_left = prev - kBpp;
  uint64_t total = 0;
  for (size_t start = 0; start < n; start += kPiece) {
    const size_t end = n - start < kPiece ? n : start + kPiece;
    uint32_t sum = 0;
    for (size_t i = start; i < end; ++i) {
      const uint8_t v = static_cast<uint8_t>(cur[i] - predict<F>(left[i], prev[i], upper_left[i]));
      sum += static_cast<uint32_t>(std::abs(static_cast<int8_t>(v)));
    }
    total += sum;
  }
  return total;
}

template <PngFilter F>
inline void apply(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  const uint8_t* left = cur - kBpp;
  const uint8_t* upper_left = prev - kBpp;
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(cur[i] - predict<F>(left[i], prev[i], upper_left[i]));
}

#if defined(__SSE2__)
// The five filters of one row at once, 16 bytes at a step: every predictor
// and residual is computed once, the costs are summed as they go, and the
// residuals of Sub, Up, Average and Paeth are kept in `residuals` (4 * n
// bytes) for the winner to be copied out. Bytes past the last multiple of 16
// are left to the scalar code. Returns how many bytes were done.
size_t filter_row_sse2(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* residuals,
                       uint64_t costs[5]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  // The sum of |v| over the bytes of v read as signed: min(v, -v) as
  // unsigned bytes is that absolute value (128 for -128), and psadbw adds
  // sixteen bytes into two 64-bit lanes.
  const auto abs_sum = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };

  // Paeth's choice for eight bytes widened to 16 bits: 0xffff where a wins,
  // and separately where c wins over b.
  const auto paeth_masks = [&](__m128i a, __m128i b, __m128i c, __m128i& a_wins, __m128i& c_wins) {
    const __m128i bc = _mm_sub_epi16(b, c);  // p - a
    const __m128i ac = _mm_sub_epi16(a, c);  // p - b
    const __m128i abc = _mm_add_epi16(bc, ac);  // p - c
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    a_wins = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    c_wins = _mm_cmpgt_epi16(pb, pc);
  };

  __m128i sums[5] = {zero, zero, zero, zero, zero};
  uint8_t* sub_out = residuals;
  uint8_t* up_out = residuals + n;
  uint8_t* avg_out = residuals + 2 * n;
  uint8_t* paeth_out = residuals + 3 * n;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load(cur + i);
    const __m128i a = load(cur + i - kBpp);
    const __m128i b = load(prev + i);
    const __m128i c = load(prev + i - kBpp);

    const __m128i sub = _mm_sub_epi8(x, a);
    const __m128i up = _mm_sub_epi8(x, b);
    // floor((a + b) / 2): pavgb rounds up, so take off the odd bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i avg = _mm_sub_epi8(x, mean);

    __m128i a_lo, c_lo, a_hi, c_hi;
    paeth_masks(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero), a_lo, c_lo);
    paeth_masks(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero), a_hi, c_hi);
    const __m128i a_wins = _mm_packs_epi16(a_lo, a_hi);
    const __m128i c_wins = _mm_packs_epi16(c_lo, c_hi);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(c_wins, c), _mm_andnot_si128(c_wins, b));
    const __m128i pred = _mm_or_si128(_mm_and_si128(a_wins, a), _mm_andnot_si128(a_wins, b_or_c));
    const __m128i paeth = _mm_sub_epi8(x, pred);

    sums[0] = _mm_add_epi64(sums[0], abs_sum(x));
    sums[1] = _mm_add_epi64(sums[1], abs_sum(sub));
    sums[2] = _mm_add_epi64(sums[2], abs_sum(up));
    sums[3] = _mm_add_epi64(sums[3], abs_sum(avg));
    sums[4] = _mm_add_epi64(sums[4], abs_sum(paeth));
    store(sub_out + i, sub);
    store(up_out + i, up);
    store(avg_out + i, avg);
    store(paeth_out + i, paeth);
  }
  for (int f = 0; f < 5; ++f) {
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums[f]);
    costs[f] = lanes[0] + lanes[1];
  }
  return i;
}
#endif

}  // namespace

void filter_rgba_rows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out) {
  const size_t n = size_t{width} * kBpp;
  // Two padded rows: the one being filtered and the one above it (zeros for
  // the top row).
  std::vector<uint8_t> rows(2 * (kBpp + n), 0);
  uint8_t* cur = rows.data() + kBpp;
  uint8_t* prev = rows.data() + 2 * kBpp + n;
#if defined(__SSE2__)
  // The residuals of filter types 1 to 4 of the current row.
  std::vector<uint8_t> residuals(4 * n);
#endif

  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(cur, pixels + size_t{y} * n, n);
    uint64_t costs[5] = {0, 0, 0, 0, 0};
    size_t done = 0;
#if defined(__SSE2__)
    done = filter_row_sse2(cur, prev, n, residuals.data(), costs);
#endif
    // The bytes the vector loop left (all of them without it).
    costs[0] += cost<PngFilter::kNone>(cur + done, prev + done, n - done);
    costs[1] += cost<PngFilter::kSub>(cur + done, prev + done, n - done);
    costs[2] += cost<PngFilter::kUp>(cur + done, prev + done, n - done);
    costs[3] += cost<PngFilter::kAverage>(cur + done, prev + done, n - done);
    costs[4] += cost<PngFilter::kPaeth>(cur + done, prev + done, n - done);
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (costs[f] < costs[best]) best = f;

    uint8_t* row_out = out + size_t{y} * (1 + n);
    row_out[0] = static_cast<uint8_t>(best);
    if (best == 0) {
      std::memcpy(row_out + 1, cur, n);
    } else {
#if defined(__SSE2__)
      std::memcpy(row_out + 1, residuals.data() + size_t(best - 1) * n, done);
#endif
      const uint8_t* c = cur + done;
      const uint8_t* p = prev + done;
      uint8_t* o = row_out + 1 + done;
      switch (static_cast<PngFilter>(best)) {
        case PngFilter::kNone: break;
        case PngFilter::kSub: apply<PngFilter::kSub>(c, p, n - done, o); break;
        case PngFilter::kUp: apply<PngFilter::kUp>(c, p, n - done, o); break;
        case PngFilter::kAverage: apply<PngFilter::kAverage>(c, p, n - done, o); break;
        case PngFilter::kPaeth: apply<PngFilter::kPaeth>(c, p, n - done, o); break;
      }
    }
    std::swap(cur, prev);
  }
}

}  // namespace shotglaze
