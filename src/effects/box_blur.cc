// The passes keep a running sum of the window (subtract the leaving sample,
// then add the entering one), so every output is the exact window sum
// divided by 2r + 1 and truncated. The leaving sample is always one of the
// samples the sum holds, so the subtraction never goes below zero and needs
// no saturation.
//
// What makes this fast without changing a single value:
// - box_blur runs its four passes as one sweep down the image. Each pass
//   hands its rows on as soon as they are known, and a vertical pass keeps
//   only the rows its window still needs, in a ring of at most 2r + 5 rows;
//   so the image is read once and written once, and the rows in between stay
//   in the cache;
// - the division is a multiplication by a reciprocal (NarrowBlurDivisor,
//   BlurDivisor), exact for every sum a window can hold;
// - up to radius 127 the sums are 16 bits wide, twice as many to a vector;
//   from 128 to 16256 each lane keeps its quotient and remainder in place
//   of its sum (SteppedDivisor), again in 16 bits and with no division;
// - a vertical pass slides the sums of a whole row at once, one per column
//   and channel, in a loop the compiler vectorises; the columns are
//   independent, so each runs through exactly the steps of the pass. It
//   takes as many steps as it has rows ready for, up to four, in one loop
//   over the row, so that the sums are loaded and stored once for them all;
// - a horizontal pass slides along four rows at once over a copy of them laid
//   out side by side (one 16-byte slot per window position, padded with their
//   end pixels), which is again a vertical slide, over 16 lanes;
// - the sliding loops are built for AVX2 as well, chosen when the processor
//   has it.
#include "effects/box_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <type_traits>
#include <vector>

#include "effects/pixel_buffer.h"

namespace shotglaze {
namespace {

#if defined(__x86_64__)
#define SHOTGLAZE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SHOTGLAZE_CLONES
#endif

// One step of a slide over n lanes: each lane's quotient is written, then
// its sum moves on by one position.
template <typename Sum, typename Divisor>
[[gnu::always_inline]] inline void slide_lanes(Sum* __restrict s, const uint8_t* __restrict leave,
                                               const uint8_t* __restrict enter, uint8_t* __restrict out, size_t n,
                                               const Divisor& div) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(div(s[i]));
    s[i] = static_cast<Sum>(s[i] - leave[i] + enter[i]);
  }
}

// The slide of four rows over their slots: the sums of output i, whose
// window spans slots i .. i + 2r, go to sums[16 i] .. sums[16 i + 15]. The
// sixteen lanes of one slot are one vector (a GCC extension), so each step
// is a few vector instructions; the division is a loop of its own, free of
// any dependency between its steps.
typedef uint8_t SlotBytes __attribute__((vector_size(16)));
constexpr size_t kSlotChunk = 128;
// The sums of one slot fill 32 bytes (16-bit lanes) or 64 bytes (32-bit
// lanes, as two halves of eight, which the compiler handles far better than
// one vector of sixteen).
typedef uint16_t NarrowSlotSums __attribute__((vector_size(32)));
typedef uint16_t HalfNarrowSlotSums __attribute__((vector_size(16)));
typedef uint32_t HalfWideSlotSums __attribute__((vector_size(32)));
struct WideSlotSums {
  HalfWideSlotSums lo = {}, hi = {};
};
template <typename Sum>
struct SlotSumsOf {
  using type = WideSlotSums;
};
template <>
struct SlotSumsOf<uint16_t> {
  using type = NarrowSlotSums;
};
template <typename Sum>
using SlotSums = typename SlotSumsOf<Sum>::type;

// s += slot (sign 1) or s -= slot (sign -1).
template <int sign>
[[gnu::always_inline]] inline void add_slot(NarrowSlotSums& s, const uint8_t* p) {
  SlotBytes b;
  std::memcpy(&b, p, 16);
  if constexpr (sign > 0) {
    s += __builtin_convertvector(b, NarrowSlotSums);
  } else {
    s -= __builtin_convertvector(b, NarrowSlotSums);
  }
}
template <int sign>
[[gnu::always_inline]] inline void add_slot(WideSlotSums& s, const uint8_t* p) {
  // Widened in two steps, bytes to 16 bits to 32, which GCC 12 turns into
  // vector instructions (straight from bytes it goes lane by lane).
  SlotBytes b;
  std::memcpy(&b, p, 16);
  const NarrowSlotSums w = __builtin_convertvector(b, NarrowSlotSums);
  HalfNarrowSlotSums lo, hi;
  std::memcpy(&lo, &w, 16);
  std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&w) + 16, 16);
  if constexpr (sign > 0) {
    s.lo += __builtin_convertvector(lo, HalfWideSlotSums);
    s.hi += __builtin_convertvector(hi, HalfWideSlotSums);
  } else {
    s.lo -= __builtin_convertvector(lo, HalfWideSlotSums);
    s.hi -= __builtin_convertvector(hi, HalfWideSlotSums);
  }
}

template <typename Sum, typename Divisor>
[[gnu::always_inline]] inline void slide_slots(const uint8_t* slots, Sum* __restrict sums, uint8_t* __restrict out,
                                               size_t count, uint32_t r, const Divisor& div) {
  SlotSums<Sum> s = {};
  for (size_t j = 0; j <= 2 * size_t{r}; ++j) add_slot<1>(s, slots + j * 16);
  const size_t entering = 2 * size_t{r} + 1;
  // In chunks that keep the sums in the first-level cache.
  for (size_t start = 0; start < count; start += kSlotChunk) {
    const size_t end = std::min(count, start + kSlotChunk);
    for (size_t i = start; i < end; ++i) {
      std::memcpy(sums + (i - start) * 16, &s, sizeof s);
      add_slot<-1>(s, slots + i * 16);
      add_slot<1>(s, slots + (i + entering) * 16);
    }
    uint8_t* o = out + start * 16;
    for (size_t i = 0; i < (end - start) * 16; ++i) o[i] = static_cast<uint8_t>(div(sums[i]));
  }
}

// The sliding loops, once per kind of divisor, each built for two processors.
SHOTGLAZE_CLONES void slide_row_narrow(uint16_t* s, const uint8_t* leave, const uint8_t* enter, uint8_t* out, size_t n,
                                       const NarrowBlurDivisor& div) {
  slide_lanes<uint16_t>(s, leave, enter, out, n, div);
}
void slide_row_wide(uint32_t* s, const uint8_t* leave, const uint8_t* enter, uint8_t* out, size_t n,
                    const BlurDivisor& div) {
  slide_lanes<uint32_t>(s, leave, enter, out, n, div);
}
SHOTGLAZE_CLONES void slide_slots_narrow(const uint8_t* slots, uint16_t* sums, uint8_t* out, size_t count, uint32_t r,
                                         const NarrowBlurDivisor& div) {
  slide_slots<uint16_t>(slots, sums, out, count, r, div);
}
void slide_slots_wide(const uint8_t* slots, uint32_t* sums, uint8_t* out, size_t count, uint32_t r,
                      const BlurDivisor& div) {
  slide_slots<uint32_t>(slots, sums, out, count, r, div);
}

void slide_row(uint32_t* s, const uint8_t* l, const uint8_t* e, uint8_t* o, size_t n, const BlurDivisor& d) {
  slide_row_wide(s, l, e, o, n, d);
}

// The stepped road (SteppedDivisor): each lane holds the quotient q and the
// remainder t of its window sum by d, and a step moves t by enter - leave and
// takes d back out of it, or puts d back in, once when it leaves [0, d),
// moving q by one alike.
[[gnu::always_inline]] inline void step_lanes(uint16_t* __restrict t, uint8_t* __restrict q,
                                              const uint8_t* __restrict leave, const uint8_t* __restrict enter,
                                              uint8_t* __restrict out, size_t n, int32_t d) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = q[i];
    const int32_t x = int32_t{t[i]} + enter[i] - leave[i];
    const int32_t c = static_cast<int32_t>(x >= d) - static_cast<int32_t>(x < 0);
    t[i] = static_cast<uint16_t>(x - c * d);
    q[i] = static_cast<uint8_t>(q[i] + c);
  }
}

// The quotients and remainders of window sums s (each at most 255 * d).
template <typename Sum>
void split_sums(const Sum* s, uint16_t* t, uint8_t* q, size_t n, uint32_t d) {
  const BlurDivisor div(d);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t k = div(s[i]);
    q[i] = static_cast<uint8_t>(k);
    t[i] = static_cast<uint16_t>(s[i] - k * d);
  }
}

SHOTGLAZE_CLONES void slide_row_stepped(uint16_t* t, uint8_t* q, const uint8_t* leave, const uint8_t* enter,
                                        uint8_t* out, size_t n, const SteppedDivisor& div) {
  step_lanes(t, q, leave, enter, out, n, static_cast<int32_t>(div.d));
}
SHOTGLAZE_CLONES void slide_slots_stepped(const uint8_t* slots, uint8_t* out, size_t count, uint32_t r,
                                          const SteppedDivisor& div) {
  uint32_t s[16] = {};
  for (size_t j = 0; j <= 2 * size_t{r}; ++j)
    for (size_t k = 0; k < 16; ++k) s[k] += slots[j * 16 + k];
  uint16_t t[16];
  uint8_t q[16];
  split_sums(s, t, q, 16, div.d);
  const size_t entering = 2 * size_t{r} + 1;
  for (size_t i = 0; i < count; ++i)
    step_lanes(t, q, slots + i * 16, slots + (i + entering) * 16, out + i * 16, 16, static_cast<int32_t>(div.d));
}
#if defined(__x86_64__)
#define SHOTGLAZE_AVX2_SLOTS 1
// The slide over slots with AVX2 written out: the sixteen sums of a slot in
// one register, each quotient computed and stored as soon as its sums are
// known, and the sums moved on by the difference of the entering and the
// leaving slot, so that one addition per step is all that waits on the last
// step. The arithmetic is the generic version's, lane by lane (16-bit sums
// wrap alike either way, and never need to).
// A slot's sixteen bytes as 16-bit lanes; eight of them as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i slot(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) inline __m256i half(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void slide_slots_narrow_avx2(const uint8_t* slots, uint8_t* out, size_t count,
                                                              uint32_t r, const NarrowBlurDivisor& div) {
  // The sums are held plus div.add, which the division adds to them.
  __m256i s = _mm256_set1_epi16(static_cast<int16_t>(div.add));
  for (size_t j = 0; j <= 2 * size_t{r}; ++j) s = _mm256_add_epi16(s, slot(slots + j * 16));
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(div.m));
  const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(1u << (16 - div.extra)));
  const size_t entering = 2 * size_t{r} + 1;
  for (size_t i = 0; i < count; ++i) {
    const __m256i q = _mm256_mulhi_epu16(_mm256_mulhi_epu16(s, m), shift);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 16), _mm256_castsi256_si128(bytes));
    s = _mm256_add_epi16(s, _mm256_sub_epi16(slot(slots + (i + entering) * 16), slot(slots + i * 16)));
  }
}

// The stepped slides. A lane's step c (-1, 0 or 1) comes from two signed
// comparisons of x = t + enter - leave, which lies in (-d, 2d).
__attribute__((target("avx2"))) inline __m256i step_of(__m256i x, __m256i below_d) {
  return _mm256_sub_epi16(_mm256_cmpgt_epi16(_mm256_setzero_si256(), x), _mm256_cmpgt_epi16(x, below_d));
}

// Over slots each step waits on the last one's remainders, five instructions
// deep; so the slots are slid as two halves side by side, each from sums of
// its own, which keeps two independent chains in flight.
struct SteppedLanes {
  __m256i t, q;
};

// The quotients and remainders of the window of `count` slots from `first`.
__attribute__((target("avx2"))) inline SteppedLanes start_lanes(const uint8_t* first, size_t count, uint32_t d) {
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  for (size_t j = 0; j < count; ++j) {
    lo = _mm256_add_epi32(lo, half(first + j * 16));
    hi = _mm256_add_epi32(hi, half(first + j * 16 + 8));
  }
  alignas(32) uint32_t sums[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 8), hi);
  alignas(32) uint16_t rems[16];
  uint8_t quots[16];
  split_sums(sums, rems, quots, 16, d);
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(rems)),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quots)))};
}

// Writes the quotients to `out` and moves on by enter - leave.
__attribute__((target("avx2"))) inline void step_slot(SteppedLanes& s, const uint8_t* leave, const uint8_t* enter,
                                                      uint8_t* out, __m256i d, __m256i below_d) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(s.q, s.q), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  const __m256i x = _mm256_add_epi16(s.t, _mm256_sub_epi16(slot(enter), slot(leave)));
  const __m256i c = step_of(x, below_d);
  // c * d is d with the sign of c.
  s.t = _mm256_sub_epi16(x, _mm256_sign_epi16(d, c));
  s.q = _mm256_add_epi16(s.q, c);
}

__attribute__((target("avx2"))) void slide_slots_stepped_avx2(const uint8_t* slots, uint8_t* out, size_t count,
                                                               uint32_t r, const SteppedDivisor& div) {
  const size_t entering = 2 * size_t{r} + 1;
  const size_t half_count = count / 2;
  const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(div.d));
  const __m256i below_d = _mm256_set1_epi16(static_cast<int16_t>(div.d - 1));
  SteppedLanes a = start_lanes(slots, entering, div.d);
  SteppedLanes b = start_lanes(slots + half_count * 16, entering, div.d);
  for (size_t i = 0; i < half_count; ++i) {
    const size_t j = half_count + i;
    step_slot(a, slots + i * 16, slots + (i + entering) * 16, out + i * 16, d, below_d);
    step_slot(b, slots + j * 16, slots + (j + entering) * 16, out + j * 16, d, below_d);
  }
  if (count % 2 != 0) {
    const size_t j = count - 1;
    step_slot(b, slots + j * 16, slots + (j + entering) * 16, out + j * 16, d, below_d);
  }
}

// Up to four steps of a vertical slide at once, so that each run of sums is
// loaded and stored once for all of them: output k is written from the sums
// as they stand after k steps.
struct RowSteps {
  const uint8_t* leave[4];
  const uint8_t* enter[4];
  uint8_t* out[4];
  uint32_t count;
};

__attribute__((target("avx2"))) void slide_rows_narrow_avx2(uint16_t* sums, const RowSteps& rs, size_t n,
                                                             const NarrowBlurDivisor& div) {
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(div.m));
  const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(div.add));
  const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(1u << (16 - div.extra)));
  const uint32_t count = rs.count;
  const auto quotients = [&](__m256i s) __attribute__((target("avx2"))) {
    return _mm256_mulhi_epu16(_mm256_mulhi_epu16(_mm256_add_epi16(s, add), m), shift);
  };
  size_t i = 0;
  // Thirty-two lanes a step, as two halves of sixteen whose quotients go to
  // bytes together.
  for (; i + 32 <= n; i += 32) {
    __m256i* sp = reinterpret_cast<__m256i*>(sums + i);
    __m256i lo = _mm256_loadu_si256(sp), hi = _mm256_loadu_si256(sp + 1);
    for (uint32_t k = 0; k < count; ++k) {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(quotients(lo), quotients(hi)), 0xd8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rs.out[k] + i), bytes);
      const uint8_t* enter = rs.enter[k] + i;
      const uint8_t* leave = rs.leave[k] + i;
      lo = _mm256_add_epi16(lo, _mm256_sub_epi16(slot(enter), slot(leave)));
      hi = _mm256_add_epi16(hi, _mm256_sub_epi16(slot(enter + 16), slot(leave + 16)));
    }
    _mm256_storeu_si256(sp, lo);
    _mm256_storeu_si256(sp + 1, hi);
  }
  for (uint32_t k = 0; k < count; ++k)
    slide_lanes<uint16_t>(sums + i, rs.leave[k] + i, rs.enter[k] + i, rs.out[k] + i, n - i, div);
}

// Over a row the lanes are independent, and the quotients stay bytes: they
// are the output as they stand.
__attribute__((target("avx2"))) void slide_rows_stepped_avx2(uint16_t* rems, uint8_t* quots, const RowSteps& rs,
                                                              size_t n, const SteppedDivisor& div) {
  const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(div.d));
  const __m256i below_d = _mm256_set1_epi16(static_cast<int16_t>(div.d - 1));
  const uint32_t count = rs.count;
  size_t i = 0;
  // Thirty-two lanes a step, as two halves of sixteen whose steps go to
  // bytes together.
  for (; i + 32 <= n; i += 32) {
    __m256i* qp = reinterpret_cast<__m256i*>(quots + i);
    __m256i* tp = reinterpret_cast<__m256i*>(rems + i);
    __m256i q = _mm256_loadu_si256(qp);
    __m256i t_lo = _mm256_loadu_si256(tp), t_hi = _mm256_loadu_si256(tp + 1);
    for (uint32_t k = 0; k < count; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rs.out[k] + i), q);
      const uint8_t* enter = rs.enter[k] + i;
      const uint8_t* leave = rs.leave[k] + i;
      const __m256i x_lo = _mm256_add_epi16(t_lo, _mm256_sub_epi16(slot(enter), slot(leave)));
      const __m256i x_hi = _mm256_add_epi16(t_hi, _mm256_sub_epi16(slot(enter + 16), slot(leave + 16)));
      const __m256i c_lo = step_of(x_lo, below_d), c_hi = step_of(x_hi, below_d);
      // c * d is d with the sign of c.
      t_lo = _mm256_sub_epi16(x_lo, _mm256_sign_epi16(d, c_lo));
      t_hi = _mm256_sub_epi16(x_hi, _mm256_sign_epi16(d, c_hi));
      q = _mm256_add_epi8(q, _mm256_permute4x64_epi64(_mm256_packs_epi16(c_lo, c_hi), 0xd8));
    }
    _mm256_storeu_si256(qp, q);
    _mm256_storeu_si256(tp, t_lo);
    _mm256_storeu_si256(tp + 1, t_hi);
  }
  for (uint32_t k = 0; k < count; ++k)
    step_lanes(rems + i, quots + i, rs.leave[k] + i, rs.enter[k] + i, rs.out[k] + i, n - i,
               static_cast<int32_t>(div.d));
}

bool generic_only = false;

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !generic_only;
}
#endif

void slide_rows(uint16_t* s, uint8_t*, const RowSteps& rs, size_t n, const NarrowBlurDivisor& d) {
#if defined(SHOTGLAZE_AVX2_SLOTS)
  if (has_avx2()) return slide_rows_narrow_avx2(s, rs, n, d);
#endif
  for (uint32_t k = 0; k < rs.count; ++k) slide_row_narrow(s, rs.leave[k], rs.enter[k], rs.out[k], n, d);
}
void slide_rows(uint16_t* t, uint8_t* q, const RowSteps& rs, size_t n, const SteppedDivisor& d) {
#if defined(SHOTGLAZE_AVX2_SLOTS)
  if (has_avx2()) return slide_rows_stepped_avx2(t, q, rs, n, d);
#endif
  for (uint32_t k = 0; k < rs.count; ++k) slide_row_stepped(t, q, rs.leave[k], rs.enter[k], rs.out[k], n, d);
}
template <typename Divisor>
void slide_rows(uint32_t* s, uint8_t*, const RowSteps& rs, size_t n, const Divisor& d) {
  for (uint32_t k = 0; k < rs.count; ++k) slide_row(s, rs.leave[k], rs.enter[k], rs.out[k], n, d);
}
void slide_slots(const uint8_t* slots, uint16_t* sums, uint8_t* out, size_t count, uint32_t r,
                 const NarrowBlurDivisor& d) {
#if defined(SHOTGLAZE_AVX2_SLOTS)
  if (has_avx2()) return slide_slots_narrow_avx2(slots, out, count, r, d);
#endif
  slide_slots_narrow(slots, sums, out, count, r, d);
}
void slide_slots(const uint8_t* slots, uint16_t*, uint8_t* out, size_t count, uint32_t r, const SteppedDivisor& d) {
#if defined(SHOTGLAZE_AVX2_SLOTS)
  if (has_avx2()) return slide_slots_stepped_avx2(slots, out, count, r, d);
#endif
  slide_slots_stepped(slots, out, count, r, d);
}
void slide_slots(const uint8_t* slots, uint32_t* sums, uint8_t* out, size_t count, uint32_t r, const BlurDivisor& d) {
  slide_slots_wide(slots, sums, out, count, r, d);
}

// The horizontal pass over four rows of n pixels at once. The rows' pixels
// are laid out side by side, one 16-byte slot per window position from -r to
// n - 1 + r + 1 with the positions outside the row clamped to its ends, so
// that the slide reads one slot each for the leaving and the entering pixels;
// its outputs, slot by slot, are then laid out as rows again. Rows may repeat
// (for a group of fewer than four); an output row may not be an input row.
template <typename Sum, typename Divisor>
class HorizontalPass {
 public:
  HorizontalPass(uint32_t n, uint32_t r)
      : n_(n),
        r_(r),
        div_(2 * r + 1),
        slots_(16 * (size_t{n} + 2 * size_t{r} + 1)),
        sums_(16 * kSlotChunk),
        out_(16 * size_t{n}) {}

  void run(const uint8_t* const in[4], uint8_t* const out[4]) {
    lay_out(in);
    slide_slots(slots_.data(), sums_.data(), out_.data(), n_, r_, div_);
    gather(out);
  }

 private:
  // Everything the loops use is held in locals: stores through byte
  // pointers could otherwise change members and array entries, as far as
  // the compiler knows, and it would read them again after every store.
  void lay_out(const uint8_t* const in[4]) {
    uint8_t* const slots = slots_.data();
    const size_t n = n_, r = r_;
    const uint8_t* const i0 = in[0];
    const uint8_t* const i1 = in[1];
    const uint8_t* const i2 = in[2];
    const uint8_t* const i3 = in[3];
    const auto pixel_slot = [=](size_t j, size_t pos) {
      uint8_t* slot = slots + j * 16;
      std::memcpy(slot, i0 + pos * 4, 4);
      std::memcpy(slot + 4, i1 + pos * 4, 4);
      std::memcpy(slot + 8, i2 + pos * 4, 4);
      std::memcpy(slot + 12, i3 + pos * 4, 4);
    };
    const size_t span = n + 2 * r + 1;
    for (size_t j = 0; j < r; ++j) pixel_slot(j, 0);
    size_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4) {
      // A 4 x 4 transpose of pixels: four of each row in, four slots out.
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i0 + x * 4));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i1 + x * 4));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i2 + x * 4));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i3 + x * 4));
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
      const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
      __m128i* dst = reinterpret_cast<__m128i*>(slots + (r + x) * 16);
      _mm_storeu_si128(dst, _mm_unpacklo_epi64(t0, t2));
      _mm_storeu_si128(dst + 1, _mm_unpackhi_epi64(t0, t2));
      _mm_storeu_si128(dst + 2, _mm_unpacklo_epi64(t1, t3));
      _mm_storeu_si128(dst + 3, _mm_unpackhi_epi64(t1, t3));
    }
#endif
    for (; x < n; ++x) pixel_slot(r + x, x);
    for (size_t j = r + n; j < span; ++j) pixel_slot(j, n - 1);
  }

  void gather(uint8_t* const out[4]) {
    const uint8_t* const slots = out_.data();
    const size_t n = n_;
    uint8_t* const o0 = out[0];
    uint8_t* const o1 = out[1];
    uint8_t* const o2 = out[2];
    uint8_t* const o3 = out[3];
    size_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4) {
      // The same transpose back: four slots in, four pixels of each row out.
      const __m128i* src = reinterpret_cast<const __m128i*>(slots + x * 16);
      const __m128i s0 = _mm_loadu_si128(src), s1 = _mm_loadu_si128(src + 1);
      const __m128i s2 = _mm_loadu_si128(src + 2), s3 = _mm_loadu_si128(src + 3);
      const __m128i t0 = _mm_unpacklo_epi32(s0, s1), t1 = _mm_unpackhi_epi32(s0, s1);
      const __m128i t2 = _mm_unpacklo_epi32(s2, s3), t3 = _mm_unpackhi_epi32(s2, s3);
      // Rows may repeat; the last store of a repeated row wins, and all of
      // them hold the same bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + x * 4), _mm_unpacklo_epi64(t0, t2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + x * 4), _mm_unpackhi_epi64(t0, t2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o2 + x * 4), _mm_unpacklo_epi64(t1, t3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o3 + x * 4), _mm_unpackhi_epi64(t1, t3));
    }
#endif
    for (; x < n; ++x) {
      std::memcpy(o0 + x * 4, slots + x * 16, 4);
      std::memcpy(o1 + x * 4, slots + x * 16 + 4, 4);
      std::memcpy(o2 + x * 4, slots + x * 16 + 8, 4);
      std::memcpy(o3 + x * 4, slots + x * 16 + 12, 4);
    }
  }

  uint32_t n_, r_;
  Divisor div_;
  std::vector<uint8_t> slots_;
  std::vector<Sum> sums_;
  std::vector<uint8_t> out_;
};

// A vertical pass over rows handed in one at a time, in order. It keeps the
// rows its window still needs in a ring and hands out each output row as
// soon as the rows below it that its window spans have arrived.
template <typename Sum, typename Divisor>
class VerticalPass {
  static constexpr bool kStepped = std::is_same_v<Divisor, SteppedDivisor>;

 public:
  VerticalPass(uint32_t width, uint32_t height, uint32_t r)
      : h_(height),
        r_(r),
        last_(height - 1),
        row_bytes_(size_t{width} * 4),
        // Rows clamp(y - r) .. y + r are held when output y waits for its
        // entering row, and up to four more arrive at once: 2r + 5 rows.
        ring_rows_(static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{r} + 5, height))),
        div_(2 * r + 1),
        ring_(size_t{ring_rows_} * row_bytes_),
        sums_(row_bytes_),
        quotients_(kStepped ? row_bytes_ : 0) {}

  // Where input row `received()` goes; then `arrived(n)` for n new rows.
  uint8_t* slot(uint32_t y) { return ring_.data() + (y % ring_rows_) * row_bytes_; }
  uint32_t received() const { return received_; }
  void arrived(uint32_t n) { received_ += n; }
  bool finished() const { return next_ > last_; }
  uint32_t next_output() const { return next_; }

  // Whether output row next_output() can be written now.
  bool ready() {
    if (finished()) return false;
    if (!primed_) {
      // Rows 0 .. r, and the last row too when the window reaches past it.
      if (received_ < (r_ >= last_ ? h_ : r_ + 1)) return false;
      prime();
    }
    return next_ == last_ || received_ > std::min<uint64_t>(uint64_t{next_} + r_ + 1, last_);
  }

  // How many output rows from next_output() on, up to `most`, can be
  // written now.
  uint32_t ready_rows(uint32_t most) {
    if (!ready()) return 0;
    uint32_t n = 1;
    for (uint64_t y = uint64_t{next_} + 1; n < most && y <= last_; ++y, ++n)
      if (y != last_ && received_ <= std::min<uint64_t>(y + r_ + 1, last_)) break;
    return n;
  }

  // Writes output rows next_output() .. next_output() + count - 1 (as many
  // as are ready, up to four) to out[0 .. count - 1] and moves the window on.
  void write(uint8_t* const out[], uint32_t count) {
    RowSteps steps;
    steps.count = count;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t y = next_++;
      const uint32_t leave = y > r_ ? y - r_ : 0;
      const auto enter = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y} + r_ + 1, last_));
      // After the last row the slide is not needed; it reads rows still held.
      steps.leave[k] = slot(leave);
      steps.enter[k] = slot(enter);
      steps.out[k] = out[k];
    }
    slide_rows(sums_.data(), quotients_.data(), steps, row_bytes_, div_);
  }
  void write(uint8_t* out) { write(&out, 1); }

 private:
  void prime() {
    if constexpr (kStepped) {
      std::vector<uint32_t> sums(row_bytes_);
      sum_window(sums.data());
      split_sums(sums.data(), sums_.data(), quotients_.data(), row_bytes_, div_.d);
    } else {
      sum_window(sums_.data());
    }
    primed_ = true;
  }

  template <typename S>
  void sum_window(S* s) {
    // Positions -r .. 0 all clamp to row 0, positions beyond the last row to
    // the last row.
    const uint32_t inside = std::min(r_, last_);
    const uint8_t* first = slot(0);
    const uint8_t* bottom = slot(last_ < ring_rows_ ? last_ : 0);  // only read when r > last
    for (size_t i = 0; i < row_bytes_; ++i)
      s[i] = static_cast<S>((r_ + 1) * first[i] + (r_ > last_ ? (r_ - inside) * bottom[i] : 0));
    for (uint32_t y = 1; y <= inside; ++y) {
      const uint8_t* p = slot(y);
      for (size_t i = 0; i < row_bytes_; ++i) s[i] = static_cast<S>(s[i] + p[i]);
    }
  }

  uint32_t h_, r_, last_;
  size_t row_bytes_;
  uint32_t ring_rows_;
  Divisor div_;
  PixelBuffer ring_;
  std::vector<Sum> sums_;  // on the stepped road, the remainders
  std::vector<uint8_t> quotients_;
  uint32_t received_ = 0, next_ = 0;
  bool primed_ = false;
};

// The four passes as one sweep: horizontal into the first vertical pass's
// ring, its rows four at a time through the second horizontal pass into the
// second vertical pass's ring, and out. Each step is taken as soon as it can
// be, the later ones first, which keeps every ring within its bound.
template <typename Sum, typename Divisor>
void blur_sweep(uint32_t width, uint32_t height, uint32_t r, const BlurRows& rows) {
  const size_t row_bytes = size_t{width} * 4;
  HorizontalPass<Sum, Divisor> h1(width, r), h2(width, r);
  VerticalPass<Sum, Divisor> v1(width, height, r), v2(width, height, r);
  PixelBuffer scratch(5 * row_bytes);  // four input rows and one row to throw away
  PixelBuffer staged(4 * row_bytes);   // output rows of v1 waiting for h2
  uint32_t staged_count = 0;
  uint32_t read = 0;

  // Runs `pass` over rows first .. first + count - 1 (count 1 to 4), the
  // missing rows of a short group repeating the last one into scratch.
  const auto run_group = [&](auto& pass, const uint8_t* const in[4], VerticalPass<Sum, Divisor>& into,
                             uint32_t count) {
    const uint32_t first = into.received();
    uint8_t* out[4];
    const uint8_t* ins[4];
    for (uint32_t k = 0; k < 4; ++k) {
      ins[k] = in[std::min(k, count - 1)];
      out[k] = k < count ? into.slot(first + k) : scratch.data() + 4 * row_bytes;
    }
    pass.run(ins, out);
    into.arrived(count);
  };

  while (!v2.finished()) {
    if (const uint32_t count = v2.ready_rows(4)) {
      const uint32_t y = v2.next_output();
      uint8_t* out[4];
      for (uint32_t k = 0; k < count; ++k) out[k] = rows.output(y + k);
      v2.write(out, count);
      for (uint32_t k = 0; k < count; ++k) rows.done(y + k);
    } else if (staged_count == 4 || (staged_count > 0 && v1.finished())) {
      const uint8_t* in[4];
      for (uint32_t k = 0; k < 4; ++k) in[k] = staged.data() + k * row_bytes;
      run_group(h2, in, v2, staged_count);
      staged_count = 0;
    } else if (const uint32_t ready = v1.ready_rows(4 - staged_count)) {
      uint8_t* out[4];
      for (uint32_t k = 0; k < ready; ++k) out[k] = staged.data() + (staged_count + k) * row_bytes;
      v1.write(out, ready);
      staged_count += ready;
    } else {
      const uint32_t count = std::min<uint32_t>(4, height - read);
      const uint8_t* in[4];
      for (uint32_t k = 0; k < count; ++k) in[k] = rows.input(read + k, scratch.data() + k * row_bytes);
      run_group(h1, in, v1, count);
      read += count;
    }
  }
}

// Window sums of at most 255 * 255 fit in 16 bits, and vectors of 16-bit
// lanes hold twice as many of them.
bool narrow(uint32_t r) { return 2 * uint64_t{r} + 1 <= kMaxNarrowDivisor; }
bool stepped(uint32_t r) { return 2 * uint64_t{r} + 1 <= kMaxSteppedDivisor; }

// Calls f.template operator()<Sum, Divisor>() with the sums and the divisor
// that radius r takes: 16-bit sums, 16-bit quotients and remainders, or
// 32-bit sums.
template <typename F>
void with_divisor_for(uint32_t r, F&& f) {
  if (narrow(r)) return f.template operator()<uint16_t, NarrowBlurDivisor>();
  if (stepped(r)) return f.template operator()<uint16_t, SteppedDivisor>();
  f.template operator()<uint32_t, BlurDivisor>();
}

bool passes_nothing(const RgbaImage& image, int32_t r) { return image.width == 0 || image.height == 0 || r <= 0; }

}  // namespace

void blur_generic_loops_only(bool on) {
#if defined(SHOTGLAZE_AVX2_SLOTS)
  generic_only = on;
#else
  (void)on;
#endif
}

void box_blur_rows(uint32_t width, uint32_t height, uint32_t radius, const BlurRows& rows) {
  if (width == 0 || height == 0) return;
  if (radius == 0) {
    PixelBuffer scratch(size_t{width} * 4);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* in = rows.input(y, scratch.data());
      uint8_t* out = rows.output(y);
      if (out != in) std::memcpy(out, in, size_t{width} * 4);
      rows.done(y);
    }
    return;
  }
  with_divisor_for(radius, [&]<typename Sum, typename Divisor>() {
    blur_sweep<Sum, Divisor>(width, height, radius, rows);
  });
}

RgbaImage blur_horizontal(const RgbaImage& image, int32_t r) {
  if (passes_nothing(image, r)) return image;
  RgbaImage out(image.width, image.height);
  const auto ur = static_cast<uint32_t>(r);
  with_divisor_for(ur, [&]<typename Sum, typename Divisor>() {
    HorizontalPass<Sum, Divisor> pass(image.width, ur);
    for (uint32_t y = 0; y < image.height; y += 4) {
      const uint8_t* in[4];
      uint8_t* dst[4];
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t yk = std::min(y + k, image.height - 1);
        in[k] = image.at(0, yk);
        dst[k] = out.at(0, yk);
      }
      pass.run(in, dst);
    }
  });
  return out;
}

RgbaImage blur_vertical(const RgbaImage& image, int32_t r) {
  if (passes_nothing(image, r)) return image;
  RgbaImage out(image.width, image.height);
  const auto ur = static_cast<uint32_t>(r);
  const size_t row_bytes = size_t{image.width} * 4;
  with_divisor_for(ur, [&]<typename Sum, typename Divisor>() {
    VerticalPass<Sum, Divisor> pass(image.width, image.height, ur);
    while (!pass.finished()) {
      if (pass.ready()) {
        const uint32_t y = pass.next_output();
        pass.write(out.at(0, y));
      } else {
        const uint32_t y = pass.received();
        std::memcpy(pass.slot(y), image.at(0, y), row_bytes);
        pass.arrived(1);
      }
    }
  });
  return out;
}

RgbaImage box_blur(const RgbaImage& image, uint32_t radius) {
  if (passes_nothing(image, static_cast<int32_t>(radius))) return image;
  RgbaImage out(image.width, image.height);
  box_blur_rows(image.width, image.height, radius,
                {[&](uint32_t y, uint8_t*) { return image.at(0, y); }, [&](uint32_t y) { return out.at(0, y); },
                 [](uint32_t) {}});
  return out;
}

RgbaImage box_blur(RgbaImage&& image, uint32_t radius) {
  if (passes_nothing(image, static_cast<int32_t>(radius))) return std::move(image);
  // Output row y is written only once input row y has been read.
  box_blur_rows(image.width, image.height, radius,
                {[&](uint32_t y, uint8_t*) -> const uint8_t* { return image.at(0, y); },
                 [&](uint32_t y) { return image.at(0, y); }, [](uint32_t) {}});
  return std::move(image);
}

}  // namespace shotglaze
