// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/pixmap.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/pixel_lanes-inl.h"

#ifndef SHOTGLAZE_EFFECTS_PIXMAP_ONCE
#define SHOTGLAZE_EFFECTS_PIXMAP_ONCE
#include "effects/pixmap.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

namespace shotglaze {
namespace {

// A positive number as the nearest 32-bit float gives it, in integers:
// mantissa * 2^-shift with 2^23 <= mantissa < 2^24.
struct NearestFloat {
  uint64_t mantissa;
  int shift;
};

// The float nearest to num / den (ties to even), for 0 < num, den < 2^40.
NearestFloat nearest_float(uint64_t num, uint64_t den) {
  int shift = 0;
  while (num < den << 23) num <<= 1, ++shift;
  while (num >= den << 24) den <<= 1, --shift;
  uint64_t q = num / den;
  const uint64_t twice_rest = 2 * (num % den);
  if (twice_rest > den || (twice_rest == den && (q & 1))) ++q;
  if (q == uint64_t{1} << 24) q >>= 1, --shift;
  return {q, shift};
}

// c / (a / 255) in 32-bit floats, each step rounded to float, rounded half
// away from zero and capped at 255, computed exactly in integers: the
// result cannot depend on how a processor keeps float intermediates (x87
// keeps them wider). The tests hold it to the float rule on every pair.
uint8_t unpremultiply_exact(uint32_t c, uint32_t a) {
  if (a == 0 || c == 0) return 0;
  const NearestFloat f = nearest_float(a, 255);  // f = mantissa * 2^-shift
  // c / f = c * 2^shift / mantissa; f's shift is at most 31.
  const NearestFloat q = nearest_float(uint64_t{c} << f.shift, f.mantissa);
  if (q.shift <= 0) return 255;  // at least 2^23
  const uint64_t whole = q.mantissa >> q.shift;
  const uint64_t halves = (q.mantissa >> (q.shift - 1)) & 1;
  const uint64_t rounded = whole + halves;
  return rounded > 255 ? 255 : static_cast<uint8_t>(rounded);
}

// unpremultiply_channel for every (alpha, colour) pair; row 0 is all zeros.
using UnpremultiplyTable = std::array<std::array<uint8_t, 256>, 256>;

// Row a of the table, c by c without a division each: with f the float
// nearest a / 255, c / f = c * 2^shift / mantissa = N / D, and
// 2N + D = 2kD + r (0 <= r < 2D), k being c / f rounded half up. Rounding
// c / f to float first gives another integer only where c / f lies within
// half a float step (at most 2^-17 below 256) of a half, so only there, and
// never from k = 256 on (c / f is then at least 255.5, capped at 255), does
// the slow exact form decide.
void fill_unpremultiply_row(std::array<uint8_t, 256>& row, uint32_t a) {
  const NearestFloat f = nearest_float(a, 255);
  const uint64_t two_d = 2 * f.mantissa;
  const uint64_t two_m = uint64_t{2} << f.shift;  // the step of 2N from one c to the next
  const uint64_t step_k = two_m / two_d, step_r = two_m % two_d;
  uint64_t k = 0, r = f.mantissa;  // c = 0
  row[0] = 0;
  for (uint32_t c = 1; c < 256; ++c) {
    k += step_k;
    r += step_r;
    if (r >= two_d) r -= two_d, ++k;
    if (k >= 256) {
      row[c] = 255;
    } else if ((r << 17) <= two_d || ((two_d - r) << 17) <= two_d) {
      row[c] = unpremultiply_exact(c, a);
    } else {
      row[c] = static_cast<uint8_t>(k);
    }
  }
}

const UnpremultiplyTable& unpremultiply_table() {
  static const UnpremultiplyTable table = [] {
    UnpremultiplyTable t{};
    for (uint32_t a = 1; a < 256; ++a) fill_unpremultiply_row(t[a], a);
    return t;
  }();
  return table;
}

void premultiply_scalar(const uint8_t* src, uint8_t* dst, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
    const uint32_t a = src[3];
    dst[0] = premultiply_channel(src[0], a);
    dst[1] = premultiply_channel(src[1], a);
    dst[2] = premultiply_channel(src[2], a);
    dst[3] = static_cast<uint8_t>(a);
  }
}

void unpremultiply_scalar(const UnpremultiplyTable& table, uint8_t* q, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, q += 4) {
    const uint8_t a = q[3];
    if (a == 255) continue;  // the table's row 255 is the identity, row 0 all zeros
    const std::array<uint8_t, 256>& row = table[a];
    q[0] = row[q[0]];
    q[1] = row[q[1]];
    q[2] = row[q[2]];
  }
}

}  // namespace
}  // namespace shotglaze
#endif  // SHOTGLAZE_EFFECTS_PIXMAP_ONCE

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// premultiply_channel on 16-bit lanes, four to a pixel: x = c * a <= 65025,
// and x + 1 + (x >> 8) <= 65280 still fits the lane. Each lane's multiplier
// is its pixel's alpha (the pixel's fourth lane, both of whose bytes a
// shuffle copies), except the alpha lanes, which are multiplied by 255 and
// so come back as they were (floor(255 * a / 255) = a).
template <class D16, class V16 = hn::VFromD<D16>>
HWY_INLINE V16 premultiply_lanes(D16 d16, V16 px, V16 fourth_lane_bytes, hn::Mask<D16> alpha_lane) {
  const hn::Repartition<uint8_t, D16> d8;
  const V16 a = hn::BitCast(d16, hn::TableLookupBytes(hn::BitCast(d8, px), hn::BitCast(d8, fourth_lane_bytes)));
  const V16 x = hn::Mul(px, hn::IfThenElse(alpha_lane, hn::Set(d16, uint16_t{255}), a));
  return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d16, uint16_t{1})), hn::ShiftRight<8>(x)));
}

// Premultiplies whole vectors of pixels; returns how many pixels it did.
template <class D>
HWY_INLINE size_t premultiply_vectors(D d, const uint8_t* src, uint8_t* dst, size_t pixels) {
  const hn::Half<D> dh;
  const hn::Repartition<uint16_t, D> d16;
  const hn::Repartition<uint8_t, decltype(d16)> d16_bytes;
  const hn::Rebind<int16_t, decltype(dh)> di16;
  const size_t per_vector = hn::Lanes(d) / 4;
  // Byte k of each 16-bit lane's multiplier comes from byte k of its
  // pixel's fourth lane: bytes 6 and 7 of every eight, within each block.
  const auto byte_index = hn::Iota(d16_bytes, 0);
  const auto fourth_lane_bytes = hn::BitCast(
      d16, hn::Or(hn::And(byte_index, hn::Set(d16_bytes, uint8_t{0x08})),
                  hn::Or(hn::Set(d16_bytes, uint8_t{6}), hn::And(byte_index, hn::Set(d16_bytes, uint8_t{1})))));
  const auto three = hn::Set(d16, uint16_t{3});
  const auto alpha_lane = hn::Eq(hn::And(hn::Iota(d16, 0), three), three);
  const auto not_alpha = hn::VecFromMask(d, hn::Not(byte_of_pixel(d, 3)));
  const auto all_ones = hn::Set(d, uint8_t{0xff});
  size_t i = 0;
  for (; i + per_vector <= pixels; i += per_vector) {
    const auto px = hn::LoadU(d, src + i * 4);
    // Opaque pixels come out as they are; in place they need not be written.
    if (hn::AllTrue(d, hn::Eq(hn::Or(px, not_alpha), all_ones))) {
      if (src != dst) hn::StoreU(px, d, dst + i * 4);
      continue;
    }
    const auto lo = premultiply_lanes(d16, hn::PromoteTo(d16, hn::LowerHalf(dh, px)), fourth_lane_bytes, alpha_lane);
    const auto hi = premultiply_lanes(d16, hn::PromoteTo(d16, hn::UpperHalf(dh, px)), fourth_lane_bytes, alpha_lane);
    const auto lo8 = hn::DemoteTo(dh, hn::BitCast(di16, lo));
    const auto hi8 = hn::DemoteTo(dh, hn::BitCast(di16, hi));
    hn::StoreU(hn::Combine(d, hi8, lo8), d, dst + i * 4);
  }
  return i;
}
#endif

void PremultiplyPixels(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  i = premultiply_vectors(hn::ScalableTag<uint8_t>(), src, dst, pixels);
  i += premultiply_vectors(hn::Full128<uint8_t>(), src + i * 4, dst + i * 4, pixels - i);
#endif
  premultiply_scalar(src + i * 4, dst + i * 4, pixels - i);
}

// Runs of opaque pixels (the image itself, the shadow's core) and of
// transparent ones (the canvas around it) are common, and both conversions
// leave an opaque pixel as it is and make a transparent one all zeros. So
// the pixels are taken four at a time: four opaque ones stay, four
// transparent ones become zeros, and `convert` is called on every other
// group of four. Returns how many pixels were passed over, the largest
// multiple of four not above `pixels`.
template <class Convert>
size_t for_mixed_fours(uint8_t* p, size_t pixels, Convert convert) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<uint8_t> d;
  const auto alpha_bytes = hn::VecFromMask(d, byte_of_pixel(d, 3));
  for (; i + 4 <= pixels; i += 4) {
    uint8_t* q = p + i * 4;
    const auto alphas = hn::And(hn::LoadU(d, q), alpha_bytes);
    if (hn::AllTrue(d, hn::Eq(alphas, alpha_bytes))) continue;
    if (hn::AllTrue(d, hn::Eq(alphas, hn::Zero(d)))) {
      hn::StoreU(hn::Zero(d), d, q);
      continue;
    }
    convert(q);
  }
#else
  (void)p, (void)pixels, (void)convert;
#endif
  return i;
}

void UnpremultiplyInPlace(uint8_t* p, size_t pixels) {
  const UnpremultiplyTable& table = unpremultiply_table();
  const size_t i = for_mixed_fours(p, pixels, [&](uint8_t* q) { unpremultiply_scalar(table, q, 4); });
  unpremultiply_scalar(table, p + i * 4, pixels - i);
}

void ConvertThereAndBack(uint8_t* p, size_t pixels) {
  const UnpremultiplyTable& table = unpremultiply_table();
  const auto both = [&](uint8_t* q, size_t n) {
    premultiply_scalar(q, q, n);
    unpremultiply_scalar(table, q, n);
  };
  const size_t i = for_mixed_fours(p, pixels, [&](uint8_t* q) {
#if HWY_TARGET != HWY_SCALAR
    premultiply_vectors(hn::Full128<uint8_t>(), q, q, 4);
    unpremultiply_scalar(table, q, 4);
#else
    both(q, 4);
#endif
  });
  both(p + i * 4, pixels - i);
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {
HWY_EXPORT(PremultiplyPixels);
HWY_EXPORT(UnpremultiplyInPlace);
HWY_EXPORT(ConvertThereAndBack);

namespace {

std::string size_text(uint32_t width, uint32_t height) {
  return "Cannot create a pixmap of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

Status Pixmap::check_size(uint32_t width, uint32_t height) {
  const auto refuse = [&](const std::string& reason) {
    return fail(Error::msg(size_text(width, height) + ": " + reason));
  };
  if (width == 0 || height == 0) return refuse("both sides must be at least 1");
  if (width > kMaxWidth) return refuse("the width must be at most " + std::to_string(kMaxWidth));
  return {};
}

Result<Pixmap> Pixmap::create(uint32_t width, uint32_t height) {
  if (Status ok = check_size(width, height); !ok) return fail(std::move(ok.error()));
  // Where size_t has 32 bits the byte count can pass what it holds (and
  // what the address space could): refused as the system would refuse it,
  // before the product wraps.
  if (uint64_t{width} * height * 4 > SIZE_MAX) return fail(Error::os(ENOMEM).context(size_text(width, height)));
  // A buffer the system refuses is thrown as std::bad_alloc; it ends here.
  try {
    return Pixmap(width, height, PixelBuffer(size_t{width} * height * 4));
  } catch (const std::bad_alloc&) {
    return fail(Error::os(ENOMEM).context(size_text(width, height)));
  }
}

uint8_t unpremultiply_channel(uint8_t c, uint8_t a) { return unpremultiply_table()[a][c]; }

void premultiply_pixels(const uint8_t* src, uint8_t* dst, size_t pixels) {
  HWY_DYNAMIC_DISPATCH(PremultiplyPixels)(src, dst, pixels);
}

void unpremultiply_in_place(uint8_t* p, size_t pixels) { HWY_DYNAMIC_DISPATCH(UnpremultiplyInPlace)(p, pixels); }

void convert_there_and_back(uint8_t* p, size_t pixels) { HWY_DYNAMIC_DISPATCH(ConvertThereAndBack)(p, pixels); }

Result<Pixmap> image_to_pixmap(const RgbaImage& image) {
  Result<Pixmap> pixmap = Pixmap::create(image.width, image.height);
  if (!pixmap) return pixmap;
  premultiply_pixels(image.pixels.data(), pixmap->data(), size_t{image.width} * image.height);
  return pixmap;
}

Result<Pixmap> image_to_pixmap(RgbaImage&& image) {
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));
  uint8_t* px = image.pixels.data();
  premultiply_pixels(px, px, size_t{image.width} * image.height);
  return Pixmap::adopt(image.width, image.height, std::move(image.pixels));
}

RgbaImage pixmap_to_image(Pixmap&& pixmap) {
  const uint32_t width = pixmap.width();
  const uint32_t height = pixmap.height();
  PixelBuffer bytes = std::move(pixmap).take_bytes();
  unpremultiply_in_place(bytes.data(), size_t{width} * height);
  return RgbaImage(width, height, std::move(bytes));
}

}  // namespace shotglaze
#endif  // HWY_ONCE
