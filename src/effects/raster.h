// The rasteriser: path filling with anti-aliasing and Porter-Duff drawing of
// one surface onto another. The one module that sees the rendering libraries;
// everything else works with Path, AlphaMask and Pixmap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/error.h"
#include "effects/pixel_buffer.h"
#include "effects/pixmap.h"

namespace shotglaze {

// A finished outline: closed or open contours of straight and cubic
// segments, every coordinate finite. Made by PathBuilder.
class Path {
 public:
  enum class Verb : uint8_t { Move, Line, Cubic, Close };
  struct Segment {
    Verb verb;
    double pts[6];  // Move/Line: x, y; Cubic: two control points, then the end
  };
  const std::vector<Segment>& segments() const { return segments_; }

 private:
  friend class PathBuilder;
  std::vector<Segment> segments_;
};

// Collects move/line/quad/close commands in float coordinates. Quadratic
// curves become the same curve as cubics (control points at two thirds).
class PathBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void close();
  // The path, or "The path has a coordinate that is not finite".
  Result<Path> finish() &&;

 private:
  Path path_;
  double start_x_ = 0, start_y_ = 0;  // of the current contour
  double last_x_ = 0, last_y_ = 0;
  bool finite_ = true;
};

// An 8-bit coverage surface (0 nothing, 255 all of a pixel), zero when made.
// Its size follows the pixmap rules; rows are padded to a multiple of 4 bytes.
class AlphaMask {
 public:
  static Result<AlphaMask> create(uint32_t width, uint32_t height);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t stride() const { return stride_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t at(uint32_t x, uint32_t y) const { return bytes_[size_t{y} * stride_ + x]; }

 private:
  AlphaMask(uint32_t w, uint32_t h, size_t stride) : width_(w), height_(h), stride_(stride), bytes_(stride * h) {}
  uint32_t width_, height_;
  size_t stride_;
  PixelBuffer bytes_;
};

// Fills `path` into `mask` as opaque white drawn source-over: anti-aliased,
// non-zero winding rule, identity transform. Afterwards a pixel holds the
// coverage of its unit square (when the mask was zero before).
Status fill_path(const Path& path, AlphaMask& mask);
// The same for a band of a taller plane as wide as the mask: its rows y to
// y + height - 1. Where every edge that crosses the band's top or bottom
// border is vertical, the mask holds exactly the bytes a mask of the whole
// plane would hold there. (cairo chooses how it steps through a row of
// pixels from all the edges in that row, so cutting off other edges can
// change a coverage by one; and cutting off edges at the sides changes the
// edges in a row, so there is no such fill for a part of the columns.)
Status fill_path(const Path& path, AlphaMask& mask, uint32_t y);

enum class DrawOp {
  Source,         // the destination becomes the source
  Over,           // source over destination
  DestinationIn,  // the destination scaled by the source's alpha
  OutReverse,     // the destination scaled by one minus the source's alpha
  Add,            // source plus destination, saturated
};

// Premultiplied pixels in a pixmap's layout held elsewhere: a band of a
// pixmap's rows, say. Rows lie `stride` bytes apart.
struct PixmapView {
  uint8_t* data;
  uint32_t width, height;
  size_t stride;
};
inline PixmapView view_of(Pixmap& p) { return {p.data(), p.width(), p.height(), p.stride()}; }
inline PixmapView view_of(const Pixmap& p) {  // only ever read through
  return {const_cast<uint8_t*>(p.data()), p.width(), p.height(), p.stride()};
}

// Draws `src` onto `dst` with its top-left corner at (x, y), at full opacity
// without filtering, clipped to `dst`; the part outside is ignored.
Status draw(const Pixmap& src, Pixmap& dst, int32_t x, int32_t y, DrawOp op);
Status draw(const PixmapView& src, const PixmapView& dst, int32_t x, int32_t y, DrawOp op);
Status draw(const AlphaMask& src, Pixmap& dst, int32_t x, int32_t y, DrawOp op);
Status draw(const AlphaMask& src, const PixmapView& dst, int32_t x, int32_t y, DrawOp op);

// Draws one premultiplied colour (R, G, B, A) through `mask` onto `dst`, the
// mask's top-left corner at (x, y): each pixel meets the colour scaled by
// the mask's coverage there. Clipped to `dst` like draw.
Status draw_colour(const std::array<uint8_t, 4>& premultiplied, const AlphaMask& mask, const PixmapView& dst,
                   int32_t x, int32_t y, DrawOp op);

// The largest side a scaled source may have (the sampler's coordinates are
// 16.16 fixed point).
inline constexpr uint32_t kMaxScaledSide = 32767;

// Draws `src` scaled by `scale` onto all of `dst`: destination pixel (X, Y)
// shows the source around ((X + 0.5 - offset_x) / scale, (Y + 0.5 -
// offset_y) / scale), the source's edge pixels repeated beyond it. Shrinking
// averages the source over each destination pixel's footprint (an area
// filter, in integer arithmetic: an opaque source stays opaque), so fine
// detail does not alias; enlarging interpolates bilinearly.
// `src` may be at most kMaxScaledSide pixels on a side. With `first_column`
// and `first_row`, `dst` is the part of such a destination from that column
// and row on, and gets the same bytes as that part of a view of it all.
Status draw_scaled(const Pixmap& src, const PixmapView& dst, double scale, double offset_x, double offset_y,
                   DrawOp op, uint32_t first_column = 0, uint32_t first_row = 0);

}  // namespace shotglaze
