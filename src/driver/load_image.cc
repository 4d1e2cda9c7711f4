#include "driver/load_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "driver/formats/format.h"
#include "driver/formats/to_rgba.h"

namespace shotglaze {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error memory_limit_exceeded() { return Error::msg("Memory limit exceeded"); }

// The storage behind FileBytes. A mapping grows in place, or is moved page
// table by page table, never copied; untouched pages cost nothing. Under
// AddressSanitizer it is heap memory, whose end the sanitizer guards, so a
// decoder reading past the file is caught.
#if defined(__SANITIZE_ADDRESS__)
uint8_t* reserve(size_t size) { return static_cast<uint8_t*>(std::malloc(size)); }
uint8_t* regrow(uint8_t* p, size_t, size_t size) { return static_cast<uint8_t*>(std::realloc(p, size)); }
void release(uint8_t* p, size_t) { std::free(p); }
#else
uint8_t* reserve(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}
uint8_t* regrow(uint8_t* p, size_t old_size, size_t size) {
  void* q = ::mremap(p, old_size, size, MREMAP_MAYMOVE);
  return q == MAP_FAILED ? nullptr : static_cast<uint8_t*>(q);
}
void release(uint8_t* p, size_t size) { ::munmap(p, size); }
#endif

Result<RgbaImage> load_unwrapped(const std::string& path) {
  // The file is opened before its extension is looked at, so a missing file
  // reports the system's error whatever its name.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(Error::os(errno));

  Result<const FormatEntry*> format = format_for_path(path);
  if (!format) return fail(std::move(format.error()));
  if ((*format)->open == nullptr)
    return fail(Error::msg("The image format " + std::string((*format)->name) + " is not supported"));

  Result<FileBytes> bytes = read_bounded(file.get(), kMemoryAllowance);
  if (!bytes) return fail(std::move(bytes.error()));

  NativeImage native;
  {
    Result<std::unique_ptr<Decoder>> decoder = (*format)->open(*bytes);
    if (!decoder) return fail(std::move(decoder.error()));
    const uint64_t size = (*decoder)->info().byte_size();
    if (size > kMemoryAllowance) return fail(memory_limit_exceeded());
    Result<NativeImage> decoded = (*decoder)->decode(kMemoryAllowance - size);
    if (!decoded) return fail(std::move(decoded.error()));
    native = std::move(*decoded);
  }
  // The file's bytes and the decoder are gone before the RGBA copy is made.
  bytes->clear();
  return to_rgba(std::move(native));
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() { clear(); }

void FileBytes::clear() {
  if (data_ != nullptr) release(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Result<FileBytes> read_bounded(int fd, uint64_t limit) {
  FileBytes out;
  // Never more than one byte beyond the limit: reading that byte is how a
  // longer file is detected.
  const uint64_t most = limit + 1;
  uint64_t first = 64 * 1024;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(memory_limit_exceeded());
    first = static_cast<uint64_t>(st.st_size) + 1;  // the whole file at once
  }
  for (;;) {
    if (out.size_ == out.capacity_) {
      // Geometric growth, in place where the system can.
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(uint64_t{out.capacity_} * 2, first), most));
      uint8_t* grown = out.data_ == nullptr ? reserve(want) : regrow(out.data_, out.capacity_, want);
      if (grown == nullptr) return fail(Error::os(ENOMEM));
      out.data_ = grown;
      out.capacity_ = want;
    }
    ssize_t n = ::read(fd, out.data_ + out.size_, out.capacity_ - out.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::os(errno));
    }
    if (n == 0) break;
    out.size_ += static_cast<size_t>(n);
    if (out.size_ > limit) return fail(memory_limit_exceeded());
  }
  return out;
}

Result<RgbaImage> load_image(std::string_view path) {
  return with_context(load_unwrapped(std::string(path)),
                      "Failed to open image '" + std::string(path) + "'");
}

}  // namespace shotglaze
