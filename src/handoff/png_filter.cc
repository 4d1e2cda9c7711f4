#include "handoff/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SHOTGLAZE_FILTER_X86 1
#endif

namespace shotglaze {
namespace {

constexpr size_t kBpp = 4;  // bytes per RGBA pixel, the filters' left distance

// A row is filtered in two passes over its bytes and the row above, which
// stay in the cache between them: the first sums the absolute residuals of
// all five filter types in registers, without storing any; the second
// computes the winner's residuals again and stores them straight into the
// output, so that no scratch rows of residuals are written.
//
// Bytes 0 to 3 (no left neighbour) and the bytes after the last whole vector
// are done by the scalar code, the rest by the vector kernels. Within a row
// every byte's residual is the same whichever code computes it, and the sums
// are exact, so the choice is too.

// The predictors. a is the byte to the left, b the one above, c the one above
// and to the left; all are 0 outside the image.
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
    const int pa = std::abs(int{b} - int{c});
    const int pb = std::abs(int{a} - int{c});
    const int pc = std::abs(int{a} + int{b} - 2 * int{c});
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
}

inline uint64_t magnitude(uint8_t v) { return static_cast<uint64_t>(std::abs(static_cast<int8_t>(v))); }

// Adds the costs of bytes [from, to) of a row.
void scalar_costs(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to, uint64_t costs[5]) {
  for (size_t i = from; i < to; ++i) {
    const uint8_t x = cur[i], b = prev[i];
    const uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
    const uint8_t c = i >= kBpp ? prev[i - kBpp] : 0;
    costs[0] += magnitude(x);
    costs[1] += magnitude(static_cast<uint8_t>(x - predict<PngFilter::kSub>(a, b, c)));
    costs[2] += magnitude(static_cast<uint8_t>(x - predict<PngFilter::kUp>(a, b, c)));
    costs[3] += magnitude(static_cast<uint8_t>(x - predict<PngFilter::kAverage>(a, b, c)));
    costs[4] += magnitude(static_cast<uint8_t>(x - predict<PngFilter::kPaeth>(a, b, c)));
  }
}

// Writes the residuals of bytes [from, to) of a row to out[from, to).
template <PngFilter F>
void scalar_apply(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to, uint8_t* out) {
  for (size_t i = from; i < to; ++i) {
    const uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
    const uint8_t c = i >= kBpp ? prev[i - kBpp] : 0;
    out[i] = static_cast<uint8_t>(cur[i] - predict<F>(a, prev[i], c));
  }
}

// kCosts: the first pass; a filter type: the second pass for that type.
constexpr int kCosts = -1;

#if defined(SHOTGLAZE_FILTER_X86)
// 16 bytes a step. Handles bytes [4, end) and returns end, the last byte
// after which fewer than 16 remain.
template <int kMode>
size_t sse2_kernel(const uint8_t* cur, const uint8_t* prev, size_t n, uint64_t costs[5], uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  // The sum of |v| over the bytes of v read as signed: min(v, -v) as
  // unsigned bytes is that absolute value (128 for -128), and psadbw adds
  // eight bytes at a time into 64-bit lanes.
  const auto abs_sum = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // Paeth's choice for eight bytes widened to 16 bits: 0xffff where a wins,
  // and separately where c wins over b.
  const auto paeth_masks = [&](__m128i a, __m128i b, __m128i c, __m128i& a_wins, __m128i& c_wins) {
    const __m128i bc = _mm_sub_epi16(b, c);     // p - a
    const __m128i ac = _mm_sub_epi16(a, c);     // p - b
    const __m128i abc = _mm_add_epi16(bc, ac);  // p - c
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    a_wins = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    c_wins = _mm_cmpgt_epi16(pb, pc);
  };
  const auto paeth = [&](__m128i x, __m128i a, __m128i b, __m128i c) {
    __m128i a_lo, c_lo, a_hi, c_hi;
    paeth_masks(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero), a_lo, c_lo);
    paeth_masks(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero), a_hi, c_hi);
    const __m128i a_wins = _mm_packs_epi16(a_lo, a_hi);
    const __m128i c_wins = _mm_packs_epi16(c_lo, c_hi);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(c_wins, c), _mm_andnot_si128(c_wins, b));
    return _mm_sub_epi8(x, _mm_or_si128(_mm_and_si128(a_wins, a), _mm_andnot_si128(a_wins, b_or_c)));
  };
  // floor((a + b) / 2): pavgb rounds up, so take off the odd bit.
  const auto average = [&](__m128i x, __m128i a, __m128i b) {
    return _mm_sub_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one)));
  };

  __m128i sums[5] = {zero, zero, zero, zero, zero};
  size_t i = kBpp;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load(cur + i);
    const __m128i a = load(cur + i - kBpp);
    const __m128i b = load(prev + i);
    const __m128i c = load(prev + i - kBpp);
    if constexpr (kMode == kCosts) {
      sums[0] = _mm_add_epi64(sums[0], abs_sum(x));
      sums[1] = _mm_add_epi64(sums[1], abs_sum(_mm_sub_epi8(x, a)));
      sums[2] = _mm_add_epi64(sums[2], abs_sum(_mm_sub_epi8(x, b)));
      sums[3] = _mm_add_epi64(sums[3], abs_sum(average(x, a, b)));
      sums[4] = _mm_add_epi64(sums[4], abs_sum(paeth(x, a, b, c)));
    } else {
      __m128i v;
      if constexpr (kMode == 1) v = _mm_sub_epi8(x, a);
      if constexpr (kMode == 2) v = _mm_sub_epi8(x, b);
      if constexpr (kMode == 3) v = average(x, a, b);
      if constexpr (kMode == 4) v = paeth(x, a, b, c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
  }
  if constexpr (kMode == kCosts) {
    for (int f = 0; f < 5; ++f) {
      uint64_t lanes[2];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums[f]);
      costs[f] += lanes[0] + lanes[1];
    }
  }
  return i;
}

// The same 32 bytes a step, for processors with AVX2.
#define SHOTGLAZE_AVX2 __attribute__((target("avx2"), always_inline)) inline

SHOTGLAZE_AVX2 __m256i avx2_load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

SHOTGLAZE_AVX2 __m256i avx2_abs_sum(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

SHOTGLAZE_AVX2 __m256i avx2_le(__m256i u, __m256i v) {  // u <= v, unsigned
  return _mm256_cmpeq_epi8(_mm256_min_epu8(u, v), u);
}

// Paeth in bytes, without widening. With pa = |b - c| and pb = |a - c|,
// p - c = (b - c) + (a - c): when the two differences have the same sign,
// pc = pa + pb is at least pa and pb, so only pa <= pb decides; otherwise
// pc = |pa - pb|, which fits a byte. (A zero difference counts for either
// sign; both ways give pc = the other one.)
SHOTGLAZE_AVX2 __m256i avx2_paeth(__m256i x, __m256i a, __m256i b, __m256i c) {
  const __m256i max_bc = _mm256_max_epu8(b, c), max_ac = _mm256_max_epu8(a, c);
  const __m256i pa = _mm256_sub_epi8(max_bc, _mm256_min_epu8(b, c));
  const __m256i pb = _mm256_sub_epi8(max_ac, _mm256_min_epu8(a, c));
  const __m256i pc = _mm256_sub_epi8(_mm256_max_epu8(pa, pb), _mm256_min_epu8(pa, pb));
  // 0xff where b - c and a - c have the same sign.
  const __m256i same = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(max_bc, b), _mm256_cmpeq_epi8(max_ac, a));
  const __m256i a_wins = _mm256_and_si256(avx2_le(pa, pb), _mm256_or_si256(same, avx2_le(pa, pc)));
  const __m256i b_wins = _mm256_or_si256(same, avx2_le(pb, pc));
  return _mm256_sub_epi8(x, _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, b_wins), a, a_wins));
}

SHOTGLAZE_AVX2 __m256i avx2_average(__m256i x, __m256i a, __m256i b) {
  const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
  return _mm256_sub_epi8(x, _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd));
}

template <int kMode>
__attribute__((target("avx2"))) size_t avx2_kernel(const uint8_t* cur, const uint8_t* prev, size_t n,
                                                   uint64_t costs[5], uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums[5] = {zero, zero, zero, zero, zero};
  size_t i = kBpp;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = avx2_load(cur + i);
    const __m256i a = avx2_load(cur + i - kBpp);
    const __m256i b = avx2_load(prev + i);
    const __m256i c = avx2_load(prev + i - kBpp);
    if constexpr (kMode == kCosts) {
      sums[0] = _mm256_add_epi64(sums[0], avx2_abs_sum(x));
      sums[1] = _mm256_add_epi64(sums[1], avx2_abs_sum(_mm256_sub_epi8(x, a)));
      sums[2] = _mm256_add_epi64(sums[2], avx2_abs_sum(_mm256_sub_epi8(x, b)));
      sums[3] = _mm256_add_epi64(sums[3], avx2_abs_sum(avx2_average(x, a, b)));
      sums[4] = _mm256_add_epi64(sums[4], avx2_abs_sum(avx2_paeth(x, a, b, c)));
    } else {
      __m256i v;
      if constexpr (kMode == 1) v = _mm256_sub_epi8(x, a);
      if constexpr (kMode == 2) v = _mm256_sub_epi8(x, b);
      if constexpr (kMode == 3) v = avx2_average(x, a, b);
      if constexpr (kMode == 4) v = avx2_paeth(x, a, b, c);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
  }
  if constexpr (kMode == kCosts) {
    for (int f = 0; f < 5; ++f) {
      uint64_t lanes[4];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums[f]);
      costs[f] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
  }
  return i;
}
#undef SHOTGLAZE_AVX2
#endif

// One pass of a row with the chosen code: the kernel, then the scalar code
// for what it left.
using Kernel = size_t (*)(const uint8_t*, const uint8_t*, size_t, uint64_t*, uint8_t*);

template <int kMode>
size_t no_kernel(const uint8_t*, const uint8_t*, size_t, uint64_t*, uint8_t*) {
  return kBpp;
}

struct Code {
  Kernel kernels[5];  // kCosts, then types 1 to 4
};

Code code_for(FilterCode wanted) {
#if defined(SHOTGLAZE_FILTER_X86)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (wanted == FilterCode::kBest && avx2)
    return {{avx2_kernel<kCosts>, avx2_kernel<1>, avx2_kernel<2>, avx2_kernel<3>, avx2_kernel<4>}};
  if (wanted != FilterCode::kScalar)
    return {{sse2_kernel<kCosts>, sse2_kernel<1>, sse2_kernel<2>, sse2_kernel<3>, sse2_kernel<4>}};
#else
  (void)wanted;
#endif
  return {{no_kernel<kCosts>, no_kernel<1>, no_kernel<2>, no_kernel<3>, no_kernel<4>}};
}

void filter_row(const Code& code, const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* row_out) {
  uint64_t costs[5] = {0, 0, 0, 0, 0};
  const size_t head = n < kBpp ? n : kBpp;
  scalar_costs(cur, prev, 0, head, costs);
  const size_t done = n < kBpp ? n : code.kernels[0](cur, prev, n, costs, nullptr);
  scalar_costs(cur, prev, done, n, costs);
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (costs[f] < costs[best]) best = f;

  row_out[0] = static_cast<uint8_t>(best);
  uint8_t* out = row_out + 1;
  if (best == 0) {
    std::memcpy(out, cur, n);
    return;
  }
  if (n >= kBpp) code.kernels[best](cur, prev, n, nullptr, out);
  const auto scalar = [&](size_t from, size_t to) {
    switch (static_cast<PngFilter>(best)) {
      case PngFilter::kNone: break;
      case PngFilter::kSub: scalar_apply<PngFilter::kSub>(cur, prev, from, to, out); break;
      case PngFilter::kUp: scalar_apply<PngFilter::kUp>(cur, prev, from, to, out); break;
      case PngFilter::kAverage: scalar_apply<PngFilter::kAverage>(cur, prev, from, to, out); break;
      case PngFilter::kPaeth: scalar_apply<PngFilter::kPaeth>(cur, prev, from, to, out); break;
    }
  };
  scalar(0, head);
  scalar(done, n);
}

}  // namespace

void filter_rgba_row_range(const uint8_t* pixels, uint32_t width, uint32_t first_row, uint32_t rows,
                           uint8_t* out, FilterCode code_wanted) {
  const size_t n = size_t{width} * kBpp;
  const Code code = code_for(code_wanted);
  // The row above the top one is zeros.
  std::vector<uint8_t> zeros(first_row == 0 && rows > 0 ? n : 0, 0);
  for (uint32_t k = 0; k < rows; ++k) {
    const size_t y = size_t{first_row} + k;
    const uint8_t* cur = pixels + y * n;
    const uint8_t* prev = y == 0 ? zeros.data() : cur - n;
    filter_row(code, cur, prev, n, out + size_t{k} * (1 + n));
  }
}

void filter_rgba_rows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out) {
  filter_rgba_row_range(pixels, width, 0, height, out);
}

}  // namespace shotglaze
