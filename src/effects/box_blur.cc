// The passes keep a running sum of the window (subtract the leaving sample,
// saturating at 0, then add the entering one), so every output is the exact
// window sum divided by 2r + 1 and truncated.
//
// What makes this fast without changing a single value:
// - the division is a multiplication by a reciprocal (BlurDivisor,
//   NarrowBlurDivisor), exact for every sum a window can hold;
// - up to radius 100 the sums are 16 bits wide, twice as many to a vector;
// - the vertical pass walks the image row by row with one sum per column and
//   channel, rather than down each column, so memory is read in order and
//   the inner loop vectorises. Columns are independent, so the sums of each
//   column run through exactly the same steps as down the column;
// - the horizontal pass slides along four rows at once, over a copy of them
//   laid out side by side and padded with their end pixels, and divides a
//   whole row of sums afterwards in a loop of its own.
#include "effects/box_blur.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "effects/pixel_buffer.h"

namespace shotglaze {
namespace {

template <typename Sum>
inline Sum sub_saturating(Sum a, Sum b) {
  return static_cast<Sum>(a > b ? a - b : 0);
}

// The window sums of one line become the output bytes. Kept apart from the
// sliding so that this loop, free of any dependency between its steps,
// vectorises.
template <typename Sum, typename Divisor>
void divide_sums(const Sum* sums, uint8_t* out, size_t n, const Divisor& div) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(div(sums[i]));
}

// The four channel sums of one pixel, as one vector (a GCC extension) so
// that each step of the slide is a few vector instructions.
typedef uint8_t ByteLanes __attribute__((vector_size(4)));
typedef uint16_t U16Lanes __attribute__((vector_size(8)));
typedef uint32_t U32Lanes __attribute__((vector_size(16)));

template <typename Sum>
struct LanesOf;
template <>
struct LanesOf<uint16_t> {
  using type = U16Lanes;
};
template <>
struct LanesOf<uint32_t> {
  using type = U32Lanes;
};
template <typename Sum>
using Lanes = typename LanesOf<Sum>::type;

template <typename Sum>
inline Lanes<Sum> load_pixel(const uint8_t* p) {
  ByteLanes b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, Lanes<Sum>);
}

// The window sum at every position of one row of n pixels, written to
// sums[4x + c] for pixel x, channel c.
template <typename Sum>
void row_sums(const uint8_t* in, Sum* sums, uint32_t n, uint32_t r) {
  using V = Lanes<Sum>;
  const uint32_t last = n - 1;
  const uint32_t inside = std::min(r, last);  // window positions 1..r that lie inside the row
  // Positions -r..0 all clamp to pixel 0, positions beyond `last` to `last`.
  V s = load_pixel<Sum>(in) * static_cast<Sum>(r + 1) +
        load_pixel<Sum>(in + size_t{last} * 4) * static_cast<Sum>(r - inside);
  for (uint32_t i = 1; i <= inside; ++i) s += load_pixel<Sum>(in + size_t{i} * 4);
  const V zero = {};
  for (uint32_t x = 0; x < n; ++x) {
    std::memcpy(sums + size_t{x} * 4, &s, sizeof s);
    const V leave = load_pixel<Sum>(in + size_t{x > r ? x - r : 0} * 4);
    const V enter = load_pixel<Sum>(in + size_t{std::min<uint64_t>(uint64_t{x} + r + 1, last)} * 4);
    s = (s > leave ? s - leave : zero) + enter;  // the subtraction saturates at 0
  }
}

// The horizontal pass writes into an image of the input's size made by the
// caller, which may be the input itself: each row is read whole before any
// of it is written.
template <typename Sum, typename Divisor>
void horizontal_into(const RgbaImage& in, RgbaImage& out, uint32_t r) {
  const Divisor div(2 * r + 1);
  const size_t row_bytes = size_t{in.width} * 4;
  std::vector<Sum> sums(row_bytes);
  for (uint32_t y = 0; y < in.height; ++y) {
    row_sums<Sum>(in.pixels.data() + y * row_bytes, sums.data(), in.width, r);
    divide_sums(sums.data(), out.pixels.data() + y * row_bytes, row_bytes, div);
  }
}

#if defined(__SSE2__)
// The 16-bit row sums of four rows of n pixels at once. The rows' pixels are
// first laid out side by side, one 16-byte slot per window position from -r
// to n - 1 + r + 1 with the positions outside the row clamped to its ends,
// so that the slide below needs no clamping and reads one slot each for the
// leaving and the entering pixels. The slide is the one of row_sums:
// _mm_subs_epu16 is the subtraction saturating at 0, then the entering pixel
// is added; rows 0 and 1 run in one vector, rows 2 and 3 in another.
void row_sums_quad(const uint8_t* const in[4], uint16_t* const sums[4], uint32_t n, uint32_t r, uint8_t* slot_bytes) {
  const size_t span = size_t{n} + 2 * size_t{r} + 1;
  const auto slot = [slot_bytes](size_t j) { return reinterpret_cast<__m128i*>(slot_bytes + j * 16); };
  const auto put = [&](size_t j, __m128i v) { _mm_storeu_si128(slot(j), v); };
  const auto get = [&](size_t j) { return _mm_loadu_si128(slot(j)); };
  const auto gather = [&](size_t pos) {
    int p[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&p[k], in[k] + pos * 4, 4);
    return _mm_set_epi32(p[3], p[2], p[1], p[0]);
  };
  for (size_t j = 0; j < r; ++j) put(j, gather(0));
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    // A 4 x 4 transpose of pixels: four of each row in, four slots out.
    const auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k] + x * 4)); };
    const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    put(r + x, _mm_unpacklo_epi64(t0, t2));
    put(r + x + 1, _mm_unpackhi_epi64(t0, t2));
    put(r + x + 2, _mm_unpacklo_epi64(t1, t3));
    put(r + x + 3, _mm_unpackhi_epi64(t1, t3));
  }
  for (; x < n; ++x) put(r + x, gather(x));
  for (size_t j = r + n; j < span; ++j) put(j, gather(n - 1));

  const __m128i zero = _mm_setzero_si128();
  __m128i s01 = zero, s23 = zero;
  for (size_t j = 0; j <= 2 * size_t{r}; ++j) {
    s01 = _mm_add_epi16(s01, _mm_unpacklo_epi8(get(j), zero));
    s23 = _mm_add_epi16(s23, _mm_unpackhi_epi8(get(j), zero));
  }
  const size_t entering = 2 * size_t{r} + 1;  // how many slots the entering pixel lies past the leaving one
  for (size_t i = 0; i < n; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums[0] + i * 4), s01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums[1] + i * 4), _mm_unpackhi_epi64(s01, s01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums[2] + i * 4), s23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums[3] + i * 4), _mm_unpackhi_epi64(s23, s23));
    const __m128i leave = get(i);
    const __m128i enter = get(i + entering);
    s01 = _mm_add_epi16(_mm_subs_epu16(s01, _mm_unpacklo_epi8(leave, zero)), _mm_unpacklo_epi8(enter, zero));
    s23 = _mm_add_epi16(_mm_subs_epu16(s23, _mm_unpackhi_epi8(leave, zero)), _mm_unpackhi_epi8(enter, zero));
  }
}

template <>
void horizontal_into<uint16_t, NarrowBlurDivisor>(const RgbaImage& in, RgbaImage& out, uint32_t r) {
  const NarrowBlurDivisor div(2 * r + 1);
  const size_t row_bytes = size_t{in.width} * 4;
  std::vector<uint16_t> sums(4 * row_bytes);
  std::vector<uint8_t> slots(16 * (size_t{in.width} + 2 * size_t{r} + 1));
  for (uint32_t y = 0; y < in.height; y += 4) {
    // The last row stands in for the rows past the end when the count is
    // not a multiple of four; its output is written more than once.
    const uint8_t* rows[4];
    uint8_t* out_rows[4];
    uint16_t* row_sums[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t yk = std::min(y + k, in.height - 1);
      rows[k] = in.pixels.data() + yk * row_bytes;
      out_rows[k] = out.pixels.data() + yk * row_bytes;
      row_sums[k] = sums.data() + k * row_bytes;
    }
    row_sums_quad(rows, row_sums, in.width, r, slots.data());
    for (int k = 0; k < 4; ++k) divide_sums(row_sums[k], out_rows[k], row_bytes, div);
  }
}
#endif

// The vertical pass works in the image's own buffer. A row is overwritten
// as soon as its output is known, yet its input is still needed as the row
// that leaves the window up to r rows further down; so the last r + 1 input
// rows are kept in a ring (all of them when the image is not that high).
template <typename Sum, typename Divisor>
void vertical_in_place(RgbaImage& image, uint32_t r) {
  const Divisor div(2 * r + 1);
  const uint32_t last = image.height - 1;
  const uint32_t inside = std::min(r, last);
  const size_t row_bytes = size_t{image.width} * 4;
  const auto row = [&](uint32_t y) { return image.pixels.data() + y * row_bytes; };
  const auto ring_rows = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{r} + 1, image.height));
  PixelBuffer ring(size_t{ring_rows} * row_bytes);
  const auto kept = [&](uint32_t y) { return ring.data() + (y % ring_rows) * row_bytes; };

  // One window sum per column and channel, primed over rows -r..r.
  std::vector<Sum> sums(row_bytes);
  Sum* s = sums.data();
  {
    const uint8_t* first = row(0);
    const uint8_t* bottom = row(last);
    for (size_t i = 0; i < row_bytes; ++i) s[i] = static_cast<Sum>((r + 1) * first[i] + (r - inside) * bottom[i]);
    for (uint32_t y = 1; y <= inside; ++y) {
      const uint8_t* p = row(y);
      for (size_t i = 0; i < row_bytes; ++i) s[i] = static_cast<Sum>(s[i] + p[i]);
    }
  }
  // One loop per row keeps its input, writes its output and moves the sums
  // on. At y = 0 the leaving row is the one being kept, each byte kept
  // before it is read; rows below y are still untouched.
  for (uint32_t y = 0; y < last; ++y) {
    uint8_t* out = row(y);
    uint8_t* keep = kept(y);
    const uint8_t* leave = kept(y > r ? y - r : 0);
    const uint8_t* enter = row(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y} + r + 1, last)));
    for (size_t i = 0; i < row_bytes; ++i) {
      keep[i] = out[i];
      out[i] = static_cast<uint8_t>(div(s[i]));
      s[i] = static_cast<Sum>(sub_saturating<Sum>(s[i], leave[i]) + enter[i]);
    }
  }
  divide_sums(s, row(last), row_bytes, div);
}

// Window sums of at most 255 * 201 fit in 16 bits, and vectors of 16-bit
// lanes hold twice as many of them.
bool narrow(uint32_t r) { return 2 * uint64_t{r} + 1 <= kMaxNarrowDivisor; }

void horizontal_into(const RgbaImage& in, RgbaImage& out, uint32_t r) {
  if (narrow(r)) return horizontal_into<uint16_t, NarrowBlurDivisor>(in, out, r);
  horizontal_into<uint32_t, BlurDivisor>(in, out, r);
}

void vertical_in_place(RgbaImage& image, uint32_t r) {
  if (narrow(r)) return vertical_in_place<uint16_t, NarrowBlurDivisor>(image, r);
  vertical_in_place<uint32_t, BlurDivisor>(image, r);
}

bool passes_nothing(const RgbaImage& image, int32_t r) { return image.width == 0 || image.height == 0 || r <= 0; }

}  // namespace

RgbaImage blur_horizontal(const RgbaImage& image, int32_t r) {
  if (passes_nothing(image, r)) return image;
  RgbaImage out(image.width, image.height);
  horizontal_into(image, out, static_cast<uint32_t>(r));
  return out;
}

RgbaImage blur_vertical(const RgbaImage& image, int32_t r) {
  if (passes_nothing(image, r)) return image;
  RgbaImage out = image;
  vertical_in_place(out, static_cast<uint32_t>(r));
  return out;
}

namespace {

// Runs the four passes in one buffer: the input's own when the caller gave
// it up (`owned`), else a new one that the first pass fills.
RgbaImage blur_four_passes(const RgbaImage& input, RgbaImage* owned, uint32_t r) {
  RgbaImage out = owned != nullptr ? std::move(*owned) : RgbaImage(input.width, input.height);
  horizontal_into(owned != nullptr ? out : input, out, r);
  vertical_in_place(out, r);
  horizontal_into(out, out, r);
  vertical_in_place(out, r);
  return out;
}

}  // namespace

RgbaImage box_blur(const RgbaImage& image, uint32_t radius) {
  if (passes_nothing(image, static_cast<int32_t>(radius))) return image;
  return blur_four_passes(image, nullptr, radius);
}

RgbaImage box_blur(RgbaImage&& image, uint32_t radius) {
  if (passes_nothing(image, static_cast<int32_t>(radius))) return std::move(image);
  return blur_four_passes(image, &image, radius);
}

}  // namespace shotglaze
