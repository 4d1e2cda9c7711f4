// Padding: room around the image on a larger transparent canvas. The drop
// shadow leaves room of its own around the image; the padding tops that up
// to its width on every side. It is added before the shadow, so that the
// shadow's canvas is the whole padded canvas and the blur spreads into the
// padding instead of ending at the edge of its own smaller canvas. With the
// shadow on, the padding makes only that canvas (padded_canvas), and the
// shadow lays the image onto it.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/error.h"
#include "effects/pixmap.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// Transparent room on each side of a picture.
struct Margins {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Margins&) const = default;
};

// ceil(padding) as an unsigned 32-bit count, saturated: negative values, -0
// and NaN give 0, 2^32 and above give 2^32 - 1.
uint32_t padding_pixels(float padding);

// The margins after padding: on each side the larger of padding_pixels and
// what `later` gives there.
Margins padded_margins(const Margins& later, float padding);

// Returns `image` on a larger canvas for a step that will then add `later`
// around it (the shadow's margins, or none): each side grows by what
// padded_margins adds to `later` there, so that after that step the image
// has the padded margins. The new pixels are transparent (0, 0, 0, 0) and
// the image's are copied unchanged; when no side grows, `image` itself comes
// back. Fails with "Failed to apply padding" over the reason when no pixmap
// could have the final canvas's size (the image with the padded margins).
Result<RgbaImage> apply_padding(RgbaImage image, const Margins& later, float padding);

// The final canvas for a later step that lays the image onto it itself
// (the shadow), in place of apply_padding's copy: a transparent pixmap of
// the image's size with `margins` (padded_margins of `later`) around it.
struct PaddedCanvas {
  Pixmap pixmap;
  Margins margins;
};

// That canvas for an image of width x height, or none when no side grows
// (where apply_padding hands the image back). Fails as apply_padding does,
// with "Failed to apply padding" over the reason; a buffer the system
// refuses is named by the final canvas's size.
Result<std::optional<PaddedCanvas>> padded_canvas(uint32_t width, uint32_t height, const Margins& later,
                                                  float padding);

}  // namespace shotglaze
