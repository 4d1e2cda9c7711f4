// cairo fills the paths, pixman does the Porter-Duff draws. Both are given
// views of our own buffers, never buffers of their own.
//
// cairo, with the font, X11 and PNG libraries it brings along, is loaded the
// first time a path is filled: only rounded corners fill paths, and a run
// without them does not wait for all of that to be mapped and relocated.
//
// cairo only ever sees 8-bit coverage (CAIRO_FORMAT_A8), one byte a pixel,
// which reads the same in either byte order.
//
// Both libraries have size limits below ours: cairo refuses image surfaces
// wider or taller than 32767 pixels, and pixman silently skips a composite
// whose extents do not fit in 16-bit coordinates. So every fill and draw is
// cut into tiles of at most kTile x kTile pixels, each a view into the buffer
// at the tile's origin, and on very wide surfaces into fewer rows still
// (tile_rows). kTile is a multiple of 4, which keeps the origins of 8-bit
// views on the 4-byte alignment pixman expects.
#include "effects/raster.h"

#include <cairo.h>
#include <dlfcn.h>
#include <pixman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "effects/area_rows.h"

namespace shotglaze {
namespace {

constexpr uint32_t kTile = 16384;

// Both libraries find a pixel of an image at its row times the stride in
// (32-bit) int arithmetic, which wraps once a row starts 2 GiB or more past
// the image's first byte: on the widest pixmaps, whose rows are nearly 2 GiB
// long, that is the second row. So a tile has no more rows than keep every
// byte of it within reach of its first.
uint32_t tile_rows(size_t stride) {
  const size_t reach = static_cast<size_t>(std::numeric_limits<int>::max()) / std::max<size_t>(stride, 1);
  return static_cast<uint32_t>(std::clamp<size_t>(reach, 1, kTile));
}

// cairo stores coordinates as 24.8 fixed point, which wraps beyond about
// +-8.4 million. Coordinates relative to a tile are clamped well inside that;
// a clamped point still lies beyond the tile, on the same side, and the
// horizontal and vertical edges through it keep their position.
constexpr double kCoordLimit = 4194304.0;

constexpr double kTolerance = 0.01;

double clamp_coord(double v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

// The cairo functions fill_path calls, looked up once.
struct Cairo {
#define SHOTGLAZE_CAIRO_FUNCTIONS(X)                                                                           \
  X(image_surface_create_for_data)                                                                             \
  X(create) X(set_source_rgba) X(set_operator) X(set_fill_rule) X(set_antialias) X(set_tolerance) X(move_to) \
  X(line_to) X(curve_to) X(close_path) X(fill) X(surface_flush) X(status) X(destroy) X(surface_destroy)        \
  X(status_to_string)
#define SHOTGLAZE_CAIRO_MEMBER(name) decltype(&cairo_##name) name = nullptr;
  SHOTGLAZE_CAIRO_FUNCTIONS(SHOTGLAZE_CAIRO_MEMBER)
#undef SHOTGLAZE_CAIRO_MEMBER
};

// The library by its soname, from the system's library directories. A
// failure is kept and given again to every later fill.
struct LoadedCairo {
  Cairo functions;
  std::string error;  // empty once loaded
};

LoadedCairo load_cairo_once() {
  LoadedCairo loaded;
  // Never closed: the functions are used until the end.
  void* handle = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("cairo could not be loaded: ") + (why != nullptr ? why : "unknown error");
    return loaded;
  }
  Cairo& c = loaded.functions;
#define SHOTGLAZE_CAIRO_LOOKUP(name)                                                     \
  c.name = reinterpret_cast<decltype(&cairo_##name)>(dlsym(handle, "cairo_" #name)); \
  if (c.name == nullptr) {                                                             \
    loaded.error = "cairo could not be loaded: it has no cairo_" #name;                \
    return loaded;                                                                     \
  }
  SHOTGLAZE_CAIRO_FUNCTIONS(SHOTGLAZE_CAIRO_LOOKUP)
#undef SHOTGLAZE_CAIRO_LOOKUP
  return loaded;
}

Result<const Cairo*> load_cairo() {
  static const LoadedCairo loaded = load_cairo_once();
  if (!loaded.error.empty()) return fail(Error::msg(loaded.error));
  return &loaded.functions;
}
#undef SHOTGLAZE_CAIRO_FUNCTIONS

}  // namespace

void PathBuilder::move_to(float x, float y) {
  finite_ = finite_ && std::isfinite(x) && std::isfinite(y);
  path_.segments_.push_back({Path::Verb::Move, {x, y}});
  start_x_ = last_x_ = x;
  start_y_ = last_y_ = y;
}

void PathBuilder::line_to(float x, float y) {
  finite_ = finite_ && std::isfinite(x) && std::isfinite(y);
  path_.segments_.push_back({Path::Verb::Line, {x, y}});
  last_x_ = x;
  last_y_ = y;
}

void PathBuilder::quad_to(float cx, float cy, float x, float y) {
  finite_ = finite_ && std::isfinite(cx) && std::isfinite(cy) && std::isfinite(x) && std::isfinite(y);
  // The cubic with control points two thirds of the way from each end point
  // towards the quadratic's control point traces exactly the same curve.
  const double c1x = last_x_ + 2.0 / 3.0 * (cx - last_x_);
  const double c1y = last_y_ + 2.0 / 3.0 * (cy - last_y_);
  const double c2x = x + 2.0 / 3.0 * (cx - x);
  const double c2y = y + 2.0 / 3.0 * (cy - y);
  path_.segments_.push_back({Path::Verb::Cubic, {c1x, c1y, c2x, c2y, x, y}});
  last_x_ = x;
  last_y_ = y;
}

void PathBuilder::close() {
  path_.segments_.push_back({Path::Verb::Close, {}});
  last_x_ = start_x_;
  last_y_ = start_y_;
}

Result<Path> PathBuilder::finish() && {
  if (!finite_) return fail(Error::msg("The path has a coordinate that is not finite"));
  return std::move(path_);
}

Result<AlphaMask> AlphaMask::create(uint32_t width, uint32_t height) {
  if (Status ok = Pixmap::check_size(width, height); !ok) return fail(std::move(ok.error()));
  const auto refused = [&] {
    return fail(Error::os(ENOMEM).context("Cannot create a pixmap of " + std::to_string(width) + " x " +
                                          std::to_string(height) + " pixels"));
  };
  const size_t stride = (size_t{width} + 3) & ~size_t{3};
  // As for a pixmap, a size that size_t cannot count (where it has 32 bits)
  // and a buffer the system refuses become the error.
  if (uint64_t{stride} * height > SIZE_MAX) return refused();
  try {
    return AlphaMask(width, height, stride);
  } catch (const std::bad_alloc&) {
    return refused();
  }
}

Status fill_path(const Path& path, AlphaMask& mask) { return fill_path(path, mask, 0); }

Status fill_path(const Path& path, AlphaMask& mask, uint32_t origin_y) {
  // The tiles are those of a fill over the whole plane, and within each the
  // coordinates are clamped relative to the tile's own origin, as there;
  // only then are they moved by whole rows to the part of the tile the band
  // covers.
  Result<const Cairo*> loaded = load_cairo();
  if (!loaded) return fail(std::move(loaded.error()));
  const Cairo& cairo = **loaded;
  const uint32_t origin_x = 0;
  const uint64_t x_end = uint64_t{origin_x} + mask.width();
  const uint64_t y_end = uint64_t{origin_y} + mask.height();
  // Shorter tiles on very wide masks; the fill's bytes do not depend on the
  // tiles' heights, only the vertical sides cross their borders.
  const uint64_t rows = tile_rows(mask.stride());
  for (uint64_t ty = origin_y / rows * rows; ty < y_end; ty += rows) {
    for (uint64_t tx = origin_x / kTile * uint64_t{kTile}; tx < x_end; tx += kTile) {
      const uint64_t ix = std::max<uint64_t>(tx, origin_x), iy = std::max<uint64_t>(ty, origin_y);
      const int tw = static_cast<int>(std::min(tx + kTile, x_end) - ix);
      const int th = static_cast<int>(std::min(ty + rows, y_end) - iy);
      cairo_surface_t* surface =
          cairo.image_surface_create_for_data(mask.data() + (iy - origin_y) * mask.stride() + (ix - origin_x),
                                              CAIRO_FORMAT_A8, tw, th, static_cast<int>(mask.stride()));
      cairo_t* cr = cairo.create(surface);
      cairo.set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
      cairo.set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo.set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo.set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      // Curves are flattened into chords; at cairo's default of 0.1 pixel the
      // chords visibly shave the coverage of small corners.
      cairo.set_tolerance(cr, kTolerance);
      const auto shift_x = static_cast<double>(ix - tx), shift_y = static_cast<double>(iy - ty);
      const double fx = static_cast<double>(tx), fy = static_cast<double>(ty);
      const auto px = [&](double x) { return clamp_coord(x - fx) - shift_x; };
      const auto py = [&](double y) { return clamp_coord(y - fy) - shift_y; };
      for (const Path::Segment& s : path.segments()) {
        switch (s.verb) {
          case Path::Verb::Move:
            cairo.move_to(cr, px(s.pts[0]), py(s.pts[1]));
            break;
          case Path::Verb::Line:
            cairo.line_to(cr, px(s.pts[0]), py(s.pts[1]));
            break;
          case Path::Verb::Cubic:
            cairo.curve_to(cr, px(s.pts[0]), py(s.pts[1]), px(s.pts[2]), py(s.pts[3]), px(s.pts[4]), py(s.pts[5]));
            break;
          case Path::Verb::Close:
            cairo.close_path(cr);
            break;
        }
      }
      cairo.fill(cr);
      cairo.surface_flush(surface);
      const cairo_status_t status = cairo.status(cr);
      cairo.destroy(cr);
      cairo.surface_destroy(surface);
      if (status != CAIRO_STATUS_SUCCESS) return fail(Error::msg(cairo.status_to_string(status)));
    }
  }
  return {};
}

namespace {

struct SurfaceView {
  pixman_format_code_t format;
  unsigned bytes_per_pixel;
  uint8_t* bits;
  size_t stride;
  uint32_t width, height;
};

// pixman's 32-bit formats name the bytes of a native-endian word, from its
// top byte down; pixmaps hold the bytes R, G, B, A in memory order.
constexpr pixman_format_code_t kRgbaBytes =
    std::endian::native == std::endian::little ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

SurfaceView surface_of(const PixmapView& p) { return {kRgbaBytes, 4, p.data, p.stride, p.width, p.height}; }
SurfaceView surface_of(const AlphaMask& m) {
  return {PIXMAN_a8, 1, const_cast<uint8_t*>(m.data()), m.stride(), m.width(), m.height()};
}

pixman_op_t pixman_op(DrawOp op) {
  switch (op) {
    case DrawOp::Source:
      return PIXMAN_OP_SRC;
    case DrawOp::Over:
      return PIXMAN_OP_OVER;
    case DrawOp::DestinationIn:
      return PIXMAN_OP_IN_REVERSE;
    case DrawOp::OutReverse:
      return PIXMAN_OP_OUT_REVERSE;
    case DrawOp::Add:
      return PIXMAN_OP_ADD;
  }
  return PIXMAN_OP_SRC;
}

// A pixman image over the w x h pixels of `v` starting at (x, y). Sources
// are read only; pixman's API simply has no const images.
pixman_image_t* pixman_view(const SurfaceView& v, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  auto* bits = v.bits + size_t{y} * v.stride + size_t{x} * v.bytes_per_pixel;
  return pixman_image_create_bits(v.format, static_cast<int>(w), static_cast<int>(h), reinterpret_cast<uint32_t*>(bits),
                                  static_cast<int>(v.stride));
}

// Walks the rectangle that a src_w x src_h surface covers when drawn at
// (x, y), clipped to `dst`, in tiles: each(tx, ty, tw, th, sx, sy) gets a
// tile's origin in the destination, its size and its origin in the source.
// Tiles keep to kTile and, for both strides, to tile_rows. Stops at the
// first error.
template <class Each>
Status for_each_tile(uint32_t src_w, uint32_t src_h, size_t src_stride, const SurfaceView& dst, int32_t x,
                     int32_t y, Each each) {
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + src_w, dst.width);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + src_h, dst.height);
  if (x0 >= x1 || y0 >= y1) return {};
  const int64_t rows = tile_rows(std::max(src_stride, dst.stride));
  for (int64_t ty = y0; ty < y1; ty += rows) {
    for (int64_t tx = x0; tx < x1; tx += kTile) {
      const auto tw = static_cast<uint32_t>(std::min<int64_t>(kTile, x1 - tx));
      const auto th = static_cast<uint32_t>(std::min<int64_t>(rows, y1 - ty));
      if (Status s = each(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), tw, th, static_cast<uint32_t>(tx - x),
                          static_cast<uint32_t>(ty - y));
          !s)
        return s;
    }
  }
  return {};
}

Status draw_view(const SurfaceView& src, const SurfaceView& dst, int32_t x, int32_t y, DrawOp op) {
  return for_each_tile(src.width, src.height, src.stride, dst, x, y,
                       [&](uint32_t tx, uint32_t ty, uint32_t tw, uint32_t th, uint32_t sx, uint32_t sy) -> Status {
                         // The source view starts at a multiple of 4 columns (alignment of
                         // 8-bit views); the remainder becomes pixman's source offset.
                         const uint32_t sx_aligned = sx & ~uint32_t{3};
                         pixman_image_t* s = pixman_view(src, sx_aligned, sy, tw + (sx - sx_aligned), th);
                         pixman_image_t* d = pixman_view(dst, tx, ty, tw, th);
                         if (s == nullptr || d == nullptr) {
                           if (s) pixman_image_unref(s);
                           if (d) pixman_image_unref(d);
                           return fail(Error::msg("Out of memory for a pixman image"));
                         }
                         pixman_image_composite32(pixman_op(op), s, nullptr, d, static_cast<int32_t>(sx - sx_aligned),
                                                  0, 0, 0, 0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th));
                         pixman_image_unref(s);
                         pixman_image_unref(d);
                         return {};
                       });
}

}  // namespace

Status draw(const Pixmap& src, Pixmap& dst, int32_t x, int32_t y, DrawOp op) {
  return draw_view(surface_of(view_of(src)), surface_of(view_of(dst)), x, y, op);
}

Status draw(const PixmapView& src, const PixmapView& dst, int32_t x, int32_t y, DrawOp op) {
  return draw_view(surface_of(src), surface_of(dst), x, y, op);
}

Status draw(const AlphaMask& src, Pixmap& dst, int32_t x, int32_t y, DrawOp op) {
  return draw_view(surface_of(src), surface_of(view_of(dst)), x, y, op);
}

Status draw(const AlphaMask& src, const PixmapView& dst, int32_t x, int32_t y, DrawOp op) {
  return draw_view(surface_of(src), surface_of(dst), x, y, op);
}

Status draw_colour(const std::array<uint8_t, 4>& premultiplied, const AlphaMask& mask, const PixmapView& dst,
                   int32_t x, int32_t y, DrawOp op) {
  const SurfaceView m = surface_of(mask), d = surface_of(dst);
  // 8 bits to pixman's 16 by repeating the byte, which it turns back exactly.
  const auto wide = [](uint8_t v) { return static_cast<uint16_t>(v * 257); };
  const pixman_color_t colour = {wide(premultiplied[0]), wide(premultiplied[1]), wide(premultiplied[2]),
                                 wide(premultiplied[3])};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  if (solid == nullptr) return fail(Error::msg("Out of memory for a pixman image"));
  Status status = for_each_tile(
      m.width, m.height, m.stride, d, x, y,
      [&](uint32_t tx, uint32_t ty, uint32_t tw, uint32_t th, uint32_t mx, uint32_t my) -> Status {
        const uint32_t mx_aligned = mx & ~uint32_t{3};
        pixman_image_t* mv = pixman_view(m, mx_aligned, my, tw + (mx - mx_aligned), th);
        pixman_image_t* dv = pixman_view(d, tx, ty, tw, th);
        if (mv == nullptr || dv == nullptr) {
          if (mv) pixman_image_unref(mv);
          if (dv) pixman_image_unref(dv);
          return fail(Error::msg("Out of memory for a pixman image"));
        }
        pixman_image_composite32(pixman_op(op), solid, mv, dv, 0, 0, static_cast<int32_t>(mx - mx_aligned), 0, 0, 0,
                                 static_cast<int32_t>(tw), static_cast<int32_t>(th));
        pixman_image_unref(mv);
        pixman_image_unref(dv);
        return {};
      });
  pixman_image_unref(solid);
  return status;
}

namespace {

// A destination pixel's footprint along one axis: source pixels `index`
// (already held to the source's edges, which repeat beyond it) with the
// `weight` of each, the part of the footprint it covers in 1/65536, the
// weights of a footprint summing to exactly 65536.
struct Tap {
  uint32_t index;
  uint32_t weight;
};

// The taps of destination pixels [first, first + count) along an axis of
// `side` source pixels, pixel X spanning [step * X + origin, step * (X + 1) +
// origin) in 16.16 fixed point; `starts` gets where each pixel's taps begin,
// and one more entry for the end.
void footprint_taps(int64_t step, int64_t origin, uint32_t first, uint32_t count, uint32_t side,
                    std::vector<Tap>& taps, std::vector<size_t>& starts) {
  taps.clear();
  starts.assign(size_t{count} + 1, 0);
  for (uint32_t k = 0; k < count; ++k) {
    starts[k] = taps.size();
    const int64_t e0 = step * (int64_t{first} + k) + origin, e1 = e0 + step;
    // The weights are the differences of the rounded distances from e0,
    // so they sum to exactly 65536.
    const auto rounded = [&](int64_t e) { return ((e - e0) * 65536 + step / 2) / step; };
    for (int64_t i = e0 >> 16; (i << 16) < e1; ++i) {
      const int64_t w = rounded(std::min(e1, (i + 1) << 16)) - rounded(std::max(e0, i << 16));
      const auto at = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, int64_t{side} - 1));
      if (w != 0) taps.push_back({at, static_cast<uint32_t>(w)});
    }
  }
  starts[count] = taps.size();
}

// Shrinking: every destination pixel is the average of the source over its
// footprint, the pixels the footprint's edges cut weighed by the part they
// lie in. Integer arithmetic throughout, columns first: the weighted sum of
// a footprint's rows keeps eight bits below the byte, rounded, and the
// weighted sums of those along the row are rounded to the byte. An opaque
// source stays exactly opaque, and no colour exceeds its alpha (every
// rounding is the same monotone one).
Status shrink_by_area(const Pixmap& src, const PixmapView& dst, int64_t step, int64_t origin_x, int64_t origin_y,
                      DrawOp op, uint32_t first_column, uint32_t first_row) {
  const uint32_t n = dst.width;
  std::vector<Tap> columns, rows;
  std::vector<size_t> column_starts, row_starts;
  footprint_taps(step, origin_x, first_column, n, src.width(), columns, column_starts);
  if (columns.empty()) return {};
  // The source columns the destination's footprints reach, [lo, hi].
  const uint32_t lo = columns.front().index, hi = columns.back().index;
  const size_t reach = (size_t{hi} - lo + 1) * 4;
  std::vector<uint32_t> down(reach);  // a footprint's rows summed, column by column, in 1/256 after the shift
  // Destination rows a draw at a time.
  constexpr uint32_t kChunk = 32;
  const uint32_t chunk_rows = std::min(kChunk, dst.height);
  std::vector<uint8_t> out(size_t{n} * 4 * std::max(chunk_rows, 1u));
  Status status;
  for (uint32_t y0 = 0; y0 < dst.height && status; y0 += chunk_rows) {
    const uint32_t count = std::min(chunk_rows, dst.height - y0);
    footprint_taps(step, origin_y, first_row + y0, count, src.height(), rows, row_starts);
    for (uint32_t r = 0; r < count; ++r) {
      uint32_t* v = down.data();
      for (size_t t = row_starts[r]; t < row_starts[r + 1]; ++t)  // a footprint has a row at least
        weigh_row(src.at(lo, rows[t].index), reach, rows[t].weight, v, t == row_starts[r],
                  t + 1 == row_starts[r + 1]);  // at most 65536 * 255 before the last shift
      uint8_t* o = out.data() + size_t{r} * n * 4;
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t sum[4] = {1u << 23, 1u << 23, 1u << 23, 1u << 23};  // and at most 65536 * 65280 more
        for (size_t c = column_starts[x]; c < column_starts[x + 1]; ++c) {
          const uint32_t* q = v + size_t{columns[c].index - lo} * 4;
          const uint32_t w = columns[c].weight;
          sum[0] += w * q[0], sum[1] += w * q[1], sum[2] += w * q[2], sum[3] += w * q[3];
        }
        for (int k = 0; k < 4; ++k) o[size_t{x} * 4 + k] = static_cast<uint8_t>(sum[k] >> 24);
      }
    }
    const PixmapView part{out.data(), n, count, size_t{n} * 4};
    const PixmapView under{dst.data + size_t{y0} * dst.stride, n, count, dst.stride};
    status = draw(part, under, 0, 0, op);
  }
  return status;
}

}  // namespace

Status draw_scaled(const Pixmap& src, const PixmapView& dst, double scale, double offset_x, double offset_y,
                   DrawOp op, uint32_t first_column, uint32_t first_row) {
  if (src.width() > kMaxScaledSide || src.height() > kMaxScaledSide) {
    return fail(Error::msg("Cannot scale an image of " + std::to_string(src.width()) + " x " +
                           std::to_string(src.height()) + " pixels: a side may be at most " +
                           std::to_string(kMaxScaledSide)));
  }
  if (!(scale > 0.0) || !std::isfinite(scale))
    return fail(Error::msg("Cannot scale an image by " + std::to_string(scale)));
  const double inverse = 1.0 / scale;
  if (scale < 1.0) {
    const int64_t step = pixman_double_to_fixed(inverse);
    return shrink_by_area(src, dst, step, pixman_double_to_fixed(-offset_x * inverse),
                          pixman_double_to_fixed(-offset_y * inverse), op, first_column, first_row);
  }
  const SurfaceView s = surface_of(view_of(src)), d = surface_of(dst);
  pixman_image_t* source = pixman_view(s, 0, 0, s.width, s.height);
  if (source == nullptr) return fail(Error::msg("Out of memory for a pixman image"));
  pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  Status status;
  const uint32_t rows = tile_rows(d.stride);
  for (uint32_t ty = 0; ty < d.height && status; ty += rows) {
    for (uint32_t tx = 0; tx < d.width && status; tx += kTile) {
      const uint32_t tw = std::min(kTile, d.width - tx), th = std::min(rows, d.height - ty);
      // The tile's own origin goes into the transform, which then only ever
      // holds source coordinates; it is stepped in the transform's own fixed
      // point, so that a view of rows further down samples exactly where a
      // view of all the rows does.
      const pixman_fixed_t step = pixman_double_to_fixed(inverse);
      pixman_transform_t t;
      pixman_transform_init_identity(&t);
      t.matrix[0][0] = step;
      t.matrix[1][1] = step;
      t.matrix[0][2] = static_cast<pixman_fixed_t>(int64_t{step} * (int64_t{first_column} + tx) +
                                                   pixman_double_to_fixed(-offset_x * inverse));
      t.matrix[1][2] = static_cast<pixman_fixed_t>(int64_t{step} * (int64_t{first_row} + ty) +
                                                   pixman_double_to_fixed(-offset_y * inverse));
      pixman_image_set_transform(source, &t);
      pixman_image_t* dv = pixman_view(d, tx, ty, tw, th);
      if (dv == nullptr) {
        status = fail(Error::msg("Out of memory for a pixman image"));
        break;
      }
      pixman_image_composite32(pixman_op(op), source, nullptr, dv, 0, 0, 0, 0, 0, 0, static_cast<int32_t>(tw),
                               static_cast<int32_t>(th));
      pixman_image_unref(dv);
    }
  }
  pixman_image_unref(source);
  return status;
}

}  // namespace shotglaze
