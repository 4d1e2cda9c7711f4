// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "handoff/png_filter.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef SHOTGLAZE_HANDOFF_PNG_FILTER_ONCE
#define SHOTGLAZE_HANDOFF_PNG_FILTER_ONCE
#include "handoff/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace
}  // namespace shotglaze
#endif  // SHOTGLAZE_HANDOFF_PNG_FILTER_ONCE

// The vector kernels, compiled once for each instruction set Highway targets
// and chosen at run time: whole vectors a step. Each handles bytes [4, end)
// and returns end, the last byte after which less than a vector remains.
HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::Mask<D> less_or_equal(D, V u, V v) {  // unsigned
  return hn::Eq(hn::Min(u, v), u);
}

// Paeth in bytes, without widening. With pa = |b - c| and pb = |a - c|,
// p - c = (b - c) + (a - c): when the two differences have the same sign,
// pc = pa + pb is at least pa and pb, so only pa <= pb decides; otherwise
// pc = |pa - pb|, which fits a byte. (A zero difference counts for either
// sign; both ways give pc = the other one.)
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V paeth_residual(D d, V x, V a, V b, V c) {
  const V max_bc = hn::Max(b, c), max_ac = hn::Max(a, c);
  const V pa = hn::Sub(max_bc, hn::Min(b, c));
  const V pb = hn::Sub(max_ac, hn::Min(a, c));
  const V pc = hn::Sub(hn::Max(pa, pb), hn::Min(pa, pb));
  // Where b - c and a - c have the same sign.
  const auto same = hn::Eq(hn::VecFromMask(d, hn::Eq(max_bc, b)), hn::VecFromMask(d, hn::Eq(max_ac, a)));
  const auto a_wins = hn::And(less_or_equal(d, pa, pb), hn::Or(same, less_or_equal(d, pa, pc)));
  const auto b_wins = hn::Or(same, less_or_equal(d, pb, pc));
  return hn::Sub(x, hn::IfThenElse(a_wins, a, hn::IfThenElse(b_wins, b, c)));
}

// floor((a + b) / 2): the rounded-up average less the odd bit. Highway
// 1.0.3's AverageRound on SVE (not SVE2) adds in 8 bits and so wraps; there
// the common bits plus half the others, which cannot.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V average_residual(D d, V x, V a, V b) {
#if HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE_256
  (void)d;
  return hn::Sub(x, hn::Add(hn::And(a, b), hn::ShiftRight<1>(hn::Xor(a, b))));
#else
  const V odd = hn::And(hn::Xor(a, b), hn::Set(d, uint8_t{1}));
  return hn::Sub(x, hn::Sub(hn::AverageRound(a, b), odd));
#endif
}

// The sum of |v| over the bytes of v read as signed: min(v, -v) as unsigned
// bytes is that absolute value (128 for -128), summed eight bytes at a time
// into 64-bit lanes.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::Vec<hn::Repartition<uint64_t, D>> abs_sum(D d, V v) {
  return hn::SumsOf8(hn::Min(v, hn::Sub(hn::Zero(d), v)));
}

template <int kMode>
size_t run_kernel(const uint8_t* cur, const uint8_t* prev, size_t n, uint64_t costs[5], uint8_t* out) {
  const hn::ScalableTag<uint8_t> d;
  const hn::Repartition<uint64_t, decltype(d)> d64;
  const size_t N = hn::Lanes(d);
  // Five sums, not an array: sizeless vectors (SVE) cannot be elements.
  auto sum0 = hn::Zero(d64), sum1 = sum0, sum2 = sum0, sum3 = sum0, sum4 = sum0;
  size_t i = kBpp;
  for (; i + N <= n; i += N) {
    const auto x = hn::LoadU(d, cur + i);
    const auto a = hn::LoadU(d, cur + i - kBpp);
    const auto b = hn::LoadU(d, prev + i);
    const auto c = hn::LoadU(d, prev + i - kBpp);
    if constexpr (kMode == kCosts) {
      sum0 = hn::Add(sum0, abs_sum(d, x));
      sum1 = hn::Add(sum1, abs_sum(d, hn::Sub(x, a)));
      sum2 = hn::Add(sum2, abs_sum(d, hn::Sub(x, b)));
      sum3 = hn::Add(sum3, abs_sum(d, average_residual(d, x, a, b)));
      sum4 = hn::Add(sum4, abs_sum(d, paeth_residual(d, x, a, b, c)));
    } else if constexpr (kMode == 1) {
      hn::StoreU(hn::Sub(x, a), d, out + i);
    } else if constexpr (kMode == 2) {
      hn::StoreU(hn::Sub(x, b), d, out + i);
    } else if constexpr (kMode == 3) {
      hn::StoreU(average_residual(d, x, a, b), d, out + i);
    } else {
      hn::StoreU(paeth_residual(d, x, a, b, c), d, out + i);
    }
  }
  if constexpr (kMode == kCosts) {
    const size_t lanes = hn::Lanes(d64);
    uint64_t sum[HWY_MAX_BYTES / 8];
    const auto add = [&](uint64_t& cost, auto v) {
      hn::StoreU(v, d64, sum);
      for (size_t k = 0; k < lanes; ++k) cost += sum[k];
    };
    add(costs[0], sum0), add(costs[1], sum1), add(costs[2], sum2), add(costs[3], sum3), add(costs[4], sum4);
  }
  return i;
}
#endif

// kCosts or a filter type 1 to 4. Without vectors (Highway's scalar
// target) it leaves every byte to the scalar code.
size_t FilterKernel(int mode, const uint8_t* cur, const uint8_t* prev, size_t n, uint64_t* costs, uint8_t* out) {
#if HWY_TARGET == HWY_SCALAR
  (void)mode, (void)cur, (void)prev, (void)n, (void)costs, (void)out;
  return kBpp;
#else
  switch (mode) {
    case kCosts: return run_kernel<kCosts>(cur, prev, n, costs, out);
    case 1: return run_kernel<1>(cur, prev, n, costs, out);
    case 2: return run_kernel<2>(cur, prev, n, costs, out);
    case 3: return run_kernel<3>(cur, prev, n, costs, out);
    default: return run_kernel<4>(cur, prev, n, costs, out);
  }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {
HWY_EXPORT(FilterKernel);
namespace {

size_t kernel(int mode, const uint8_t* cur, const uint8_t* prev, size_t n, uint64_t* costs, uint8_t* out) {
  return HWY_DYNAMIC_DISPATCH(FilterKernel)(mode, cur, prev, n, costs, out);
}

void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* row_out) {
  uint64_t costs[5] = {0, 0, 0, 0, 0};
  const size_t head = n < kBpp ? n : kBpp;
  scalar_costs(cur, prev, 0, head, costs);
  const size_t done = n < kBpp ? n : kernel(kCosts, cur, prev, n, costs, nullptr);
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
  if (n >= kBpp) kernel(best, cur, prev, n, nullptr, out);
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
                           uint8_t* out) {
  const size_t n = size_t{width} * kBpp;
  // The row above the top one is zeros.
  std::vector<uint8_t> zeros(first_row == 0 && rows > 0 ? n : 0, 0);
  for (uint32_t k = 0; k < rows; ++k) {
    const size_t y = size_t{first_row} + k;
    const uint8_t* cur = pixels + y * n;
    const uint8_t* prev = y == 0 ? zeros.data() : cur - n;
    filter_row(cur, prev, n, out + size_t{k} * (1 + n));
  }
}

void filter_rgba_rows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out) {
  filter_rgba_row_range(pixels, width, 0, height, out);
}

}  // namespace shotglaze
#endif  // HWY_ONCE
