// The decoded pixels of one image in the layout its decoder produced, before
// the one conversion to 8-bit RGBA (to_rgba.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include "effects/pixel_buffer.h"

namespace shotglaze {

enum class SampleType : uint8_t { U8, U16, F32 };

// Channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
struct PixelLayout {
  uint8_t channels = 4;
  SampleType sample = SampleType::U8;

  size_t bytes_per_sample() const {
    return sample == SampleType::U8 ? 1 : sample == SampleType::U16 ? 2 : 4;
  }
  size_t bytes_per_pixel() const { return channels * bytes_per_sample(); }
  bool operator==(const PixelLayout&) const = default;
};

inline constexpr PixelLayout kGrey8{1, SampleType::U8};
inline constexpr PixelLayout kGreyAlpha8{2, SampleType::U8};
inline constexpr PixelLayout kRgb8{3, SampleType::U8};
inline constexpr PixelLayout kRgba8{4, SampleType::U8};
inline constexpr PixelLayout kGrey16{1, SampleType::U16};
inline constexpr PixelLayout kGreyAlpha16{2, SampleType::U16};
inline constexpr PixelLayout kRgb16{3, SampleType::U16};
inline constexpr PixelLayout kRgba16{4, SampleType::U16};
inline constexpr PixelLayout kRgbF32{3, SampleType::F32};
inline constexpr PixelLayout kRgbaF32{4, SampleType::F32};

// What a decoder learns from the header, before any pixel is read.
struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout;

  // width * height * bytes per pixel, in 64 bits; saturates at UINT64_MAX
  // (a 2^32 x 2^32 float RGBA image does not fit in 64 bits). width * height
  // always fits; the last factor is checked before it is applied.
  uint64_t byte_size() const {
    const uint64_t pixels = uint64_t{width} * height;
    const uint64_t per_pixel = layout.bytes_per_pixel();
    return pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
  }
};

// Pixels row-major from the top row down, rows packed. 16-bit and float
// samples are in the machine's byte order.
struct NativeImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout;
  PixelBuffer bytes;
};

}  // namespace shotglaze
