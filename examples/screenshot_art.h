// A made-up desktop screenshot (a window with a title bar, a sidebar and
// lines of "text" over a gradient): realistic content for the demo and the
// benchmarks without shipping a picture.
#pragma once

#include <cstdint>

#include "effects/rgba_image.h"

namespace shotglaze {

RgbaImage made_up_screenshot(uint32_t width, uint32_t height);

}  // namespace shotglaze
