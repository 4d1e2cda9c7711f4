// Coverage for AFL++ from g++'s own instrumentation: in a fuzz build
// (-DSHOTGLAZE_FUZZ=ON) every function of the project is compiled with
// -fsanitize-coverage=trace-pc, which calls this at the start of each basic
// block; it counts the edge from the previous block in AFL's shared map, as
// AFL's own compilers do. Programs linked without AFL++'s runtime (the tests
// of a fuzz build) count into a map of their own.
#include <cstdint>

namespace {
constexpr uintptr_t kMapSize = 1u << 16;  // the runtime's default map of 64 KiB
uint8_t own_map[kMapSize];
}  // namespace

extern "C" {
// AFL++'s runtime defines it, pointing at a dummy map until the fork server
// maps the real one.
__attribute__((weak)) uint8_t* __afl_area_ptr = own_map;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  static thread_local uintptr_t previous;
  // Neighbouring blocks have neighbouring addresses; spread them over the map.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t here = (pc * 0x9e3779b97f4a7c15ull) >> 48;
  __afl_area_ptr[(here ^ previous) & (kMapSize - 1)]++;
  previous = here >> 1;
}
}
