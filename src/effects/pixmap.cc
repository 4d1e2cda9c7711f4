#include "effects/pixmap.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace shotglaze {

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

namespace {

// unpremultiply_channel for every (alpha, colour) pair, computed once with the
// float rule itself; row 0 is all zeros.
using UnpremultiplyTable = std::array<std::array<uint8_t, 256>, 256>;

const UnpremultiplyTable& unpremultiply_table() {
  static const UnpremultiplyTable table = [] {
    UnpremultiplyTable t{};
    for (int a = 1; a < 256; ++a) {
      const float f = static_cast<float>(a) / 255.0f;
      for (int c = 0; c < 256; ++c) {
        const float q = std::round(static_cast<float>(c) / f);
        t[a][c] = q > 255.0f ? 255 : static_cast<uint8_t>(q);
      }
    }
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

#if defined(__SSE2__)
// premultiply_channel on eight 16-bit lanes: x = c * a <= 65025, and
// x + 1 + (x >> 8) <= 65280 still fits the lane.
inline __m128i premultiply_lanes(__m128i c, __m128i a) {
  const __m128i x = _mm_mullo_epi16(c, a);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Two pixels in 16-bit lanes: each lane's multiplier is its pixel's alpha,
// except the alpha lanes, which are multiplied by 255 and so come back as
// they were (floor(255 * a / 255) = a).
inline __m128i premultiply_two(__m128i px) {
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  a = _mm_or_si128(_mm_andnot_si128(alpha_lanes, a), _mm_and_si128(alpha_lanes, _mm_set1_epi16(255)));
  return premultiply_lanes(px, a);
}

void premultiply_sse2(const uint8_t* src, uint8_t* dst, size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    // Opaque pixels come out as they are; in place they need not be written.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, alpha_bytes), alpha_bytes)) == 0xFFFF) {
      if (src != dst) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), px);
      continue;
    }
    const __m128i lo = premultiply_two(_mm_unpacklo_epi8(px, zero));
    const __m128i hi = premultiply_two(_mm_unpackhi_epi8(px, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm_packus_epi16(lo, hi));
  }
  premultiply_scalar(src + i * 4, dst + i * 4, pixels - i);
}
#else
void premultiply_sse2(const uint8_t* src, uint8_t* dst, size_t pixels) { premultiply_scalar(src, dst, pixels); }
#endif

#if defined(__SSE2__)
// Runs of opaque pixels (the image itself, the shadow's core) and of
// transparent ones (the canvas around it) are common, and both conversions
// leave an opaque pixel as it is and make a transparent one all zeros. So
// the pixels are taken four at a time: four opaque ones stay, four
// transparent ones become zeros, and `convert` is called on the first byte
// of every other group. Returns how many pixels were passed over, the
// largest multiple of four not above `pixels`.
template <class Convert>
size_t for_mixed_fours(uint8_t* p, size_t pixels, Convert convert) {
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i* q = reinterpret_cast<__m128i*>(p + i * 4);
    const __m128i alphas = _mm_and_si128(_mm_loadu_si128(q), alpha_bytes);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alpha_bytes)) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(q, _mm_setzero_si128());
      continue;
    }
    convert(p + i * 4);
  }
  return i;
}
#endif

}  // namespace

uint8_t unpremultiply_channel(uint8_t c, uint8_t a) { return unpremultiply_table()[a][c]; }

void premultiply_pixels(const uint8_t* src, uint8_t* dst, size_t pixels) { premultiply_sse2(src, dst, pixels); }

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

void unpremultiply_in_place(uint8_t* p, size_t pixels) {
  const UnpremultiplyTable& table = unpremultiply_table();
  const auto convert = [&](uint8_t* q) {
    const uint8_t a = q[3];
    if (a == 255) return;  // the table's row 255 is the identity, row 0 all zeros
    const std::array<uint8_t, 256>& row = table[a];
    q[0] = row[q[0]];
    q[1] = row[q[1]];
    q[2] = row[q[2]];
  };
  size_t i = 0;
#if defined(__SSE2__)
  i = for_mixed_fours(p, pixels, [&](uint8_t* q) {
    for (size_t k = 0; k < 4; ++k) convert(q + k * 4);
  });
#endif
  for (; i < pixels; ++i) convert(p + i * 4);
}

void convert_there_and_back(uint8_t* p, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  i = for_mixed_fours(p, pixels, [](uint8_t* q) {
    premultiply_pixels(q, q, 4);
    unpremultiply_in_place(q, 4);
  });
#endif
  premultiply_pixels(p + i * 4, p + i * 4, pixels - i);
  unpremultiply_in_place(p + i * 4, pixels - i);
}

RgbaImage pixmap_to_image(Pixmap&& pixmap) {
  const uint32_t width = pixmap.width();
  const uint32_t height = pixmap.height();
  PixelBuffer bytes = std::move(pixmap).take_bytes();
  unpremultiply_in_place(bytes.data(), size_t{width} * height);
  return RgbaImage(width, height, std::move(bytes));
}

}  // namespace shotglaze
