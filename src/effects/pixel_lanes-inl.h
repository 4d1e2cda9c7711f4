// Per-instruction-set helpers for vectors of RGBA bytes, shared by the
// loops that Highway compiles once for each target. Include it after
// <hwy/highway.h> and outside any namespace, in every pass of
// foreach_target (the guard below flips with HWY_TARGET_TOGGLE, as
// Highway's own -inl.h headers do).
#if defined(SHOTGLAZE_EFFECTS_PIXEL_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SHOTGLAZE_EFFECTS_PIXEL_LANES_INL_H_
#undef SHOTGLAZE_EFFECTS_PIXEL_LANES_INL_H_
#else
#define SHOTGLAZE_EFFECTS_PIXEL_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace shotglaze {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR
// The bytes of a vector (in memory order) that are byte k of their pixel:
// k = 3 marks the alpha bytes.
template <class D>
HWY_INLINE hwy::HWY_NAMESPACE::Mask<D> byte_of_pixel(D d, uint8_t k) {
  namespace hn = hwy::HWY_NAMESPACE;
  return hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, uint8_t{3})), hn::Set(d, k));
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace shotglaze
HWY_AFTER_NAMESPACE();

#endif  // include guard
