#include "driver/load_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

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

Result<RgbaImage> load_unwrapped(const std::string& path) {
  // The file is opened before its extension is looked at, so a missing file
  // reports the system's error whatever its name.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(Error::os(errno));

  Result<const FormatEntry*> format = format_for_path(path);
  if (!format) return fail(std::move(format.error()));
  if ((*format)->open == nullptr)
    return fail(Error::msg("The image format " + std::string((*format)->name) + " is not supported"));

  Result<std::vector<uint8_t>> bytes = read_bounded(file.get(), kMemoryAllowance);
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
  bytes->shrink_to_fit();
  return to_rgba(std::move(native));
}

}  // namespace

Result<std::vector<uint8_t>> read_bounded(int fd, uint64_t limit) {
  std::vector<uint8_t> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(memory_limit_exceeded());
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  size_t used = 0;
  for (;;) {
    if (out.size() == used) {
      // Grow geometrically (at once to the whole size of a regular file), but
      // never past one byte beyond the limit: reading that byte is how a
      // longer file is detected.
      const uint64_t want = std::max<uint64_t>({uint64_t{used} * 2, 64 * 1024, out.capacity()});
      out.resize(static_cast<size_t>(std::min<uint64_t>(want, limit + 1)));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::os(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > limit) return fail(memory_limit_exceeded());
  }
  out.resize(used);
  return out;
}

Result<RgbaImage> load_image(std::string_view path) {
  return with_context(load_unwrapped(std::string(path)),
                      "Failed to open image '" + std::string(path) + "'");
}

}  // namespace shotglaze
