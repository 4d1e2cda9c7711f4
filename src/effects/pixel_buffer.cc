/*
 * Owns a zero-initialised block of bytes that comes from calloc when small and from an anonymous
 * mapping aligned for huge pages when large. Each constructor obtains its memory through allocate,
 * which records in mapped_ which source was used, and clear reads that flag to release the block
 * the matching way. Failure to get memory surfaces as std::bad_alloc. An empty buffer holds a null
 * pointer and size 0.
 */
#include "effects/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace shotglaze {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Buffers of at least one huge page are mapped. Under AddressSanitizer every
// buffer comes from calloc, whose memory it guards; mapped memory it cannot.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLarge = false;
#else
constexpr bool kMapLarge = true;
#endif

// Rounds up to whole huge pages: 3 MiB gives 4 MiB, and 4 MiB stays as it is. Near the top of
// size_t the sum wraps to a small result, which map_zeroed detects.
size_t mapped_length(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// A zeroed mapping of mapped_length(size) bytes starting on a huge-page
// boundary, so that all of it can be backed by huge pages.
uint8_t* map_zeroed(size_t size) {
  const size_t length = mapped_length(size);
  if (length < size || length + kHugePage < length) throw std::bad_alloc();
  // mmap promises only small-page alignment, so one extra huge page is requested and the surplus
  // trimmed. If raw lay at 5 MiB, aligned would be 6 MiB, with 1 MiB unmapped in front and 1 MiB
  // behind.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t tail = start + kHugePage - aligned;  // bytes mapped beyond `length`
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* p = reinterpret_cast<uint8_t*>(aligned);
  // Only advice: without huge pages the buffer works all the same.
  ::madvise(p, length, MADV_HUGEPAGE);
  return p;
}

}  // namespace

// Overwrites the members without freeing them, so it may run only on an object under construction.
void PixelBuffer::allocate(size_t size) {
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  if (size == 0) return;
  if (kMapLarge && size >= kHugePage) {
    data_ = map_zeroed(size);
    mapped_ = true;
  } else {
    data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  size_ = size;
}

PixelBuffer::PixelBuffer(size_t size) { allocate(size); }

PixelBuffer::PixelBuffer(size_t size, uint8_t value) {
  allocate(size);
  if (value != 0) std::memset(data_, value, size_);
}

PixelBuffer::PixelBuffer(std::initializer_list<uint8_t> bytes) {
  allocate(bytes.size());
  if (!empty()) std::memcpy(data_, bytes.begin(), size_);
}

PixelBuffer::PixelBuffer(const std::vector<uint8_t>& bytes)
    : PixelBuffer(std::span<const uint8_t>(bytes)) {}

PixelBuffer::PixelBuffer(std::span<const uint8_t> bytes) {
  allocate(bytes.size());
  if (!empty()) std::memcpy(data_, bytes.data(), size_);
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) {
  allocate(other.size_);
  if (!empty()) std::memcpy(data_, other.data_, size_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  // The copy is complete before the old bytes are released, so a failed allocation leaves this
  // buffer unchanged.
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { clear(); }

void PixelBuffer::clear() {
  // The mapping's length is not stored but recomputed from size_, which must therefore stay the
  // size first requested.
  if (mapped_) {
    ::munmap(data_, mapped_length(size_));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace shotglaze
