// The program's openers for the formats of the module: the first of them to
// be called loads the module, and every call goes on into the module's own
// opener. A module that cannot be loaded fails the image that needed it, and
// every later one of its formats, with the same message.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/formats/format_module.h"
#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

constexpr const char kModuleFile[] = "shotglaze-formats.so";

struct LoadedModule {
  const ModuleOpeners* openers = nullptr;
  std::string error;  // why it could not be loaded, when openers is null
};

std::string dl_error_text() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

// The module's path: where an installed program keeps it, relative to the
// program's own directory, or else beside the program, as in the build
// directory. Always a full path, so no search path is ever consulted.
Result<std::string> module_path() {
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<size_t>(n) >= exe.size())
    return fail(Error::msg(std::string("the program's own path is unknown (/proc/self/exe: ") +
                           (n < 0 ? std::strerror(errno) : "too long") + ")"));
  exe.resize(static_cast<size_t>(n));
  const std::string dir = exe.substr(0, exe.rfind('/') + 1);
  std::string installed = dir + SHOTGLAZE_MODULE_FROM_BIN + "/" + kModuleFile;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return dir + kModuleFile;
}

LoadedModule load_module() {
  LoadedModule m;
  Result<std::string> path = module_path();
  if (!path) {
    m.error = render_one_line(path.error());
    return m;
  }
  // Never closed: the decoders it makes run code of its own until the end.
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    m.error = dl_error_text();
    return m;
  }
  auto entry = reinterpret_cast<ShotglazeModuleEntry>(dlsym(handle, kShotglazeModuleEntry));
  if (entry == nullptr) {
    m.error = dl_error_text();
    return m;
  }
  m.openers = entry(kModuleInterface, sizeof(ModuleOpeners));
  if (m.openers == nullptr) m.error = *path + " was built for another version of shotglaze";
  return m;
}

Result<std::unique_ptr<Decoder>> open_through_module(DecoderOpener ModuleOpeners::*opener, std::string_view format,
                                                     std::span<const uint8_t> file) {
  static const LoadedModule module = load_module();
  if (module.openers == nullptr)
    return fail(Error::msg("The " + std::string(format) + " decoder could not be loaded: " + module.error));
  return (module.openers->*opener)(file);
}

}  // namespace

Result<std::unique_ptr<Decoder>> open_jpeg(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::jpeg, "Jpeg", file);
}
Result<std::unique_ptr<Decoder>> open_gif(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::gif, "Gif", file);
}
Result<std::unique_ptr<Decoder>> open_webp(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::webp, "WebP", file);
}
Result<std::unique_ptr<Decoder>> open_tiff(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::tiff, "Tiff", file);
}
Result<std::unique_ptr<Decoder>> open_exr(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::exr, "OpenExr", file);
}
Result<std::unique_ptr<Decoder>> open_dds(std::span<const uint8_t> file) {
  return open_through_module(&ModuleOpeners::dds, "Dds", file);
}

}  // namespace shotglaze
