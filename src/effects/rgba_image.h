// RgbaImage: the form in which images pass between the stages of the program.
// Width x height pixels, row-major from the top row down, rows packed without
// gaps, four bytes R, G, B, A per pixel with straight (non-premultiplied) alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include "effects/pixel_buffer.h"

namespace shotglaze {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;  // width * height * 4 bytes

  RgbaImage() = default;
  RgbaImage(uint32_t w, uint32_t h)
      : width(w), height(h), pixels(size_t{w} * h * 4) {}  // transparent black
  RgbaImage(uint32_t w, uint32_t h, PixelBuffer px)
      : width(w), height(h), pixels(std::move(px)) {}

  uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t{y} * width + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return &pixels[(size_t{y} * width + x) * 4];
  }
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace shotglaze
