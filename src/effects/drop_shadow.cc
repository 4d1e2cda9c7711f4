// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/drop_shadow.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "effects/pixel_lanes-inl.h"

#ifndef SHOTGLAZE_EFFECTS_DROP_SHADOW_ONCE
#define SHOTGLAZE_EFFECTS_DROP_SHADOW_ONCE
#include "effects/drop_shadow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "effects/box_blur.h"
#include "effects/raster.h"
#endif  // SHOTGLAZE_EFFECTS_DROP_SHADOW_ONCE

// The loops over pixels, vectorised.
HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Shuffle indices that move byte `from` of every pixel to byte `to` of the
// same pixel and clear the others; the shuffle indexes within 16-byte blocks.
template <class D>
HWY_INLINE hn::VFromD<D> move_within_pixels(D d, uint8_t from, uint8_t to) {
  const auto pixel_start = hn::And(hn::Iota(d, 0), hn::Set(d, uint8_t{12}));
  return hn::IfThenElse(byte_of_pixel(d, to), hn::Add(pixel_start, hn::Set(d, from)), hn::Set(d, uint8_t{0x80}));
}
#endif

// The number of the `pixels` pixels at p, from the first on, whose alpha
// is 0 (want 0), 255 (want 1) or not 255 (want 2).
size_t LeadingRun(const uint8_t* p, size_t pixels, int want) {
  size_t i = 0;
  const auto fits = [want](uint8_t a) { return want == 0 ? a == 0 : want == 1 ? a == 255 : a != 255; };
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  const size_t per_vector = hn::Lanes(d) / 4;
  const auto alpha = byte_of_pixel(d, 3);
  const auto ones = hn::Set(d, uint8_t{0xff});
  const auto zero = hn::Zero(d);
  // Four vectors at a time while all of them agree, then one at a time.
  for (; i + 4 * per_vector <= pixels; i += 4 * per_vector) {
    const uint8_t* q = p + i * 4;
    const auto v0 = hn::LoadU(d, q), v1 = hn::LoadU(d, q + hn::Lanes(d));
    const auto v2 = hn::LoadU(d, q + 2 * hn::Lanes(d)), v3 = hn::LoadU(d, q + 3 * hn::Lanes(d));
    bool whole;
    if (want == 0) {
      whole = hn::AllTrue(d, hn::Eq(hn::IfThenElseZero(alpha, hn::Or(hn::Or(v0, v1), hn::Or(v2, v3))), zero));
    } else if (want == 1) {
      whole = hn::AllTrue(d, hn::Eq(hn::IfThenElse(alpha, hn::And(hn::And(v0, v1), hn::And(v2, v3)), ones), ones));
    } else {
      const auto any = hn::Or(hn::Or(hn::Eq(v0, ones), hn::Eq(v1, ones)), hn::Or(hn::Eq(v2, ones), hn::Eq(v3, ones)));
      whole = hn::AllFalse(d, hn::And(alpha, any));
    }
    if (!whole) break;
  }
  for (; i + per_vector <= pixels; i += per_vector) {
    const auto v = hn::LoadU(d, p + i * 4);
    const bool whole = want == 0   ? hn::AllTrue(d, hn::Eq(hn::IfThenElseZero(alpha, v), zero))
                       : want == 1 ? hn::AllTrue(d, hn::Eq(hn::IfThenElse(alpha, v, ones), ones))
                                   : hn::AllFalse(d, hn::And(alpha, hn::Eq(v, ones)));
    if (!whole) break;
  }
#endif
  while (i < pixels && fits(p[i * 4 + 3])) ++i;
  return i;
}

// The number of the `pixels` pixels at p, from the last back, whose alpha
// is 0.
size_t TrailingTransparent(const uint8_t* p, size_t pixels) {
  size_t n = pixels;  // pixels [n, pixels) are transparent
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  const size_t per_vector = hn::Lanes(d) / 4;
  const auto alpha = byte_of_pixel(d, 3);
  const auto zero = hn::Zero(d);
  while (n >= per_vector && hn::AllTrue(d, hn::Eq(hn::IfThenElseZero(alpha, hn::LoadU(d, p + (n - per_vector) * 4)), zero)))
    n -= per_vector;
#endif
  while (n > 0 && p[(n - 1) * 4 + 3] == 0) --n;
  return pixels - n;
}

// dst[k] = words[alpha of src[k]] for n pixels of four bytes, each word
// holding the four bytes of its pixel in memory order.
void TintPixels(const uint8_t* src, size_t n, uint8_t* dst, const uint32_t* words) {
  size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  // A vector of opaque pixels at once: the image's inside is mostly opaque.
  const hn::ScalableTag<uint8_t> d;
  const hn::Repartition<uint32_t, decltype(d)> d32;
  const size_t per_vector = hn::Lanes(d) / 4;
  const auto ones = hn::Set(d, uint8_t{0xff});
  const auto not_alpha = hn::VecFromMask(d, hn::Not(byte_of_pixel(d, 3)));
  const auto all_opaque = hn::BitCast(d, hn::Set(d32, words[255]));  // a word, stored as it is
  for (; k + per_vector <= n; k += per_vector) {
    if (hn::AllTrue(d, hn::Eq(hn::Or(hn::LoadU(d, src + k * 4), not_alpha), ones))) {
      hn::StoreU(all_opaque, d, dst + k * 4);
      continue;
    }
    for (size_t j = k; j < k + per_vector; ++j) std::memcpy(dst + j * 4, &words[src[j * 4 + 3]], 4);
  }
#endif
  for (; k < n; ++k) std::memcpy(dst + k * 4, &words[src[k * 4 + 3]], 4);
}

// out[4x + c] = from[c][4x + 3] for x < width and c < 4.
void PackStretches(const uint8_t* const* from, size_t width, uint8_t* out) {
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  const size_t per_vector = hn::Lanes(d) / 4;
  const auto to0 = move_within_pixels(d, 3, 0), to1 = move_within_pixels(d, 3, 1);
  const auto to2 = move_within_pixels(d, 3, 2), to3 = move_within_pixels(d, 3, 3);
  for (; x + per_vector <= width; x += per_vector) {
    const auto at = [&](size_t c) { return hn::LoadU(d, from[c] + x * 4); };
    const auto packed = hn::Or(hn::Or(hn::TableLookupBytesOr0(at(0), to0), hn::TableLookupBytesOr0(at(1), to1)),
                               hn::Or(hn::TableLookupBytesOr0(at(2), to2), hn::TableLookupBytesOr0(at(3), to3)));
    hn::StoreU(packed, d, out + x * 4);
  }
#endif
  for (; x < width; ++x)
    for (size_t c = 0; c < 4; ++c) out[x * 4 + c] = from[c][x * 4 + 3];
}

// to[4x + 3] = from[4x + c] and the other three bytes of each pixel 0, for
// x < n.
void UnpackStretch(const uint8_t* from, size_t n, uint32_t c, uint8_t* to) {
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  const size_t per_vector = hn::Lanes(d) / 4;
  const auto to_alpha = move_within_pixels(d, static_cast<uint8_t>(c), 3);
  for (; x + per_vector <= n; x += per_vector)
    hn::StoreU(hn::TableLookupBytesOr0(hn::LoadU(d, from + x * 4), to_alpha), d, to + x * 4);
#endif
  for (; x < n; ++x) {
    to[x * 4] = to[x * 4 + 1] = to[x * 4 + 2] = 0;
    to[x * 4 + 3] = from[x * 4 + c];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {
HWY_EXPORT(LeadingRun);
HWY_EXPORT(TrailingTransparent);
HWY_EXPORT(TintPixels);
HWY_EXPORT(PackStretches);
HWY_EXPORT(UnpackStretch);
namespace {

// Truncation toward zero with saturation; NaN gives 0.
uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN and -0
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

Result<uint32_t> canvas_side(uint32_t side, uint32_t pad, uint32_t b, uint32_t ext, const char* what) {
  const uint64_t sum = uint64_t{side} + pad + b + ext;
  if (sum > std::numeric_limits<uint32_t>::max()) {
    return fail(Error::msg("The shadow canvas would be " + std::to_string(sum) + " pixels " + what + ", more than " +
                           std::to_string(std::numeric_limits<uint32_t>::max())));
  }
  return static_cast<uint32_t>(sum);
}

// The tinted silhouette pixel for each alpha of the image, in straight
// alpha: the shadow colour at the alpha a' = floor(a * A / 255),
// premultiplied and turned back, as pixmap_to_image would turn back the
// tinted surface. Alpha 0 gives (0, 0, 0, 0).
std::array<std::array<uint8_t, 4>, 256> tint_table(std::array<uint8_t, 4> color) {
  std::array<std::array<uint8_t, 4>, 256> tinted;
  for (uint32_t a = 0; a < 256; ++a) {
    const uint8_t shadow_alpha = premultiply_channel(color[3], a);
    for (int c = 0; c < 3; ++c)
      tinted[a][c] = unpremultiply_channel(premultiply_channel(color[c], shadow_alpha), shadow_alpha);
    tinted[a][3] = shadow_alpha;
  }
  return tinted;
}

size_t leading_run(const uint8_t* p, size_t pixels, int want) {
  return HWY_DYNAMIC_DISPATCH(LeadingRun)(p, pixels, want);
}

// Where a band's image rows need drawing: columns [t0, t1) hold every pixel
// of them that is not transparent, and every row is opaque in [o0, o1),
// which lies within [t0, t1) and may be empty (o0 == o1). All four are
// offsets into the rows; t0 == t1 when every pixel is transparent.
struct BandColumns {
  size_t t0 = 0, t1 = 0, o0 = 0, o1 = 0;
};

template <class RowAt>
BandColumns band_columns(RowAt row_at, uint32_t rows, size_t n) {
  BandColumns at;
  at.t0 = n;
  size_t o0 = 0, o1 = n;
  bool window = true;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* p = row_at(y);
    const size_t a = leading_run(p, n, 0);
    if (a == n) {  // a transparent row: nothing of it is opaque
      window = false;
      continue;
    }
    const size_t b = n - HWY_DYNAMIC_DISPATCH(TrailingTransparent)(p, n);
    at.t0 = std::min(at.t0, a);
    at.t1 = std::max(at.t1, b);
    if (!window) continue;
    // The row's first opaque run from its first pixel that is not transparent.
    const size_t ra = a + leading_run(p + a * 4, b - a, 2);
    const size_t rb = ra + leading_run(p + ra * 4, b - ra, 1);
    o0 = std::max(o0, ra);
    o1 = std::min(o1, rb);
    if (o0 >= o1) window = false;
  }
  if (at.t0 >= at.t1) return BandColumns{};
  if (window) {
    at.o0 = o0;
    at.o1 = o1;
  } else {
    at.o0 = at.o1 = at.t0;
  }
  return at;
}

void tint_pixels(const uint8_t* src, size_t n, uint8_t* dst, const std::array<uint32_t, 256>& words) {
  HWY_DYNAMIC_DISPATCH(TintPixels)(src, n, dst, words.data());
}

// Rows of the canvas composited at a time: few enough that a band of the
// canvas and the image's rows on it stay in the cache.
constexpr uint32_t kBandRows = 16;

// The blur keeps some 4r + 25 rows of its own at the width it is given. On a
// canvas so wide that these would cost more than kBlurWorkBytes, the shadow
// is made in column tiles of kTileColumns (or 8r, if more), each blurred
// with 2r columns of the silhouette on either side: the blur's output at a
// column depends on the input within 2r of it, so a tile's own columns come
// out exactly as from the whole canvas.
constexpr uint64_t kBlurWorkBytes = uint64_t{32} << 20;
constexpr uint32_t kTileColumns = 4096;
uint32_t tile_columns_for_tests = 0;

uint32_t tile_columns(uint32_t canvas_width, uint32_t r) {
  if (tile_columns_for_tests != 0) return tile_columns_for_tests;
  const uint64_t work = (4 * uint64_t{r} + 25) * canvas_width * 4;
  if (work <= kBlurWorkBytes) return canvas_width;
  const uint64_t tile = std::max<uint64_t>(kTileColumns, 8 * uint64_t{r});
  return tile >= canvas_width ? canvas_width : static_cast<uint32_t>(tile);
}

// A shadow whose colour has no red, green or blue is nothing but alpha: its
// silhouette's other channels are 0 everywhere, and so are they after the
// blur. Its alpha alone is then blurred, four stretches of the canvas's
// columns at a time, one to a channel, side by side in rows a quarter as
// wide. The blur treats every channel alike and on its own, and an output
// depends on the input within 2r columns of it, so a stretch gives the
// whole canvas's alpha wherever it lies 2r columns inside the stretch's ends,
// or at the canvas's own edge: stretch c covers the columns it owns and 2r
// more on either side, except at the canvas's edges.
struct AlphaStretches {
  uint32_t width = 0;  // of each stretch: the width of the blurred rows
  uint32_t start[4] = {};                 // the canvas column of each one's first
  uint32_t own_begin[4] = {}, own_end[4] = {};  // the canvas columns each one gives
};
bool alpha_stretches_off_for_tests = false;

std::optional<AlphaStretches> alpha_stretches(uint32_t canvas_width, uint32_t r) {
  // Narrower canvases gain little, and below 8r + 16 the stretches would not
  // fit.
  if (alpha_stretches_off_for_tests || r == 0 || canvas_width < 8 * uint64_t{r} + 16) return std::nullopt;
  const uint32_t own = (canvas_width + 3) / 4;
  AlphaStretches st;
  st.width = own + 4 * r;
  for (uint32_t c = 0; c < 4; ++c) {
    st.own_begin[c] = c * own;
    st.own_end[c] = c == 3 ? canvas_width : (c + 1) * own;
    st.start[c] = c == 0 ? 0 : c == 3 ? canvas_width - st.width : st.own_begin[c] - 2 * r;
  }
  return st;
}

bool colourless(const std::array<std::array<uint8_t, 4>, 256>& tinted) {
  for (const auto& t : tinted)
    if (t[0] != 0 || t[1] != 0 || t[2] != 0) return false;
  return true;
}

// Where the image and its silhouette lie on the canvas: the layout's
// positions, or on a canvas with more room the same moved by the room's
// growth on the left and top, which may pass 32 bits.
struct Placement {
  uint32_t blur_radius = 0;
  uint32_t image_x = 0, image_y = 0;
  int64_t shadow_x = 0, shadow_y = 0;
};

// The steps of the effect, none of them over the whole canvas at once. The
// blur asks for the rows of the tinted silhouette one by one, each made from
// the image's alpha as it is asked for; and as soon as a band of blurred rows
// is known, it is premultiplied, the image's premultiplied rows on it are
// drawn over it source-over, and it is turned back to straight alpha. Every
// byte is the one the whole-canvas steps give: each step works on each pixel
// alone, and the blur sees exactly the rows of the silhouette.
//
// `canvas` is transparent, and the image and its silhouette lie on it at
// `at`'s positions.
Result<RgbaImage> shadow_onto(const RgbaImage& image, const EffectsConfig& settings, const Placement& at,
                              Pixmap canvas) {
  const auto tinted = tint_table(settings.shadow_color);
  std::array<uint32_t, 256> tinted_words;
  for (size_t a = 0; a < 256; ++a) std::memcpy(&tinted_words[a], tinted[a].data(), 4);
  const uint32_t w = image.width, h = image.height;
  const uint32_t cw = canvas.width(), ch = canvas.height();
  const size_t canvas_row = size_t{cw} * 4;
  const uint32_t r = at.blur_radius;
  const uint32_t tile = tile_columns(cw, r);
  // Columns of the blur on either side of a tile that are not the tile's own.
  const uint32_t halo = r > (UINT32_MAX - 1) / 2 ? UINT32_MAX : 2 * r;

  // The silhouette's columns on the canvas.
  const int64_t sx = at.shadow_x, sy = at.shadow_y;
  const uint64_t widest = std::min<uint64_t>(cw, uint64_t{tile} + 2 * uint64_t{halo});  // of the blurred columns
  const PixelBuffer empty_row(widest * 4);

  PixelBuffer picture(size_t{kBandRows} * std::min(w, tile) * 4);  // the image's rows on one band, premultiplied
  Status drawn;

  // The tile's own columns [x0, x1), blurred over [hx0, hx1).
  uint32_t x0 = 0, x1 = 0, hx0 = 0, hx1 = 0;
  // Canvas columns [lo, hi) of the silhouette's canvas row y into dst, each
  // pixel the word for its alpha; false, with nothing written, where the
  // silhouette has nothing in them.
  const auto tint_columns = [&](uint32_t y, uint8_t* dst, uint32_t lo, uint32_t hi,
                                const std::array<uint32_t, 256>& words) {
    const int64_t iy = int64_t{y} - sy;
    const auto first_column = static_cast<size_t>(std::clamp<int64_t>(sx, lo, hi));
    const auto end_column = static_cast<size_t>(std::clamp<int64_t>(sx + w, lo, hi));
    if (iy < 0 || iy >= h || first_column >= end_column) return false;
    std::memset(dst, 0, (first_column - lo) * 4);
    std::memset(dst + (end_column - lo) * 4, 0, (hi - end_column) * 4);
    const uint8_t* src = image.at(static_cast<uint32_t>(int64_t(first_column) - sx), static_cast<uint32_t>(iy));
    tint_pixels(src, end_column - first_column, dst + (first_column - lo) * 4, words);
    return true;
  };
  const auto silhouette_row = [&](uint32_t y, uint8_t* scratch) -> const uint8_t* {
    return tint_columns(y, scratch, hx0, hx1, tinted_words) ? scratch : empty_row.data();
  };

  uint32_t band_start = 0;
  // A pixel the image covers opaquely comes out as the image's pixel:
  // source-over by alpha 255 leaves nothing of what lies beneath (the
  // rasteriser's s + d * (255 - 255) / 255 is s), and an opaque pixel goes
  // into a pixmap and back unchanged. One the image leaves transparent comes
  // out as the shadow's pixel gone into a pixmap and back (s is 0 and
  // d * 255 / 255 is d). Every step is a pixel's own, so only the columns of
  // a band where its image rows have other pixels are drawn: those between
  // the first and the last pixel that is not transparent, less a window of
  // columns where every one of those rows is opaque, which is copied in. On
  // a padded canvas the margins lie outside the image's rows and columns,
  // and a screenshot's inside is opaque, so that leaves the rounded
  // corners' arcs.
  const auto composite = [&](uint32_t y) {
    if ((y + 1) % kBandRows != 0 && y + 1 != ch) return;
    const uint32_t y0 = band_start, y1 = y + 1;
    band_start = y1;
    uint8_t* band = canvas.data() + y0 * canvas_row;
    const uint32_t iy0 = std::max(y0, at.image_y);
    const auto iy1 = static_cast<uint32_t>(std::min<uint64_t>(y1, uint64_t{at.image_y} + h));
    // The image's columns on this tile, as canvas columns.
    const uint32_t ix0 = std::max(x0, at.image_x);
    const auto ix1 = static_cast<uint32_t>(std::min<uint64_t>(x1, uint64_t{at.image_x} + w));
    const auto image_row = [&](uint32_t cy) { return image.at(ix0 - at.image_x, cy - at.image_y); };
    BandColumns cols;
    if (iy0 < iy1 && ix0 < ix1)
      cols = band_columns([&](uint32_t k) { return image_row(iy0 + k); }, iy1 - iy0, ix1 - ix0);
    const bool covers = cols.t0 < cols.t1;
    // As canvas columns.
    const auto t0 = static_cast<uint32_t>(ix0 + cols.t0), t1 = static_cast<uint32_t>(ix0 + cols.t1);
    const auto o0 = static_cast<uint32_t>(ix0 + cols.o0), o1 = static_cast<uint32_t>(ix0 + cols.o1);
    for (uint32_t cy = y0; cy < y1; ++cy) {
      uint8_t* row = canvas.data() + cy * canvas_row;
      if (!covers || cy < iy0 || cy >= iy1) {
        convert_there_and_back(row + size_t{x0} * 4, x1 - x0);
        continue;
      }
      convert_there_and_back(row + size_t{x0} * 4, t0 - x0);
      std::memcpy(row + size_t{o0} * 4, image_row(cy) + cols.o0 * 4, size_t{o1 - o0} * 4);
      convert_there_and_back(row + size_t{t1} * 4, x1 - t1);
    }
    if (!covers) return;
    // The image drawn over the shadow in columns [c0, c1) of its rows.
    const auto draw_columns = [&](uint32_t c0, uint32_t c1) {
      if (c0 >= c1 || !drawn) return;
      const size_t n = c1 - c0, picture_row = n * 4;
      uint8_t* under = band + size_t{iy0 - y0} * canvas_row + size_t{c0} * 4;
      for (uint32_t iy = iy0; iy < iy1; ++iy) {
        uint8_t* p = under + size_t{iy - iy0} * canvas_row;
        premultiply_pixels(p, p, n);
        premultiply_pixels(image_row(iy) + size_t{c0 - ix0} * 4, picture.data() + (iy - iy0) * picture_row, n);
      }
      const PixmapView src{picture.data(), c1 - c0, iy1 - iy0, picture_row};
      const PixmapView dst{under, c1 - c0, iy1 - iy0, canvas_row};
      drawn = draw(src, dst, 0, 0, DrawOp::Over);
      for (uint32_t iy = iy0; iy < iy1; ++iy) unpremultiply_in_place(under + size_t{iy - iy0} * canvas_row, n);
    };
    draw_columns(t0, o0);
    draw_columns(o1, t1);
  };

  const std::optional<AlphaStretches> stretches =
      tile == cw && colourless(tinted) ? alpha_stretches(cw, r) : std::nullopt;
  if (stretches) {
    const AlphaStretches& st = *stretches;
    x0 = 0;
    x1 = cw;
    // The silhouette's alpha on one canvas row, in the fourth byte of each
    // pixel, the others 0: what the four stretches are cut from.
    PixelBuffer alpha_row(size_t{cw} * 4);
    std::array<uint32_t, 256> alpha_words;
    for (size_t a = 0; a < 256; ++a) {
      const uint8_t bytes[4] = {0, 0, 0, tinted[a][3]};
      std::memcpy(&alpha_words[a], bytes, 4);
    }
    // Stretch c's alpha goes into byte c of each pixel of the blurred row.
    const auto stretch_row = [&](uint32_t y, uint8_t* scratch) -> const uint8_t* {
      if (!tint_columns(y, alpha_row.data(), 0, cw, alpha_words)) return empty_row.data();
      const uint8_t* from[4];
      for (uint32_t c = 0; c < 4; ++c) from[c] = alpha_row.data() + size_t{st.start[c]} * 4;
      HWY_DYNAMIC_DISPATCH(PackStretches)(from, st.width, scratch);
      return scratch;
    };
    // The blur may write up to four rows before it hands the first on.
    constexpr uint32_t kBlurredRows = 4;
    const size_t blurred_row = size_t{st.width} * 4;
    PixelBuffer blurred(kBlurredRows * blurred_row);
    const auto blurred_at = [&](uint32_t y) { return blurred.data() + y % kBlurredRows * blurred_row; };
    // Byte c of the blurred row back to the fourth byte of canvas pixels;
    // the canvas's red, green and blue stay 0.
    const auto unpack = [&](uint32_t y) {
      uint8_t* row = canvas.data() + y * canvas_row;
      for (uint32_t c = 0; c < 4; ++c) {
        const uint8_t* from = blurred_at(y) + size_t{st.own_begin[c] - st.start[c]} * 4;
        uint8_t* to = row + size_t{st.own_begin[c]} * 4;
        const size_t n = st.own_end[c] - st.own_begin[c];
        HWY_DYNAMIC_DISPATCH(UnpackStretch)(from, n, c, to);
      }
      composite(y);
    };
    box_blur_rows(st.width, ch, r, {stretch_row, blurred_at, unpack});
  } else {
    // A tile's blur also writes the columns of the halo on its left, which
    // belong to the tile before it and are final: they are kept aside and
    // put back. Those on its right are written again by the next tile.
    PixelBuffer kept;
    if (tile < cw) kept = PixelBuffer(size_t{std::min(halo, cw)} * 4 * ch);
    for (x0 = 0; x0 < cw; x0 = x1) {
      x1 = static_cast<uint32_t>(std::min<uint64_t>(cw, uint64_t{x0} + tile));
      hx0 = x0 > halo ? x0 - halo : 0;
      hx1 = static_cast<uint32_t>(std::min<uint64_t>(cw, uint64_t{x1} + halo));
      const size_t kept_row = size_t{x0 - hx0} * 4;
      for (uint32_t y = 0; y < ch && kept_row != 0; ++y)
        std::memcpy(kept.data() + y * kept_row, canvas.data() + y * canvas_row + size_t{hx0} * 4, kept_row);
      band_start = 0;
      box_blur_rows(hx1 - hx0, ch, r,
                    {silhouette_row, [&](uint32_t y) { return canvas.data() + y * canvas_row + size_t{hx0} * 4; },
                     composite});
      for (uint32_t y = 0; y < ch && kept_row != 0; ++y)
        std::memcpy(canvas.data() + y * canvas_row + size_t{hx0} * 4, kept.data() + y * kept_row, kept_row);
    }
  }
  if (!drawn) return fail(std::move(drawn.error()));
  return RgbaImage(cw, ch, std::move(canvas).take_bytes());
}

Result<RgbaImage> shadow(const RgbaImage& image, const EffectsConfig& settings) {
  Result<ShadowLayout> layout = shadow_layout(image.width, image.height, settings);
  if (!layout) return fail(std::move(layout.error()));
  const ShadowLayout& at = *layout;

  // Every size is checked before the first buffer is made.
  if (Status ok = Pixmap::check_size(at.canvas_width, at.canvas_height); !ok) return fail(std::move(ok.error()));
  if (Status ok = Pixmap::check_size(image.width, image.height); !ok) return fail(std::move(ok.error()));

  Result<Pixmap> canvas = Pixmap::create(at.canvas_width, at.canvas_height);
  if (!canvas) return fail(std::move(canvas.error()));
  return shadow_onto(image, settings, {at.blur_radius, at.image_x, at.image_y, at.shadow_x, at.shadow_y},
                     std::move(*canvas));
}

// The image at the room's top-left margins, the silhouette moved by as much
// as the image is from where the layout puts it: on the padded image's
// canvas that is where both lie, the padded image's silhouette being the
// image's and transparent pixels, which tint to (0, 0, 0, 0) as the
// canvas's own do. The padded canvas has already been checked and made.
Result<RgbaImage> shadow_in_room(const RgbaImage& image, const EffectsConfig& settings, PaddedCanvas room) {
  Result<ShadowLayout> layout = shadow_layout(image.width, image.height, settings);
  if (!layout) return fail(std::move(layout.error()));
  const ShadowLayout& at = *layout;
  const Margins& m = room.margins;
  // The padded image must be a possible pixmap, as when it was made: it is
  // the canvas less the shadow's own margins, and is one unless the image
  // has no pixels and no side of that axis grows.
  const uint32_t padded_w = room.pixmap.width() - (at.canvas_width - image.width);
  const uint32_t padded_h = room.pixmap.height() - (at.canvas_height - image.height);
  if (Status ok = Pixmap::check_size(padded_w, padded_h); !ok) return fail(std::move(ok.error()));
  const Placement moved{at.blur_radius, m.left, m.top, int64_t{at.shadow_x} + (int64_t{m.left} - at.image_x),
                        int64_t{at.shadow_y} + (int64_t{m.top} - at.image_y)};
  return shadow_onto(image, settings, moved, std::move(room.pixmap));
}

}  // namespace

size_t alpha_run(const uint8_t* p, size_t pixels, int want) { return leading_run(p, pixels, want); }

size_t trailing_transparent(const uint8_t* p, size_t pixels) {
  return HWY_DYNAMIC_DISPATCH(TrailingTransparent)(p, pixels);
}

Result<ShadowLayout> shadow_layout(uint32_t width, uint32_t height, const EffectsConfig& settings) {
  const float ox = settings.shadow_offset_x;
  const float oy = settings.shadow_offset_y;
  ShadowLayout at;
  at.blur_radius = to_u32(std::ceil(settings.shadow_blur_radius));
  const uint32_t b = at.blur_radius;
  const uint32_t ext_left = to_u32(std::max(-ox, 0.0f));
  const uint32_t ext_right = to_u32(std::max(ox, 0.0f));
  const uint32_t ext_top = to_u32(std::max(-oy, 0.0f));
  const uint32_t ext_bottom = to_u32(std::max(oy, 0.0f));
  at.image_x = ext_left > b ? 0 : b - ext_left;
  at.image_y = ext_top > b ? 0 : b - ext_top;

  Result<uint32_t> w = canvas_side(width, at.image_x, b, ext_right, "wide");
  if (!w) return fail(std::move(w.error()));
  Result<uint32_t> h = canvas_side(height, at.image_y, b, ext_bottom, "high");
  if (!h) return fail(std::move(h.error()));
  at.canvas_width = *w;
  at.canvas_height = *h;
  at.shadow_x = to_i32(static_cast<float>(at.image_x) + ox);
  at.shadow_y = to_i32(static_cast<float>(at.image_y) + oy);
  return at;
}

void drop_shadow_tile_columns(uint32_t columns) { tile_columns_for_tests = columns; }

void drop_shadow_alpha_stretches(bool on) { alpha_stretches_off_for_tests = !on; }

Result<RgbaImage> apply_drop_shadow(const RgbaImage& image, const EffectsConfig& settings) {
  return with_context(shadow(image, settings), "Failed to apply drop shadow");
}

Result<RgbaImage> apply_drop_shadow(RgbaImage&& image, const EffectsConfig& settings) {
  const RgbaImage taken = std::move(image);  // released on return
  return with_context(shadow(taken, settings), "Failed to apply drop shadow");
}

Result<RgbaImage> apply_drop_shadow(RgbaImage&& image, const EffectsConfig& settings, PaddedCanvas room) {
  const RgbaImage taken = std::move(image);  // released on return
  return with_context(shadow_in_room(taken, settings, std::move(room)), "Failed to apply drop shadow");
}

}  // namespace shotglaze
#endif  // HWY_ONCE
