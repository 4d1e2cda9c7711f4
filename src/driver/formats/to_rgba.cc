/*
 * Turns a decoded image of any native layout into 8-bit RGBA. to_rgba picks an instance of
 * convert_samples by sample type, and that loop spreads 1 to 4 channels over four output bytes.
 */
#include "driver/formats/to_rgba.h"

#include <cmath>
#include <cstring>

namespace shotglaze {

// Dividing by 257 maps 65535 to 255, and the 128 makes it round to nearest: 128 gives 256 / 257 =
// 0, 129 gives 1. Widened first, as the sum can pass 65535.
uint8_t sample_from_u16(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }

uint8_t sample_from_f32(float v) {
  if (!(v < 1.0f)) return 255;  // 1.0 and above, and NaN
  // Rounding half away from zero, inline: x lies in [0, 255), where the
  // fraction x - trunc(x) is exact.
  const float x = std::fmax(v, 0.0f) * 255.0f;
  const int whole = static_cast<int>(x);
  // For 0.5, x is 127.5: whole is 127, the fraction adds 1 and the result is 128.
  return static_cast<uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f));
}

namespace {

template <typename T>
T load(const uint8_t* p) {
  // Copied because src is a plain byte buffer, which must not be read through a pointer to T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T, uint8_t (*Convert)(T)>
void convert_samples(const uint8_t* src, uint8_t* dst, size_t pixels, unsigned channels) {
  constexpr size_t kSize = sizeof(T);
  for (size_t i = 0; i < pixels; ++i, dst += 4, src += channels * kSize) {
    switch (channels) {
      case 1:
        dst[0] = dst[1] = dst[2] = Convert(load<T>(src));
        dst[3] = 255;
        break;
      case 2:
        dst[0] = dst[1] = dst[2] = Convert(load<T>(src));
        dst[3] = Convert(load<T>(src + kSize));
        break;
      case 3:
        for (int c = 0; c < 3; ++c) dst[c] = Convert(load<T>(src + c * kSize));
        dst[3] = 255;
        break;
      default:
        for (int c = 0; c < 4; ++c) dst[c] = Convert(load<T>(src + c * kSize));
    }
  }
}

uint8_t same(uint8_t v) { return v; }

}  // namespace

RgbaImage to_rgba(NativeImage native) {
  // The buffer is moved out, so a caller avoids the copy only by moving its image in.
  if (native.layout == kRgba8) return RgbaImage(native.width, native.height, std::move(native.bytes));
  RgbaImage out(native.width, native.height);
  const size_t pixels = size_t{native.width} * native.height;
  const uint8_t* src = native.bytes.data();
  uint8_t* dst = out.pixels.data();
  const unsigned channels = native.layout.channels;
  switch (native.layout.sample) {
    case SampleType::U8: convert_samples<uint8_t, same>(src, dst, pixels, channels); break;
    case SampleType::U16: convert_samples<uint16_t, sample_from_u16>(src, dst, pixels, channels); break;
    case SampleType::F32: convert_samples<float, sample_from_f32>(src, dst, pixels, channels); break;
  }
  return out;
}

}  // namespace shotglaze
