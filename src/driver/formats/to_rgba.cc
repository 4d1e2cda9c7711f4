#include "driver/formats/to_rgba.h"

#include <array>
#include <cmath>
#include <cstring>

namespace shotglaze {

// Dividing by 257 maps 65535 to 255, and the 128 makes it round to nearest: 128 gives 256 / 257 =
// 0, 129 gives 1. Widened first, as the sum can pass 65535.
uint8_t sample_from_u16(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }

namespace {

// Where round(fl(p)) passes k, for p = v * 255 exactly and fl the rounding
// to the nearest float (ties to even) of a single-precision product: fl(p)
// reaches k + 0.5, a float, from the midpoint between it and the float below
// it on, and that midpoint is k + 0.5 less half the spacing of the floats
// there. Exact as doubles.
constexpr std::array<double, 256> kRoundsUpFrom = [] {
  std::array<double, 256> from{};
  for (int k = 0; k < 256; ++k) {
    const double half = k + 0.5;
    double binade = 0.25;  // the floats below 0.5 lie in [0.25, 0.5)
    while (binade * 2 < half) binade *= 2;
    from[k] = half - binade / (1 << 24);
  }
  return from;
}();

}  // namespace

// round(fl(v * 255)) with halves away from zero. In floats, a machine that
// keeps intermediates at higher precision (the x87 unit) would skip the
// rounding of the product and give other bytes, 128 for 0.50392157f among
// them. So the product is taken exactly, as a double (24 by 8 bits), its
// exact rounding r with it, and fl's rounding up to r + 0.5 from the table:
// no step rounds on any machine.
uint8_t sample_from_f32(float v) {
  if (!(v < 1.0f)) return 255;  // 1.0 and above, and NaN
  const double p = static_cast<double>(std::fmax(v, 0.0f)) * 255.0;
  const int r = static_cast<int>(p + 0.5);
  return static_cast<uint8_t>(r + (p >= kRoundsUpFrom[static_cast<size_t>(r)]));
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
