// The run-time half of Highway's dispatch: which of the compiled targets this
// processor runs, and the chosen one, for HWY_EXPORT / HWY_DYNAMIC_DISPATCH.
//
// Debian 12's libhwy.so.1 (1.0.3) also holds Highway's benchmark timer, whose
// initialiser samples the clock 65,536 times when the library is loaded:
// about 5 ms on every start of the program, more than a whole 1920 x 1080
// run's effects. The dispatch needs only the four functions below, so they
// live here and the program does not load libhwy. Each target is reported
// only where the processor has every feature that Highway compiles that
// target with (HWY_TARGET_STR_* in hwy/ops/set_macros-inl.h), as the
// compiler's own run-time checks see them (__builtin_cpu_supports, which also
// asks the kernel whether it saves the vector registers; getauxval on arm64).
// The tests hold the result to libhwy's own detection.
#include <hwy/targets.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if HWY_ARCH_ARM_A64 && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace hwy {
namespace {

std::atomic<int64_t> targets_for_test{0};
std::atomic<int64_t> disabled{0};

int64_t detect_targets() {
  int64_t targets = HWY_STATIC_TARGET | HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86
  __builtin_cpu_init();
  const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
  const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                    __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
  // x86-64-v3 holds AVX, AVX2, BMI, BMI2, FMA and F16C (and LZCNT, MOVBE).
  const bool avx2 = sse4 && __builtin_cpu_supports("x86-64-v3") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  if (ssse3) targets |= HWY_SSSE3;
  if (sse4) targets |= HWY_SSE4;
  if (avx2) targets |= HWY_AVX2;
  if (avx3) targets |= HWY_AVX3;
#elif HWY_ARCH_ARM_A64 && defined(__linux__)
  // NEON is the baseline and so HWY_STATIC_TARGET. The SVE targets of a
  // fixed vector size (SVE_256, SVE2_128) are never reported.
  const unsigned long hwcap = getauxval(AT_HWCAP), hwcap2 = getauxval(AT_HWCAP2);
  if (hwcap & HWCAP_SVE) targets |= HWY_SVE;
  if ((hwcap & HWCAP_SVE) && (hwcap2 & HWCAP2_SVE2) && (hwcap2 & HWCAP2_SVEAES)) targets |= HWY_SVE2;
#endif
  return targets;
}

}  // namespace

int64_t SupportedTargets() {
  const int64_t mock = targets_for_test.load();
  const int64_t targets = (mock != 0 ? mock : detect_targets()) & ~disabled.load();
  return targets != 0 ? targets : HWY_STATIC_TARGET;
}

void DisableTargets(int64_t disabled_targets) {
  disabled.store(disabled_targets & ~HWY_STATIC_TARGET);
  GetChosenTarget().DeInit();
}

void SetSupportedTargetsForTest(int64_t targets) {
  targets_for_test.store(targets);
  GetChosenTarget().DeInit();
}

ChosenTarget& GetChosenTarget() {
  static ChosenTarget chosen;
  return chosen;
}

void Abort(const char* file, int line, const char* format, ...) {
  std::fprintf(stderr, "Abort at %s:%d: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace hwy
