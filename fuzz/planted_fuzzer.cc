// The control target: a heap overflow planted on purpose behind four steps,
// each the high half of one byte, so that coverage leads the fuzzer there in
// well under a second where blind chance needs 65,536 tries on average. A
// set-up that does not find it finds nothing. Built only under fuzz/, never
// into the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

__attribute__((noinline)) bool step(const uint8_t* data, size_t size, size_t i, uint8_t high) {
  return i < size && data[i] >> 4 == high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (step(data, size, 0, 0x6)) {
    if (step(data, size, 1, 0x7)) {
      if (step(data, size, 2, 0x6)) {
        if (step(data, size, 3, 0x2)) {
          std::unique_ptr<uint8_t[]> small(new uint8_t[4]);
          volatile uint8_t* p = small.get();
          p[size + 4] = data[0];  // past the end: AddressSanitizer reports it
          std::abort();           // and without it, this
        }
      }
    }
  }
  return 0;
}
