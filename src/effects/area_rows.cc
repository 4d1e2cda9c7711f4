// This file is compiled once for each instruction set (Highway's
// foreach_target); the parts outside HWY_NAMESPACE once only.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must name this very
// file.
#define HWY_TARGET_INCLUDE "effects/area_rows.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef SHOTGLAZE_EFFECTS_AREA_ROWS_ONCE
#define SHOTGLAZE_EFFECTS_AREA_ROWS_ONCE
#include "effects/area_rows.h"
#endif  // SHOTGLAZE_EFFECTS_AREA_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows are summed over several calls: `first` overwrites sums, so they need no clearing, and
// `last` rounds and drops 8 fraction bits. Bytes 10 and 20 with weights 64 and 192 give 640 + 3840
// = 4480, then (4480 + 128) >> 8 = 18.
void WeighRow(const uint8_t* line, size_t n, uint32_t w, uint32_t* sums, bool first, bool last) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const size_t lanes = hn::Lanes(d32);
  const auto weight = hn::Set(d32, w);
  const auto half = hn::Set(d32, 128u);
  // Only whole vectors are handled here, so no load passes n; the scalar loop finishes the rest
  // with the same arithmetic. With 8 lanes and n = 10 it does the last two.
  for (; i + lanes <= n; i += lanes) {
    auto v = hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, line + i)), weight);
    if (!first) v = hn::Add(v, hn::LoadU(d32, sums + i));
    if (last) v = hn::ShiftRight<8>(hn::Add(v, half));
    hn::StoreU(v, d32, sums + i);
  }
#endif
  for (; i < n; ++i) {
    uint32_t v = w * line[i];
    if (!first) v += sums[i];
    if (last) v = (v + 128) >> 8;
    sums[i] = v;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace shotglaze {
HWY_EXPORT(WeighRow);

void weigh_row(const uint8_t* line, size_t n, uint32_t w, uint32_t* sums, bool first, bool last) {
  HWY_DYNAMIC_DISPATCH(WeighRow)(line, n, w, sums, first, last);
}

}  // namespace shotglaze
#endif  // HWY_ONCE
