#include "handoff/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace shotglaze {
namespace {

constexpr size_t kBpp = 4;  // bytes per RGBA pixel, the filters' left distance

// The predictors. a is the byte to the left, b the one above, c the one above
// and to the left; all are 0 outside the image. Written without branches so
// that the loops below vectorise.
template <PngFilter F>
inline uint8_t predict(uint8_t a, uint8_t b, uint8_t c) {
  if constexpr (F == PngFilter::kNone) {
    return 0;
  } else if constexpr (F == PngFilter::kSub) {
    return a;
  } else if constexpr (F == PngFilter::kUp) {
    return b;
  } else if constexpr (F == PngFilter::kAverage) {
    return static_cast<uint8_t>((unsigned{a} + unsigned{b}) >> 1);
  } else {
    const int16_t pa = static_cast<int16_t>(std::abs(int16_t(b) - int16_t(c)));
    const int16_t pb = static_cast<int16_t>(std::abs(int16_t(a) - int16_t(c)));
    const int16_t pc = static_cast<int16_t>(std::abs(int16_t(a) + int16_t(b) - 2 * int16_t(c)));
    const uint8_t b_or_c = pb <= pc ? b : c;
    return (pa <= pb) & (pa <= pc) ? a : b_or_c;
  }
}

// The rows are padded with kBpp zero bytes in front, so that `cur - kBpp` and
// `prev - kBpp` give a and c for every byte without a special case for the
// first pixel.
template <PngFilter F>
inline uint64_t cost(const uint8_t* cur, const uint8_t* prev, size_t n) {
  // A uint32_t sum holds up to 2^32 / 128 bytes; longer rows are summed in
  // pieces.
  constexpr size_t kPiece = size_t{1} << 24;
  const uint8_t* left = cur - kBpp;
  const uint8_t* upper_left = prev - kBpp;
  uint64_t total = 0;
  for (size_t start = 0; start < n; start += kPiece) {
    const size_t end = n - start < kPiece ? n : start + kPiece;
    uint32_t sum = 0;
    for (size_t i = start; i < end; ++i) {
      const uint8_t v = static_cast<uint8_t>(cur[i] - predict<F>(left[i], prev[i], upper_left[i]));
      sum += static_cast<uint32_t>(std::abs(static_cast<int8_t>(v)));
    }
    total += sum;
  }
  return total;
}

template <PngFilter F>
inline void apply(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  const uint8_t* left = cur - kBpp;
  const uint8_t* upper_left = prev - kBpp;
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(cur[i] - predict<F>(left[i], prev[i], upper_left[i]));
}

}  // namespace

void filter_rgba_rows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out) {
  const size_t n = size_t{width} * kBpp;
  // Two padded rows: the one being filtered and the one above it (zeros for
  // the top row).
  std::vector<uint8_t> rows(2 * (kBpp + n), 0);
  uint8_t* cur = rows.data() + kBpp;
  uint8_t* prev = rows.data() + 2 * kBpp + n;

  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(cur, pixels + size_t{y} * n, n);
    const uint64_t costs[5] = {
        cost<PngFilter::kNone>(cur, prev, n),  cost<PngFilter::kSub>(cur, prev, n),
        cost<PngFilter::kUp>(cur, prev, n),    cost<PngFilter::kAverage>(cur, prev, n),
        cost<PngFilter::kPaeth>(cur, prev, n),
    };
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (costs[f] < costs[best]) best = f;

    uint8_t* row_out = out + size_t{y} * (1 + n);
    row_out[0] = static_cast<uint8_t>(best);
    switch (static_cast<PngFilter>(best)) {
      case PngFilter::kNone: std::memcpy(row_out + 1, cur, n); break;
      case PngFilter::kSub: apply<PngFilter::kSub>(cur, prev, n, row_out + 1); break;
      case PngFilter::kUp: apply<PngFilter::kUp>(cur, prev, n, row_out + 1); break;
      case PngFilter::kAverage: apply<PngFilter::kAverage>(cur, prev, n, row_out + 1); break;
      case PngFilter::kPaeth: apply<PngFilter::kPaeth>(cur, prev, n, row_out + 1); break;
    }
    std::swap(cur, prev);
  }
}

}  // namespace shotglaze
