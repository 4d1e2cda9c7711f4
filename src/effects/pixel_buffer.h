// PixelBuffer: the zero-filled byte buffer behind images, pixmaps and the
// large scratch buffers of decoding and encoding.
//
// A 4K image is some 33 MB, and each such buffer used to cost two passes
// before the first real one: the zero fill of std::vector, and the page
// faults of its first touch, one per 4 KiB page. Large buffers are mapped
// straight from the system instead, which hands out zeroed memory, so there
// is no fill; and they ask for transparent huge pages, which makes a fault
// per 2 MiB. Small buffers come from calloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace shotglaze {

class PixelBuffer {
 public:
  using value_type = uint8_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  PixelBuffer() = default;
  // `size` zero bytes.
  explicit PixelBuffer(size_t size);
  PixelBuffer(size_t size, uint8_t value);
  PixelBuffer(std::initializer_list<uint8_t> bytes);
  // Copies. Implicit so that code holding its bytes in a std::vector keeps
  // working; filling a PixelBuffer directly saves the copy.
  PixelBuffer(const std::vector<uint8_t>& bytes);  // NOLINT(google-explicit-constructor)
  // A copy of bytes held elsewhere (a library's own output buffer, say).
  explicit PixelBuffer(std::span<const uint8_t> bytes);

  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  operator std::span<const uint8_t>() const { return {data_, size_}; }  // NOLINT

  // Releases the memory, leaving an empty buffer.
  void clear();

  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);

 private:
  void allocate(size_t size);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // from mmap rather than calloc
};

}  // namespace shotglaze
