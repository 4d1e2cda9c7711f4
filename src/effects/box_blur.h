// Box blur: moving averages over 2r + 1 samples along rows and columns, the
// image extended by repeating its edge pixels. The four channels are averaged
// alike and independently; the blur knows nothing of alpha.
//
// Preconditions: both sides at least 1 and 0 <= r <= kMaxBlurRadius, above
// which a window sum of 255 * (2r + 1) no longer fits the 32-bit sums. An
// image without pixels comes back as it is, and a negative radius acts as 0.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>

#include "effects/rgba_image.h"

namespace shotglaze {

inline constexpr uint32_t kMaxBlurRadius = 8'421'504;

// floor(s / d) for odd d from 1 to 2 * kMaxBlurRadius + 1 and every window
// sum s <= 255 * d, as (s * m) >> shift. With shift = 32 + floor(log2 d) and
// m = floor(2^shift / d) + 1 < 2^32, the error s * (m - 2^shift / d) / 2^shift
// stays below 1 / d as long as 255 * d * d < 2^shift, which holds for all
// these d.
struct BlurDivisor {
  uint32_t m = 1;
  unsigned shift = 0;

  explicit BlurDivisor(uint32_t d) {
    if (d == 1) return;
    shift = 32 + static_cast<unsigned>(std::bit_width(d) - 1);
    m = static_cast<uint32_t>((uint64_t{1} << shift) / d + 1);
  }
  uint32_t operator()(uint32_t s) const { return static_cast<uint32_t>(uint64_t{s} * m >> shift); }
};

// The same in 16 bits, for the radii whose window sums fit in 16 bits:
// q = (((s + add) * m) >> 16) >> extra, with the largest extra that keeps m
// below 2^16, and m rounded up (add 0) or down (add 1), whichever errs less.
// Exact for every odd d from 3 to kMaxNarrowDivisor and every s <= 255 * d,
// where s + add still fits in 16 bits.
inline constexpr uint32_t kMaxNarrowDivisor = 255;

struct NarrowBlurDivisor {
  uint16_t m;
  uint16_t add;
  unsigned extra;

  explicit NarrowBlurDivisor(uint32_t d) {  // odd, 3 <= d <= kMaxNarrowDivisor
    extra = static_cast<unsigned>(std::bit_width(d) - 1);
    const uint32_t scale = uint32_t{1} << (16 + extra);
    const bool up = d - scale % d <= scale % d;
    m = static_cast<uint16_t>(scale / d + (up ? 1 : 0));
    add = up ? 0 : 1;
  }
  // The shift by `extra` is a second high-half product, by 2^(16 - extra),
  // which vectorises without widening to 32 bits.
  uint16_t operator()(uint16_t s) const {
    const auto high = static_cast<uint16_t>((uint32_t{s} + add) * m >> 16);
    return static_cast<uint16_t>(uint32_t{high} * (uint32_t{1} << (16 - extra)) >> 16);
  }
};

// No division at all, for odd d from kMaxNarrowDivisor + 2 to
// kMaxSteppedDivisor: each lane keeps the quotient q and the remainder t of
// its window sum s = q * d + t (0 <= t < d) in place of s. A step changes s
// by enter - leave, whose size is below 256 <= d, so t + enter - leave lies
// in (-d, 2d) and one correction by d (and of q by one) brings it back. Both
// fit in 16-bit lanes, as t + 255 does in signed ones up to this bound. The
// first window's sums are split into q and t by BlurDivisor.
inline constexpr uint32_t kMaxSteppedDivisor = 32767 - 254;

struct SteppedDivisor {
  uint32_t d;
  explicit SteppedDivisor(uint32_t divisor) : d(divisor) {}
};

// Each output pixel is the window sum of its row (or column) divided by
// 2r + 1 with the quotient truncated.
RgbaImage blur_horizontal(const RgbaImage& image, int32_t r);
RgbaImage blur_vertical(const RgbaImage& image, int32_t r);

// An exact copy for radius 0; otherwise horizontal, vertical, horizontal,
// vertical, each at `radius`, truncating after every pass. The overload for
// an rvalue works in the input's own buffer and needs no second one.
// Radii above INT32_MAX are outside the preconditions.
RgbaImage box_blur(const RgbaImage& image, uint32_t radius);
RgbaImage box_blur(RgbaImage&& image, uint32_t radius);

// box_blur of an image of width x height that need not be held whole: rows
// come in through `input` and go out through `output`, top to bottom.
struct BlurRows {
  // Input row y, asked for once per row in order: its width * 4 bytes,
  // either written to `scratch` or held elsewhere; they must stay as they
  // are until row y + 4 has been asked for (or the blur has returned).
  std::function<const uint8_t*(uint32_t y, uint8_t* scratch)> input;
  // Where output row y goes, asked for in order, only after input row y.
  // Up to four rows may be asked for before the first of them is done, so
  // each needs a place of its own until its done() has been called.
  std::function<uint8_t*(uint32_t y)> output;
  // Output row y has been written.
  std::function<void(uint32_t y)> done;
};
void box_blur_rows(uint32_t width, uint32_t height, uint32_t radius, const BlurRows& rows);

// For benchmarks: the name of the instruction set ("AVX2", "NEON",
// "SCALAR", ...) whose build of the blur's loops runs now, as Highway's
// dispatch chooses it.
std::string blur_target();

}  // namespace shotglaze
