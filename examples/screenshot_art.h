// A made-up desktop screenshot (a window with a title bar, a sidebar and
// lines of "text" over a gradient): realistic content for the demo and the
// benchmarks without shipping a picture.
#pragma once

#include <cstdint>

#include "effects/rgba_image.h"

namespace shotglaze {

RgbaImage made_up_screenshot(uint32_t width, uint32_t height);

// A busier desktop for the benchmarks: a gradient wallpaper, three
// overlapping windows with title bars and dense lines of small glyph-like
// strokes with anti-aliased edges. It compresses about as well as a real
// screenshot of text (some 3 MB as a PNG at 3840 x 2160, where the one above
// shrinks to a tenth of that). The layout scales with the size; at
// 3840 x 2160 it is drawn at its native scale.
RgbaImage made_up_desktop(uint32_t width, uint32_t height);

// The same kind of desktop over a photograph-like wallpaper, as many real
// desktops have: smooth shapes and gradients (a sky, hills, out-of-focus
// lights) under per-pixel film grain, with two of the three windows, so
// that more of the wallpaper shows. Grain does not compress: at 3840 x 2160
// the PNG is about 10 MB.
RgbaImage made_up_photo_desktop(uint32_t width, uint32_t height);

// A wallpaper for the gallery's background_image look: an evening sky over
// three ranges of hills, with a sun and fine stars a pixel wide, so that a
// shrunken copy shows whether its filter aliases. Scales with the size.
RgbaImage made_up_wallpaper(uint32_t width, uint32_t height);

}  // namespace shotglaze
