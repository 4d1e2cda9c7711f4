// load_image: turns one path of the command line into an 8-bit RGBA image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "driver/error.h"
#include "effects/rgba_image.h"

namespace shotglaze {

// The memory allowance for one image: its decoded pixels in their native
// layout, and the file's bytes where a decoder reads the whole file.
inline constexpr uint64_t kMemoryAllowance = 512ull * 1024 * 1024;

// Opens the file, chooses the decoder from the path's extension, checks the
// decoded size against the allowance before any pixel is read, decodes and
// converts to RGBA. Every failure is wrapped with "Failed to open image '<path>'".
Result<RgbaImage> load_image(std::string_view path);

// The bytes of a whole file. They live in one anonymous mapping that grows in
// place while the file is read, so reading a file of unknown length never
// holds two copies of it, and pages the file does not reach are never touched.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  operator std::span<const uint8_t>() const { return {data_, size_}; }  // NOLINT

  // Releases the memory, leaving no bytes.
  void clear();

 private:
  friend Result<FileBytes> read_bounded(int fd, uint64_t limit);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes reserved behind data_
};

// Reads all of an open file descriptor, of any kind (a FIFO too), refusing to
// read more than `limit` bytes with "Memory limit exceeded". At most `limit`
// + 1 bytes and a few kilobytes are ever resident.
Result<FileBytes> read_bounded(int fd, uint64_t limit);

}  // namespace shotglaze
