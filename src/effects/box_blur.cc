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
//   and channel; the columns are independent, so each runs through exactly
//   the steps of the pass. It takes as many steps as it has rows ready for,
//   up to four, in one loop over the row, so that the sums are loaded and
//   stored once for them all;
// - a horizontal pass slides along four rows at once over a copy of them laid
//   out side by side (one 16-byte slot per window position, padded with their
//   end pixels), which is again a vertical slide, over 16 lanes;
// - the sliding loops and the layouts are written once with Highway's
//   portable vectors and built for each instruction set it has for the
//   processor family (SSSE3, SSE4, AVX2 and AVX-512 on x86-64, NEON on arm64,
//   plain lanes where there is none); Highway's dispatch runs the best one
//   the processor has, as for the program's other vector loops. Every one
//   gives the same bytes: the
//   lanes are integers, and bytes are only ever moved or widened, never read
//   as parts of a wider word.
// Radii above 16256 (32-bit sums) keep plain loops; no canvas in use comes
// near them.
#include "effects/box_blur.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "effects/pixel_buffer.h"

#ifndef SHOTGLAZE_BOX_BLUR_SHARED_
#define SHOTGLAZE_BOX_BLUR_SHARED_
// The slot loops hold a slot's sixteen lanes in as many vectors as that
// takes, so they need vectors whose size the compiler knows; SVE's are not,
// and on arm64 NEON does the work.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

namespace shotglaze {
namespace {

// One step of a slide over n lanes: each lane's quotient is written, then
// its sum moves on by one position.
template <typename Sum, typename Divisor>
inline void slide_lanes(Sum* __restrict s, const uint8_t* __restrict leave, const uint8_t* __restrict enter,
                        uint8_t* __restrict out, size_t n, const Divisor& div) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(div(s[i]));
    s[i] = static_cast<Sum>(s[i] - leave[i] + enter[i]);
  }
}

// The stepped road (SteppedDivisor): each lane holds the quotient q and the
// remainder t of its window sum by d, and a step moves t by enter - leave and
// takes d back out of it, or puts d back in, once when it leaves [0, d),
// moving q by one alike.
inline void step_lanes(uint16_t* __restrict t, uint8_t* __restrict q, const uint8_t* __restrict leave,
                       const uint8_t* __restrict enter, uint8_t* __restrict out, size_t n, int32_t d) {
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

// Up to four steps of a vertical slide at once, so that each run of sums is
// loaded and stored once for all of them: output k is written from the sums
// as they stand after k steps.
struct RowSteps {
  const uint8_t* leave[4];
  const uint8_t* enter[4];
  uint8_t* out[4];
  uint32_t count;
};

// Bytes in a slot: one pixel of each of four rows.
constexpr size_t kSlotBytes = 16;

// The pixels at positions pos of the four rows, as slot j.
inline void pixel_slot(uint8_t* slots, const uint8_t* const in[4], size_t j, size_t pos) {
  uint8_t* slot = slots + j * kSlotBytes;
  for (size_t k = 0; k < 4; ++k) std::memcpy(slot + 4 * k, in[k] + pos * 4, 4);
}

}  // namespace
}  // namespace shotglaze
#endif  // SHOTGLAZE_BOX_BLUR_SHARED_

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/box_blur.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
// Of this file alone: other files build their own loops in the same
// namespaces.
namespace {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of 16-bit lanes as wide as the processor has them (for rows), and
// at most sixteen of them (a slot's).
using RowTag = hn::ScalableTag<int16_t>;
using SlotTag = hn::CappedTag<int16_t, kSlotBytes>;

// Lanes(d) bytes at p, widened to 16 bits.
template <class D>
HWY_INLINE hn::Vec<D> Widen(D d, const uint8_t* HWY_RESTRICT p) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
}

// 16-bit lanes that all lie in 0 .. 255, as Lanes(d) bytes at p.
template <class D>
HWY_INLINE void StoreBytes(D /*d*/, hn::Vec<D> v, uint8_t* HWY_RESTRICT p) {
  const hn::Rebind<uint8_t, D> d8;
  hn::StoreU(hn::DemoteTo(d8, v), d8, p);
}

// Two vectors of 16-bit lanes as 2 Lanes(d) bytes at p, the first vector's
// first. With `wrap` a lane keeps its low byte (so -1 gives 255); without it,
// every lane lies in 0 .. 255. Highway 1.0.3 has no ordered narrowing of two
// vectors into one, which x86 does in one instruction (two on AVX2, whose
// packing works per half).
template <bool wrap, class D>
HWY_INLINE void StoreBytes2(D d, hn::Vec<D> lo, hn::Vec<D> hi, uint8_t* HWY_RESTRICT p) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
  if constexpr (hn::MaxLanes(D()) == 8) {
    const __m128i b = wrap ? _mm_packs_epi16(lo.raw, hi.raw) : _mm_packus_epi16(lo.raw, hi.raw);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
    return;
  }
#if HWY_TARGET <= HWY_AVX2
  if constexpr (hn::MaxLanes(D()) == 16) {
    const __m256i b = wrap ? _mm256_packs_epi16(lo.raw, hi.raw) : _mm256_packus_epi16(lo.raw, hi.raw);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(b, 0xd8));
    return;
  }
#endif
#endif
  const hn::Rebind<uint8_t, D> d8;
  const hn::RebindToUnsigned<D> du;
  const size_t n = hn::Lanes(d);
  if constexpr (wrap) {
    hn::StoreU(hn::TruncateTo(d8, hn::BitCast(du, lo)), d8, p);
    hn::StoreU(hn::TruncateTo(d8, hn::BitCast(du, hi)), d8, p + n);
  } else {
    StoreBytes(d, lo, p);
    StoreBytes(d, hi, p + n);
  }
}

// c * dv for c in {-1, 0, 1}: a sign change on x86 (up to 256 bits), a
// multiplication elsewhere.
template <class D>
HWY_INLINE hn::Vec<D> TimesStep(D, hn::Vec<D> dv, hn::Vec<D> c) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
  if constexpr (hn::MaxLanes(D()) == 8) return hn::Vec<D>{_mm_sign_epi16(dv.raw, c.raw)};
#if HWY_TARGET <= HWY_AVX2
  if constexpr (hn::MaxLanes(D()) == 16) return hn::Vec<D>{_mm256_sign_epi16(dv.raw, c.raw)};
#endif
#endif
  return hn::Mul(dv, c);
}

// The quotients (s + add) * m >> 16 >> extra of NarrowBlurDivisor, the
// second shift as another high half of a product, by 2^(16 - extra); with
// `added` the sums already hold their add.
template <class D, bool added>
struct NarrowQuotients {
  hn::Vec<hn::RebindToUnsigned<D>> m, add, shift;

  explicit NarrowQuotients(const NarrowBlurDivisor& div) {
    const hn::RebindToUnsigned<D> du;
    m = hn::Set(du, div.m);
    add = hn::Set(du, div.add);
    shift = hn::Set(du, static_cast<uint16_t>(1u << (16 - div.extra)));
  }
  HWY_INLINE hn::Vec<D> operator()(hn::Vec<D> s) const {
    const hn::RebindToUnsigned<D> du;
    const D d;
    auto sum = hn::BitCast(du, s);
    if constexpr (!added) sum = hn::Add(sum, add);
    return hn::BitCast(d, hn::MulHigh(hn::MulHigh(sum, m), shift));
  }
};

// A lane's step c (-1, 0 or 1) from x = t + enter - leave, which lies in
// (-d, 2d): -1 below 0, 1 from d on.
template <class D>
HWY_INLINE hn::Vec<D> StepOf(D d, hn::Vec<D> x, hn::Vec<D> below_d) {
  return hn::Sub(hn::VecFromMask(d, hn::Lt(x, hn::Zero(d))), hn::VecFromMask(d, hn::Gt(x, below_d)));
}

// The vertical slides, two vectors of lanes at a time, whose quotients go to
// bytes together; the lanes left over at the end of the row go one by one.
void BlurSlideRowsNarrow(uint16_t* HWY_RESTRICT sums, const RowSteps& rs, size_t n, const NarrowBlurDivisor& div) {
  const RowTag d;
  const size_t lanes = hn::Lanes(d);
  const NarrowQuotients<RowTag, false> quotients(div);
  const uint32_t count = rs.count;
  int16_t* const s = reinterpret_cast<int16_t*>(sums);
  size_t i = 0;
  for (; i + 2 * lanes <= n; i += 2 * lanes) {
    auto lo = hn::LoadU(d, s + i);
    auto hi = hn::LoadU(d, s + i + lanes);
    for (uint32_t k = 0; k < count; ++k) {
      StoreBytes2<false>(d, quotients(lo), quotients(hi), rs.out[k] + i);
      const uint8_t* enter = rs.enter[k] + i;
      const uint8_t* leave = rs.leave[k] + i;
      lo = hn::Add(lo, hn::Sub(Widen(d, enter), Widen(d, leave)));
      hi = hn::Add(hi, hn::Sub(Widen(d, enter + lanes), Widen(d, leave + lanes)));
    }
    hn::StoreU(lo, d, s + i);
    hn::StoreU(hi, d, s + i + lanes);
  }
  for (uint32_t k = 0; k < count; ++k)
    slide_lanes<uint16_t>(sums + i, rs.leave[k] + i, rs.enter[k] + i, rs.out[k] + i, n - i, div);
}

// Over a row the lanes are independent; the quotients are widened to 16
// bits for the steps and are the output as they stand.
void BlurSlideRowsStepped(uint16_t* HWY_RESTRICT rems, uint8_t* HWY_RESTRICT quots, const RowSteps& rs, size_t n,
                          const SteppedDivisor& div) {
  const RowTag d;
  const size_t lanes = hn::Lanes(d);
  const auto dv = hn::Set(d, static_cast<int16_t>(div.d));
  const auto below_d = hn::Set(d, static_cast<int16_t>(div.d - 1));
  const uint32_t count = rs.count;
  int16_t* const t = reinterpret_cast<int16_t*>(rems);
  size_t i = 0;
  for (; i + 2 * lanes <= n; i += 2 * lanes) {
    auto q_lo = Widen(d, quots + i);
    auto q_hi = Widen(d, quots + i + lanes);
    auto t_lo = hn::LoadU(d, t + i);
    auto t_hi = hn::LoadU(d, t + i + lanes);
    for (uint32_t k = 0; k < count; ++k) {
      StoreBytes2<false>(d, q_lo, q_hi, rs.out[k] + i);
      const uint8_t* enter = rs.enter[k] + i;
      const uint8_t* leave = rs.leave[k] + i;
      const auto x_lo = hn::Add(t_lo, hn::Sub(Widen(d, enter), Widen(d, leave)));
      const auto x_hi = hn::Add(t_hi, hn::Sub(Widen(d, enter + lanes), Widen(d, leave + lanes)));
      const auto c_lo = StepOf(d, x_lo, below_d);
      const auto c_hi = StepOf(d, x_hi, below_d);
      t_lo = hn::Sub(x_lo, TimesStep(d, dv, c_lo));
      t_hi = hn::Sub(x_hi, TimesStep(d, dv, c_hi));
      q_lo = hn::Add(q_lo, c_lo);
      q_hi = hn::Add(q_hi, c_hi);
    }
    StoreBytes2<false>(d, q_lo, q_hi, quots + i);
    hn::StoreU(t_lo, d, t + i);
    hn::StoreU(t_hi, d, t + i + lanes);
  }
  for (uint32_t k = 0; k < count; ++k)
    step_lanes(rems + i, quots + i, rs.leave[k] + i, rs.enter[k] + i, rs.out[k] + i, n - i,
               static_cast<int32_t>(div.d));
}

// The slides over slots: the sums of output i, whose window spans slots
// i .. i + 2r, give out[16 i] .. out[16 i + 15]. A slot's sixteen lanes are
// kSlotVectors vectors; each quotient is stored as soon as its sums are
// known, and the sums move on by the difference of the entering and the
// leaving slot, so that one addition per step is all that waits on the last
// step.
constexpr size_t kSlotVectors = kSlotBytes / hn::MaxLanes(SlotTag());

void BlurSlideSlotsNarrow(const uint8_t* HWY_RESTRICT slots, uint8_t* HWY_RESTRICT out, size_t count, uint32_t r,
                          const NarrowBlurDivisor& div) {
  const SlotTag d;
  constexpr size_t lanes = hn::MaxLanes(SlotTag());
  // The sums are held plus div.add, which the division adds to them.
  const NarrowQuotients<SlotTag, true> quotients(div);
  hn::Vec<SlotTag> s[kSlotVectors];
  for (auto& v : s) v = hn::Set(d, static_cast<int16_t>(div.add));
  for (size_t j = 0; j <= 2 * size_t{r}; ++j)
    for (size_t k = 0; k < kSlotVectors; ++k) s[k] = hn::Add(s[k], Widen(d, slots + j * kSlotBytes + k * lanes));
  const size_t entering = 2 * size_t{r} + 1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* leave = slots + i * kSlotBytes;
    const uint8_t* enter = slots + (i + entering) * kSlotBytes;
    for (size_t k = 0; k < kSlotVectors; ++k) {
      StoreBytes(d, quotients(s[k]), out + i * kSlotBytes + k * lanes);
      s[k] = hn::Add(s[k], hn::Sub(Widen(d, enter + k * lanes), Widen(d, leave + k * lanes)));
    }
  }
}

// Each step of a stepped slide waits on the last one's remainders, five
// instructions deep; so the slots are slid as two halves side by side, each
// from sums of its own, which keeps two independent chains in flight.
struct SteppedSlot {
  // Declared, so that it is built for the target like the functions here.
  HWY_INLINE SteppedSlot() {}
  hn::Vec<SlotTag> t[kSlotVectors], q[kSlotVectors];
};

// The quotients and remainders of the window of `count` slots from `first`.
HWY_INLINE SteppedSlot StartSlot(const uint8_t* HWY_RESTRICT first, size_t count, uint32_t d) {
  const hn::CappedTag<uint32_t, kSlotBytes> d32;
  constexpr size_t lanes32 = hn::MaxLanes(decltype(d32)());
  constexpr size_t vectors32 = kSlotBytes / lanes32;
  hn::Vec<decltype(d32)> sum[vectors32];
  for (auto& v : sum) v = hn::Zero(d32);
  for (size_t j = 0; j < count; ++j)
    for (size_t k = 0; k < vectors32; ++k) sum[k] = hn::Add(sum[k], Widen(d32, first + j * kSlotBytes + k * lanes32));
  uint32_t sums[kSlotBytes];
  for (size_t k = 0; k < vectors32; ++k) hn::StoreU(sum[k], d32, sums + k * lanes32);
  uint16_t rems[kSlotBytes];
  uint8_t quots[kSlotBytes];
  split_sums(sums, rems, quots, kSlotBytes, d);
  const SlotTag ds;
  constexpr size_t lanes = hn::MaxLanes(SlotTag());
  SteppedSlot s;
  for (size_t k = 0; k < kSlotVectors; ++k) {
    s.t[k] = hn::LoadU(ds, reinterpret_cast<const int16_t*>(rems) + k * lanes);
    s.q[k] = Widen(ds, quots + k * lanes);
  }
  return s;
}

// Writes the quotients to `out` and moves on by enter - leave.
HWY_INLINE void StepSlot(SteppedSlot& s, const uint8_t* HWY_RESTRICT leave, const uint8_t* HWY_RESTRICT enter,
                         uint8_t* HWY_RESTRICT out, hn::Vec<SlotTag> dv, hn::Vec<SlotTag> below_d) {
  const SlotTag d;
  constexpr size_t lanes = hn::MaxLanes(SlotTag());
  for (size_t k = 0; k < kSlotVectors; ++k) {
    StoreBytes(d, s.q[k], out + k * lanes);
    const auto x = hn::Add(s.t[k], hn::Sub(Widen(d, enter + k * lanes), Widen(d, leave + k * lanes)));
    const auto c = StepOf(d, x, below_d);
    s.t[k] = hn::Sub(x, TimesStep(d, dv, c));
    s.q[k] = hn::Add(s.q[k], c);
  }
}

void BlurSlideSlotsStepped(const uint8_t* HWY_RESTRICT slots, uint8_t* HWY_RESTRICT out, size_t count, uint32_t r,
                           const SteppedDivisor& div) {
  const SlotTag d;
  const size_t entering = 2 * size_t{r} + 1;
  const size_t half_count = count / 2;
  const auto dv = hn::Set(d, static_cast<int16_t>(div.d));
  const auto below_d = hn::Set(d, static_cast<int16_t>(div.d - 1));
  SteppedSlot a = StartSlot(slots, entering, div.d);
  SteppedSlot b = StartSlot(slots + half_count * kSlotBytes, entering, div.d);
  for (size_t i = 0; i < half_count; ++i) {
    const size_t j = half_count + i;
    StepSlot(a, slots + i * kSlotBytes, slots + (i + entering) * kSlotBytes, out + i * kSlotBytes, dv, below_d);
    StepSlot(b, slots + j * kSlotBytes, slots + (j + entering) * kSlotBytes, out + j * kSlotBytes, dv, below_d);
  }
  if (count % 2 != 0) {
    const size_t j = count - 1;
    StepSlot(b, slots + j * kSlotBytes, slots + (j + entering) * kSlotBytes, out + j * kSlotBytes, dv, below_d);
  }
}

// Four rows of n pixels as the slots of positions -r .. n + r, the positions
// outside the row clamped to its ends: a 4 x 4 transpose of whole pixels,
// four of each row in, four slots out. The pixels are moved as 32-bit lanes
// and never looked into, so their bytes stay in order on either byte order.
void BlurLayOutSlots(const uint8_t* const in[4], uint8_t* HWY_RESTRICT slots, size_t n, size_t r) {
  const size_t span = n + 2 * r + 1;
  for (size_t j = 0; j < r; ++j) pixel_slot(slots, in, j, 0);
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint32_t> d32;
  const hn::Full128<uint64_t> d64;
  // In locals: a store through a byte pointer could change in[k], as far as
  // the compiler knows, and it would read them again after every store.
  const uint8_t* const i0 = in[0];
  const uint8_t* const i1 = in[1];
  const uint8_t* const i2 = in[2];
  const uint8_t* const i3 = in[3];
  for (; x + 4 <= n; x += 4) {
    const auto r0 = hn::BitCast(d32, hn::LoadU(d8, i0 + x * 4));
    const auto r1 = hn::BitCast(d32, hn::LoadU(d8, i1 + x * 4));
    const auto r2 = hn::BitCast(d32, hn::LoadU(d8, i2 + x * 4));
    const auto r3 = hn::BitCast(d32, hn::LoadU(d8, i3 + x * 4));
    const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d32, r0, r1));
    const auto t1 = hn::BitCast(d64, hn::InterleaveUpper(d32, r0, r1));
    const auto t2 = hn::BitCast(d64, hn::InterleaveLower(d32, r2, r3));
    const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d32, r2, r3));
    uint8_t* dst = slots + (r + x) * kSlotBytes;
    hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, t0, t2)), d8, dst);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, t0, t2)), d8, dst + 16);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, t1, t3)), d8, dst + 32);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, t1, t3)), d8, dst + 48);
  }
#endif
  for (; x < n; ++x) pixel_slot(slots, in, r + x, x);
  for (size_t j = r + n; j < span; ++j) pixel_slot(slots, in, j, n - 1);
}

// The same transpose back: n slots in, n pixels of each of four rows out.
// Rows may repeat; the last store of a repeated row wins, and all of them
// hold the same bytes.
void BlurGatherSlots(const uint8_t* HWY_RESTRICT slots, uint8_t* const out[4], size_t n) {
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint32_t> d32;
  const hn::Full128<uint64_t> d64;
  uint8_t* const o0 = out[0];
  uint8_t* const o1 = out[1];
  uint8_t* const o2 = out[2];
  uint8_t* const o3 = out[3];
  for (; x + 4 <= n; x += 4) {
    const uint8_t* src = slots + x * kSlotBytes;
    const auto s0 = hn::BitCast(d32, hn::LoadU(d8, src));
    const auto s1 = hn::BitCast(d32, hn::LoadU(d8, src + 16));
    const auto s2 = hn::BitCast(d32, hn::LoadU(d8, src + 32));
    const auto s3 = hn::BitCast(d32, hn::LoadU(d8, src + 48));
    const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d32, s0, s1));
    const auto t1 = hn::BitCast(d64, hn::InterleaveUpper(d32, s0, s1));
    const auto t2 = hn::BitCast(d64, hn::InterleaveLower(d32, s2, s3));
    const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d32, s2, s3));
    hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, t0, t2)), d8, o0 + x * 4);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, t0, t2)), d8, o1 + x * 4);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, t1, t3)), d8, o2 + x * 4);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, t1, t3)), d8, o3 + x * 4);
  }
#endif
  for (; x < n; ++x)
    for (size_t k = 0; k < 4; ++k) std::memcpy(out[k] + x * 4, slots + x * kSlotBytes + 4 * k, 4);
}

// The name of the instruction set these loops are built for.
const char* BlurTargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {

// Each call runs the best of the builds above that the processor has
// (simd_runtime.cc tells which it has).
HWY_EXPORT(BlurSlideRowsNarrow);
HWY_EXPORT(BlurSlideRowsStepped);
HWY_EXPORT(BlurSlideSlotsNarrow);
HWY_EXPORT(BlurSlideSlotsStepped);
HWY_EXPORT(BlurLayOutSlots);
HWY_EXPORT(BlurGatherSlots);
HWY_EXPORT(BlurTargetName);

namespace {

// The 32-bit road, in plain loops.
typedef uint8_t SlotBytes __attribute__((vector_size(16)));
constexpr size_t kSlotChunk = 128;
// Sixteen 32-bit sums as two halves of eight, which the compiler handles
// far better than one vector of sixteen.
typedef uint16_t HalfNarrowSlotSums __attribute__((vector_size(16)));
typedef uint16_t NarrowSlotSums __attribute__((vector_size(32)));
typedef uint32_t HalfWideSlotSums __attribute__((vector_size(32)));
struct WideSlotSums {
  HalfWideSlotSums lo = {}, hi = {};
};

// s += slot (sign 1) or s -= slot (sign -1).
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

void slide_slots_wide(const uint8_t* slots, uint32_t* __restrict sums, uint8_t* __restrict out, size_t count,
                      uint32_t r, const BlurDivisor& div) {
  WideSlotSums s;
  for (size_t j = 0; j <= 2 * size_t{r}; ++j) add_slot<1>(s, slots + j * 16);
  const size_t entering = 2 * size_t{r} + 1;
  // In chunks that keep the sums in the first-level cache; the division is
  // a loop of its own, free of any dependency between its steps.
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

void slide_rows(uint16_t* s, uint8_t*, const RowSteps& rs, size_t n, const NarrowBlurDivisor& d) {
  HWY_DYNAMIC_DISPATCH(BlurSlideRowsNarrow)(s, rs, n, d);
}
void slide_rows(uint16_t* t, uint8_t* q, const RowSteps& rs, size_t n, const SteppedDivisor& d) {
  HWY_DYNAMIC_DISPATCH(BlurSlideRowsStepped)(t, q, rs, n, d);
}
void slide_rows(uint32_t* s, uint8_t*, const RowSteps& rs, size_t n, const BlurDivisor& d) {
  for (uint32_t k = 0; k < rs.count; ++k) slide_lanes<uint32_t>(s, rs.leave[k], rs.enter[k], rs.out[k], n, d);
}
void slide_slots(const uint8_t* slots, uint16_t*, uint8_t* out, size_t count, uint32_t r,
                 const NarrowBlurDivisor& d) {
  HWY_DYNAMIC_DISPATCH(BlurSlideSlotsNarrow)(slots, out, count, r, d);
}
void slide_slots(const uint8_t* slots, uint16_t*, uint8_t* out, size_t count, uint32_t r, const SteppedDivisor& d) {
  HWY_DYNAMIC_DISPATCH(BlurSlideSlotsStepped)(slots, out, count, r, d);
}
void slide_slots(const uint8_t* slots, uint32_t* sums, uint8_t* out, size_t count, uint32_t r, const BlurDivisor& d) {
  slide_slots_wide(slots, sums, out, count, r, d);
}

template <typename Sum, typename Divisor>
class HorizontalPass {
 public:
  HorizontalPass(uint32_t n, uint32_t r)
      : n_(n),
        r_(r),
        div_(2 * r + 1),
        slots_(16 * (size_t{n} + 2 * size_t{r} + 1)),
        sums_(std::is_same_v<Sum, uint32_t> ? 16 * kSlotChunk : 0),
        out_(16 * size_t{n}) {}

  void run(const uint8_t* const in[4], uint8_t* const out[4]) {
    HWY_DYNAMIC_DISPATCH(BlurLayOutSlots)(in, slots_.data(), n_, r_);
    slide_slots(slots_.data(), sums_.data(), out_.data(), n_, r_, div_);
    HWY_DYNAMIC_DISPATCH(BlurGatherSlots)(out_.data(), out, n_);
  }

 private:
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

std::string blur_target() { return HWY_DYNAMIC_DISPATCH(BlurTargetName)(); }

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
#endif  // HWY_ONCE
