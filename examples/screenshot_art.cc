#include "screenshot_art.h"

#include <algorithm>

namespace shotglaze {
namespace {

void fill(RgbaImage& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
          uint8_t r, uint8_t g, uint8_t b) {
  for (uint32_t y = y0; y < y1 && y < img.height; ++y)
    for (uint32_t x = x0; x < x1 && x < img.width; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

}  // namespace


RgbaImage made_up_screenshot(uint32_t w, uint32_t h) {
  RgbaImage img(w, h);
  // Desktop gradient.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(40 + 60 * x / w);
      p[1] = static_cast<uint8_t>(60 + 80 * y / h);
      p[2] = static_cast<uint8_t>(120 + 100 * (x + y) / (w + h));
      p[3] = 255;
    }
  // A window: title bar, sidebar, page, and lines of pseudo-text.
  const uint32_t wx = w / 10, wy = h / 10, ww = w * 8 / 10, wh = h * 8 / 10;
  fill(img, wx, wy, wx + ww, wy + wh, 250, 250, 250);
  fill(img, wx, wy, wx + ww, wy + h / 25, 52, 58, 70);
  fill(img, wx, wy + h / 25, wx + ww / 5, wy + wh, 232, 235, 240);
  uint32_t seed = 12345;
  for (uint32_t line = wy + h / 25 + 20; line + 12 < wy + wh; line += 22) {
    uint32_t x = wx + ww / 5 + 24;
    while (x < wx + ww - 40) {
      seed = seed * 1103515245 + 12345;
      const uint32_t word = 12 + (seed >> 16) % 60;
      fill(img, x, line, std::min(x + word, wx + ww - 24), line + 10, 60, 64, 72);
      x += word + 8;
    }
  }
  return img;
}

}  // namespace shotglaze
