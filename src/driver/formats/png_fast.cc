// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "driver/formats/png_fast.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/pixel_lanes-inl.h"

#ifndef SHOTGLAZE_DRIVER_FORMATS_PNG_FAST_ONCE
#define SHOTGLAZE_DRIVER_FORMATS_PNG_FAST_ONCE
#include "driver/formats/png_fast.h"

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

// Copies a filtered row of `channels` bytes per pixel into four lanes, byte
// by byte: grey into the first three, alpha (where there is one) into the
// fourth, which is 0 otherwise. Pixels [from, width).
void spread_pixels(const uint8_t* src, uint8_t* lanes, size_t from, size_t width, uint8_t channels) {
  for (size_t x = from; x < width; ++x) {
    uint8_t* to = lanes + 4 * x;
    switch (channels) {
      case 1: to[0] = to[1] = to[2] = src[x], to[3] = 0; break;
      case 2: to[0] = to[1] = to[2] = src[2 * x], to[3] = src[2 * x + 1]; break;
      case 3: to[0] = src[3 * x], to[1] = src[3 * x + 1], to[2] = src[3 * x + 2], to[3] = 0; break;
      default: std::memcpy(to, src + 4 * x, 4);
    }
  }
}

}  // namespace
}  // namespace shotglaze
#endif  // SHOTGLAZE_DRIVER_FORMATS_PNG_FAST_ONCE

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// `alpha` in every fourth byte (memory order 3, 7, ...), 0 in the others.
template <class D>
HWY_INLINE hn::VFromD<D> alpha_bytes(D d, uint8_t alpha) {
  return hn::IfThenElseZero(byte_of_pixel(d, 3), hn::Set(d, alpha));
}

// One pixel: the four bytes in the lanes of a 32-bit vector.
using PixelTag = hn::Full32<uint8_t>;

// Average and Paeth depend on the pixel just unfiltered, so they go one
// pixel at a time.
void unfilter_average(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width, uint8_t alpha_byte) {
  const PixelTag d;
  const auto alpha = alpha_bytes(d, alpha_byte);
  const auto one = hn::Set(d, uint8_t{1});
  auto a = hn::Zero(d);
  for (size_t x = 0; x < width; ++x) {
    const auto b = hn::LoadU(d, prior + 4 * x);
    const auto s = hn::LoadU(d, src + 4 * x);
    // floor((a + b) / 2): the rounded-up average less the odd bit. Highway
    // 1.0.3's AverageRound on SVE (not SVE2) adds in 8 bits and so wraps;
    // there the common bits plus half the others, which cannot.
#if HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE_256
    (void)one;
    const auto avg = hn::Add(hn::And(a, b), hn::ShiftRight<1>(hn::Xor(a, b)));
#else
    const auto avg = hn::Sub(hn::AverageRound(a, b), hn::And(hn::Xor(a, b), one));
#endif
    a = hn::Add(s, avg);
    hn::StoreU(hn::Or(a, alpha), d, dst + 4 * x);
  }
}

// Paeth with the four lanes in 16 bits. The choice reads: a if pa is no
// larger than both others, else b if pb is no larger than pc, else c.
void unfilter_paeth(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width, uint8_t alpha_byte) {
  const PixelTag d;
  const hn::Rebind<int16_t, PixelTag> dw;
  const auto alpha = alpha_bytes(d, alpha_byte);
  const auto low_bytes = hn::Set(dw, int16_t{0xff});
  auto a = hn::Zero(dw), c = hn::Zero(dw);
  for (size_t x = 0; x < width; ++x) {
    const auto b = hn::PromoteTo(dw, hn::LoadU(d, prior + 4 * x));
    const auto s = hn::PromoteTo(dw, hn::LoadU(d, src + 4 * x));
    const auto b_c = hn::Sub(b, c);
    const auto pa = hn::Abs(b_c);
    const auto a_c = hn::Sub(a, c);
    const auto pb = hn::Abs(a_c);
    const auto pc = hn::Abs(hn::Add(a_c, b_c));
    const auto b_or_c = hn::IfThenElse(hn::Gt(pb, pc), c, b);
    const auto pred = hn::IfThenElse(hn::Gt(pa, hn::Min(pb, pc)), b_or_c, a);
    // The next pixel waits on this one: keep its lanes in 16 bits and
    // narrow only for the store.
    a = hn::And(hn::Add(pred, s), low_bytes);
    hn::StoreU(hn::Or(hn::DemoteTo(d, a), alpha), d, dst + 4 * x);
    c = b;
  }
}

// None, Sub and Up go four pixels at a time (None and Up a whole vector),
// the tail pixel by pixel. Each step loads its source before it stores,
// which keeps a source that starts at or after the destination intact until
// it is read.
void unfilter_wide(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width,
                   uint8_t alpha_byte) {
  size_t x = 0;
  if (filter != 1) {
    const hn::ScalableTag<uint8_t> d;
    const size_t pixels = hn::Lanes(d) / 4;
    const auto alpha = alpha_bytes(d, alpha_byte);
    for (; x + pixels <= width; x += pixels) {
      auto v = hn::LoadU(d, src + 4 * x);
      if (filter == 2) v = hn::Add(v, hn::LoadU(d, prior + 4 * x));
      hn::StoreU(hn::Or(v, alpha), d, dst + 4 * x);
    }
  }
  const hn::Full128<uint8_t> d;
  const hn::Full128<uint32_t> d32;
  const auto alpha = alpha_bytes(d, alpha_byte);
  auto last = hn::Zero(d);  // the pixel to the left, in every pixel's place
  for (; x + 4 <= width; x += 4) {
    auto v = hn::LoadU(d, src + 4 * x);
    if (filter == 1) {
      // Prefix sums of the four pixels, then the carry from the left.
      v = hn::Add(v, hn::ShiftLeftBytes<4>(d, v));
      v = hn::Add(v, hn::ShiftLeftBytes<8>(d, v));
      v = hn::Add(v, last);
      last = hn::BitCast(d, hn::Broadcast<3>(hn::BitCast(d32, v)));
    } else if (filter == 2) {
      v = hn::Add(v, hn::LoadU(d, prior + 4 * x));
    }
    hn::StoreU(hn::Or(v, alpha), d, dst + 4 * x);
  }
  const PixelTag d4;
  const auto alpha4 = alpha_bytes(d4, alpha_byte);
  auto last4 = hn::LowerHalf(hn::LowerHalf(last));
  for (; x < width; ++x) {
    auto v = hn::LoadU(d4, src + 4 * x);
    if (filter == 1) {
      v = hn::Add(v, last4);
      last4 = v;
    } else if (filter == 2) {
      v = hn::Add(v, hn::LoadU(d4, prior + 4 * x));
    }
    hn::StoreU(hn::Or(v, alpha4), d4, dst + 4 * x);
  }
}
#endif

bool UnfilterRow(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t width,
                 uint8_t alpha) {
#if HWY_TARGET == HWY_SCALAR
  return unfilter_row_reference(filter, src, prior, dst, width, alpha);
#else
  switch (filter) {
    case 0:
    case 1:
    case 2: unfilter_wide(filter, src, prior, dst, width, alpha); return true;
    case 3: unfilter_average(src, prior, dst, width, alpha); return true;
    case 4: unfilter_paeth(src, prior, dst, width, alpha); return true;
  }
  return false;
#endif
}

// Spreads a row of one to three channels with byte shuffles: each output
// byte names the input byte it takes, 0x80 a zero.
void SpreadRow(const uint8_t* src, uint8_t* lanes, size_t width, uint8_t channels) {
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<uint8_t> d;
  alignas(16) static constexpr uint8_t kGrey[16] = {0, 0, 0, 0x80, 1, 1, 1, 0x80, 2, 2, 2, 0x80, 3, 3, 3, 0x80};
  alignas(16) static constexpr uint8_t kGreyAlpha[16] = {0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7};
  alignas(16) static constexpr uint8_t kRgb[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
  // Every load stays inside the row's width * channels bytes.
  switch (channels) {
    case 1: {
      // Sixteen grey bytes make sixteen pixels, four shuffles.
      const auto idx = hn::Load(d, kGrey);
      const auto four = hn::Set(d, uint8_t{4});
      for (; x + 16 <= width; x += 16) {
        const auto v = hn::LoadU(d, src + x);
        auto i = idx;
        for (size_t k = 0; k < 4; ++k, i = hn::Add(i, four))
          hn::StoreU(hn::TableLookupBytesOr0(v, i), d, lanes + 4 * (x + 4 * k));
      }
      break;
    }
    case 2: {
      const auto idx = hn::Load(d, kGreyAlpha);
      const auto eight = hn::Set(d, uint8_t{8});
      for (; 2 * x + 16 <= 2 * width; x += 8) {
        const auto v = hn::LoadU(d, src + 2 * x);
        hn::StoreU(hn::TableLookupBytes(v, idx), d, lanes + 4 * x);
        hn::StoreU(hn::TableLookupBytes(v, hn::Add(idx, eight)), d, lanes + 4 * x + 16);
      }
      break;
    }
    case 3: {
      const auto idx = hn::Load(d, kRgb);
      for (; 3 * x + 16 <= 3 * width; x += 4)
        hn::StoreU(hn::TableLookupBytesOr0(hn::LoadU(d, src + 3 * x), idx), d, lanes + 4 * x);
      break;
    }
  }
#endif
  spread_pixels(src, lanes, x, width, channels);
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {
HWY_EXPORT(UnfilterRow);
HWY_EXPORT(SpreadRow);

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
  return HWY_DYNAMIC_DISPATCH(UnfilterRow)(filter, src, prior, dst, width, alpha);
}

bool unfilter_row_to_rgba(uint8_t filter, const uint8_t* samples, uint8_t channels, uint8_t* lanes,
                          const uint8_t* prior, uint8_t* dst, size_t width) {
  if (channels != 4) {
    HWY_DYNAMIC_DISPATCH(SpreadRow)(samples, lanes, width, channels);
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
#endif  // HWY_ONCE
