// Coverage for AFL++ from g++'s own instrumentation: -fsanitize-coverage=trace-pc
// calls this at the start of every basic block of the instrumented code, and it
// counts the edge from the previous block in AFL's shared map, as AFL's own
// compilers do. This file itself is built without instrumentation.
#include <cstdint>

extern "C" {
extern uint8_t* __afl_area_ptr;  // AFL++'s runtime: a dummy map until the fork server maps the real one

__attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  static thread_local uintptr_t previous;
  constexpr uintptr_t kMapMask = (1u << 16) - 1;  // the runtime's default map of 64 KiB
  // Neighbouring blocks have neighbouring addresses; spread them over the map.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t here = (pc * 0x9e3779b97f4a7c15ull) >> 48;
  __afl_area_ptr[(here ^ previous) & kMapMask]++;
  previous = here >> 1;
}
}
