#include "screenshot_art.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace shotglaze {
namespace {

// The rectangle excludes x1 and y1, and parts beyond the right or bottom edge are skipped.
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
      // The integer division keeps 60 * x / w between 0 and 59, so red runs from 40 to 99.
      p[0] = static_cast<uint8_t>(40 + 60 * x / w);
      p[1] = static_cast<uint8_t>(60 + 80 * y / h);
      p[2] = static_cast<uint8_t>(120 + 100 * (x + y) / (w + h));
      p[3] = 255;
    }
  // A window: title bar, sidebar, page, and lines of pseudo-text.
  const uint32_t wx = w / 10, wy = h / 10, ww = w * 8 / 10, wh = h * 8 / 10;
  // The title bar and the sidebar are painted over the page, so this fill has to come first. At
  // 1280 x 800 the window is 1024 x 640 at (128, 80), with a bar 32 high and a sidebar 204 wide.
  fill(img, wx, wy, wx + ww, wy + wh, 250, 250, 250);
  fill(img, wx, wy, wx + ww, wy + h / 25, 52, 58, 70);
  fill(img, wx, wy + h / 25, wx + ww / 5, wy + wh, 232, 235, 240);
  uint32_t seed = 12345;
  for (uint32_t line = wy + h / 25 + 20; line + 12 < wy + wh; line += 22) {
    uint32_t x = wx + ww / 5 + 24;
    while (x < wx + ww - 40) {
      seed = seed * 1103515245 + 12345;
      // The low bits of this kind of generator repeat after short periods, so the high ones are
      // used. Words are 12 to 71 pixels wide.
      const uint32_t word = 12 + (seed >> 16) % 60;
      fill(img, x, line, std::min(x + word, wx + ww - 24), line + 10, 60, 64, 72);
      x += word + 8;
    }
  }
  return img;
}

namespace {

// Windows with title bars and lines of glyph-like text over `image`: all
// three, or the first and the last.
void draw_windows(RgbaImage& image, bool all_three) {
  const uint32_t width = image.width, height = image.height;
  uint32_t state = 2024;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // Window corners on a 3840 x 2160 desktop, scaled to the real one.
  struct Window {
    uint32_t x0, y0, x1, y1;
    uint8_t shade;
  };
  const Window windows[] = {
      {100, 80, 2000, 1400, 250}, {1700, 300, 3700, 2050, 236}, {300, 1500, 1500, 2100, 40}};
  const auto sx = [width](uint32_t x) { return static_cast<uint32_t>(uint64_t{x} * width / 3840); };
  const auto sy = [height](uint32_t y) { return static_cast<uint32_t>(uint64_t{y} * height / 2160); };
  for (size_t i = 0; i < std::size(windows); ++i) {
    if (!all_three && i == 1) continue;
    const Window& native = windows[i];
    const Window w{sx(native.x0), sy(native.y0), sx(native.x1), sy(native.y1), native.shade};
    for (uint32_t y = w.y0; y < w.y1; ++y)
      for (uint32_t x = w.x0; x < w.x1; ++x) {
        uint8_t* p = image.at(x, y);
        const bool title = y < w.y0 + 36;
        p[0] = p[1] = p[2] = title ? 200 : w.shade;
      }
    // Text: 14-pixel lines of glyph cells, each a few random strokes.
    const uint8_t ink = w.shade > 128 ? 30 : 220;
    if (w.x1 - w.x0 <= 24) continue;
    for (uint32_t line = w.y0 + 50; line + 14 < w.y1; line += 20) {
      uint32_t x = w.x0 + 12;
      const uint32_t line_end = w.x0 + 12 + next() % (w.x1 - w.x0 - 24);
      for (; x + 8 < line_end; x += 9) {
        if (next() % 7 == 0) continue;  // a space
        const uint32_t glyph = next();
        for (uint32_t gy = 0; gy < 14; ++gy)
          for (uint32_t gx = 0; gx < 8; ++gx) {
            if (!((glyph >> ((gy * 3 + gx) % 24)) & 1) || (gx + gy) % 3 == 0) continue;
            uint8_t* p = image.at(x + gx, line + gy);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(ink + (gx == 0 ? 40 : 0));  // an anti-aliased edge
          }
      }
    }
  }
}

// A hash of a pixel's position and a channel: the grain's random source.
uint32_t grain_hash(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ (y * 0x85EBCA77u + c * 0xC2B2AE3Du);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Grain of -8 to 8 levels, peaked at 0: the sum of two uniform bytes.
int grain(uint32_t x, uint32_t y, uint32_t c) {
  const uint32_t h = grain_hash(x, y, c);
  return static_cast<int>((h & 0xFF) + ((h >> 8) & 0xFF)) * 8 / 255 - 8;
}

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

RgbaImage made_up_desktop(uint32_t width, uint32_t height) {
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(40 + uint64_t{x} * 80 / width);
      p[1] = static_cast<uint8_t>(60 + uint64_t{y} * 100 / height);
      p[2] = static_cast<uint8_t>(140 + (uint64_t{x} + y) * 60 / (uint64_t{width} + height));
      p[3] = 255;
    }
  draw_windows(image, true);
  return image;
}

RgbaImage made_up_photo_desktop(uint32_t width, uint32_t height) {
  RgbaImage image(width, height);
  // Out-of-focus lights: soft discs in the sky, in 0..1 coordinates.
  struct Light {
    double x, y, radius, r, g, b;
  };
  const Light lights[] = {{0.18, 0.22, 0.06, 255, 214, 160}, {0.42, 0.12, 0.04, 255, 236, 200},
                          {0.71, 0.27, 0.08, 250, 190, 150}, {0.88, 0.10, 0.05, 255, 226, 180}};
  const double aspect = static_cast<double>(width) / height;
  for (uint32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      // A dusk sky, from deep blue at the top to orange at the horizon.
      double r = 30 + 200 * v, g = 40 + 110 * v, b = 110 + 30 * v;
      for (const Light& l : lights) {
        const double dx = (u - l.x) * aspect, dy = v - l.y;
        const double d = std::sqrt(dx * dx + dy * dy) / l.radius;
        const double a = 0.55 / (1.0 + std::pow(d, 6.0));  // a soft-edged disc
        r += (l.r - r) * a, g += (l.g - g) * a, b += (l.b - b) * a;
      }
      // Two ranges of hills, each darker and nearer than the one behind.
      const double far_ridge = 0.62 + 0.05 * std::sin(u * 7.1 + 0.4) + 0.03 * std::sin(u * 17.3);
      const double near_ridge = 0.74 + 0.06 * std::sin(u * 4.3 + 2.0) + 0.02 * std::sin(u * 23.9 + 1.0);
      if (v > near_ridge) {
        const double t = (v - near_ridge) / (1.0 - near_ridge);
        r = 34 - 20 * t, g = 40 - 22 * t + 10 * std::sin(u * 40.0), b = 48 - 24 * t;
      } else if (v > far_ridge) {
        const double t = (v - far_ridge) / (near_ridge - far_ridge);
        r = 92 - 30 * t, g = 82 - 24 * t, b = 104 - 28 * t;
      }
      // Film grain: mostly in the brightness, a little in each channel.
      const int luma = grain(x, y, 3);
      uint8_t* p = image.at(x, y);
      p[0] = clamp_byte(r + luma + grain(x, y, 0) / 3);
      p[1] = clamp_byte(g + luma + grain(x, y, 1) / 3);
      p[2] = clamp_byte(b + luma + grain(x, y, 2) / 3);
      p[3] = 255;
    }
  }
  draw_windows(image, false);
  return image;
}

}  // namespace shotglaze

namespace shotglaze {

RgbaImage made_up_wallpaper(uint32_t width, uint32_t height) {
  RgbaImage image(width, height);
  const double w = width, h = height;
  // Sky from deep blue at the top to orange at the horizon.
  const auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  struct Range {
    double base, amplitude, frequency, phase;
    double r, g, b;
  } ranges[] = {
      {0.62, 0.08, 2.1, 0.3, 120, 70, 120},
      {0.74, 0.07, 3.3, 1.9, 80, 45, 95},
      {0.86, 0.06, 4.7, 4.2, 45, 25, 60},
  };
  const double sun_x = 0.68 * w, sun_y = 0.55 * h, sun_r = 0.07 * h;
  uint32_t seed = 77;
  for (uint32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / h;
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / w;
      const double sky = std::min(1.0, v / 0.62);
      double r = mix(25, 250, sky * sky), g = mix(30, 150, sky * sky * sky), b = mix(90, 110, sky);
      // The sun, anti-aliased by its distance.
      const double d = std::hypot(x + 0.5 - sun_x, y + 0.5 - sun_y) - sun_r;
      const double sun = std::clamp(0.5 - d, 0.0, 1.0);
      r = mix(r, 255, sun), g = mix(g, 225, sun), b = mix(b, 160, sun);
      // Stars in the upper sky: single pixels.
      seed = seed * 1103515245 + 12345;
      if (v < 0.35 && (seed >> 16) % 997 == 0) r = g = b = 255;
      for (const Range& m : ranges) {
        const double top = m.base + m.amplitude * std::sin(u * m.frequency * 6.283 + m.phase) +
                           0.3 * m.amplitude * std::sin(u * m.frequency * 17.0 + 2 * m.phase);
        const double cover = std::clamp((v - top) * h + 0.5, 0.0, 1.0);
        r = mix(r, m.r, cover), g = mix(g, m.g, cover), b = mix(b, m.b, cover);
      }
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(std::lround(r));
      p[1] = static_cast<uint8_t>(std::lround(g));
      p[2] = static_cast<uint8_t>(std::lround(b));
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace shotglaze
