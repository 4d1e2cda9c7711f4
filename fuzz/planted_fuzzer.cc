// The control target: a heap overflow planted on purpose behind four bytes
// compared one at a time, so that coverage leads the fuzzer to it within
// seconds. A set-up that does not find it finds nothing. Built only under
// fuzz/, never into the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

__attribute__((noinline)) bool at(const uint8_t* data, size_t size, size_t i, uint8_t want) {
  return i < size && data[i] == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (at(data, size, 0, 'b')) {
    if (at(data, size, 1, 'u')) {
      if (at(data, size, 2, 'g')) {
        if (at(data, size, 3, '!')) {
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
