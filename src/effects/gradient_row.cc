// The gradient's pixels, in integers only: every processor, whatever its
// vectors and however wide it carries floating point, makes the same bytes.
//
// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/gradient_row.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef SHOTGLAZE_EFFECTS_GRADIENT_ROW_ONCE
#define SHOTGLAZE_EFFECTS_GRADIENT_ROW_ONCE
#include <algorithm>
#include <array>
#include <cstdint>

#include "effects/background.h"

namespace shotglaze {
namespace {

// The 8 x 8 ordered (Bayer) dither.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A sample is a byte value in units of 2^-23 (kSampleShift): 255 of them
// still leave room in an int32 for the dither's threshold on top. t is
// taken in steps of 2^-15 (kRampShift), so that a colour in units of 2^-8
// times t stays within an int32 too.
constexpr int kSampleShift = 23;
constexpr int kRampShift = 15;
static_assert(kGradientShift >= kRampShift);

}  // namespace

// What the pixels of one run share: each colour channel premultiplied
// exactly and rounded to units of 2^-8, t at the run's first pixel and its
// step per pixel (in units of 2^-kGradientShift), and the dither's
// thresholds, (i + 0.5) / 64 of a byte in sample units, turned so that
// pixel k of the run meets turned[k % 8] (repeated for loads of 16).
struct GradientSteps {
  int32_t from[4], to[4];
  int64_t t0, step;
  int32_t turned[32];
};

inline GradientSteps gradient_steps(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t x0) {
  GradientSteps s{};
  const auto fixed = [](const std::array<uint8_t, 4>& c, int i) {
    // c * a / 255, rounded to the nearest 1/256: at most 255 * 255 * 256,
    // well within an int32.
    return i == 3 ? int32_t{c[3]} << 8 : (int32_t{c[i]} * c[3] * 256 + 127) / 255;
  };
  for (int i = 0; i < 4; ++i) {
    s.from[i] = fixed(gradient.from, i);
    s.to[i] = fixed(gradient.to, i);
  }
  s.t0 = line.base + int64_t{y} * line.step_y + int64_t{x0} * line.step_x;
  s.step = line.step_x;
  for (uint32_t k = 0; k < 32; ++k) s.turned[k] = (2 * kBayer[y & 7][(x0 + k) & 7] + 1) << (kSampleShift - 7);
  return s;
}

// The pixel at t (clamped to [0, 1]) with dither threshold d: each channel
// from + (to - from) * t in sample units, plus d, rounded down; alpha at
// most 255 and each colour at most its alpha.
inline void gradient_pixel(const GradientSteps& s, int64_t t, int32_t d, uint8_t* p) {
  const auto ramp = static_cast<int32_t>(std::clamp<int64_t>(t, 0, kGradientOne) >> (kGradientShift - kRampShift));
  const auto sample = [&](int c) {
    return ((s.from[c] << kRampShift) + (s.to[c] - s.from[c]) * ramp + d) >> kSampleShift;
  };
  const int32_t a = std::min(sample(3), 255);
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(sample(c), a));
  p[3] = static_cast<uint8_t>(a);
}

}  // namespace shotglaze
#endif  // SHOTGLAZE_EFFECTS_GRADIENT_ROW_ONCE

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pixels 0 to count - 1 of the run a whole vector at a time, by the steps
// of gradient_pixel; returns how many it made, the rest being left to the
// caller.
uint32_t GradientPixels(const GradientSteps& s, uint32_t count, uint8_t* out) {
#if HWY_TARGET == HWY_SCALAR
  (void)s;
  (void)count;
  (void)out;
  return 0;
#else
  const hn::CappedTag<int32_t, 16> di;
  const hn::Rebind<uint8_t, decltype(di)> du8;
  const auto n = static_cast<uint32_t>(hn::Lanes(di));
  const auto zero = hn::Zero(di), one = hn::Set(di, static_cast<int32_t>(kGradientOne));
  const auto byte_max = hn::Set(di, 255);
  // t of the lanes from a vector's first pixel: t itself stays within an
  // int32 for every pixel of the canvas, and so does each difference.
  const auto offsets = hn::Mul(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(s.step)));
  // Each channel's start and span (named one by one: SVE's vectors cannot
  // be kept in an array).
  const auto from_at = [&](int c) { return hn::Set(di, s.from[c] << kRampShift); };
  const auto span_at = [&](int c) { return hn::Set(di, s.to[c] - s.from[c]); };
  const auto from0 = from_at(0), from1 = from_at(1), from2 = from_at(2), from3 = from_at(3);
  const auto span0 = span_at(0), span1 = span_at(1), span2 = span_at(2), span3 = span_at(3);
  uint32_t i = 0;
  for (; i + n <= count; i += n) {
    const auto first = hn::Set(di, static_cast<int32_t>(s.t0 + int64_t{i} * s.step));
    const auto t = hn::Min(hn::Max(hn::Add(first, offsets), zero), one);
    const auto ramp = hn::ShiftRight<kGradientShift - kRampShift>(t);
    const auto d = hn::LoadU(di, s.turned + (i & 7));
    const auto sample = [&](auto from, auto span) {
      return hn::ShiftRight<kSampleShift>(hn::Add(hn::Add(from, hn::Mul(span, ramp)), d));
    };
    const auto a = hn::Min(sample(from3, span3), byte_max);
    const auto colour = [&](auto from, auto span) { return hn::DemoteTo(du8, hn::Min(sample(from, span), a)); };
    hn::StoreInterleaved4(colour(from0, span0), colour(from1, span1), colour(from2, span2), hn::DemoteTo(du8, a), du8,
                          out + size_t{i} * 4);
  }
  return i;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {

HWY_EXPORT(GradientPixels);

void gradient_row(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t x0, uint32_t count,
                  uint8_t* out) {
  const GradientSteps s = gradient_steps(gradient, line, y, x0);
  // The pixels no whole vector holds, one by one.
  for (uint32_t i = HWY_DYNAMIC_DISPATCH(GradientPixels)(s, count, out); i < count; ++i)
    gradient_pixel(s, s.t0 + int64_t{i} * s.step, s.turned[i & 7], out + size_t{i} * 4);
}

void gradient_row_reference(const Gradient& gradient, const GradientLine& line, uint32_t y, uint32_t x0,
                            uint32_t count, uint8_t* out) {
  const GradientSteps s = gradient_steps(gradient, line, y, x0);
  for (uint32_t i = 0; i < count; ++i)
    gradient_pixel(s, s.t0 + int64_t{i} * s.step, s.turned[i & 7], out + size_t{i} * 4);
}

}  // namespace shotglaze
#endif  // HWY_ONCE
