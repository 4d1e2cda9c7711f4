/*
 * Exports a constant table of decoder openers through one C-linkage function that first checks the
 * caller's interface number and table size.
 */
#include "driver/formats/format_module.h"

#include <type_traits>

#include "driver/formats/openers.h"

namespace {

// The order must match the members of ModuleOpeners: they share one type, so a swap would still
// compile.
constexpr shotglaze::ModuleOpeners kOpeners = {
    shotglaze::open_jpeg, shotglaze::open_gif, shotglaze::open_webp,
    shotglaze::open_tiff, shotglaze::open_exr, shotglaze::open_dds,
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const shotglaze::ModuleOpeners* shotglaze_module_openers(
    uint32_t interface, uint32_t table_size) {
  if (interface != shotglaze::kModuleInterface || table_size != sizeof(shotglaze::ModuleOpeners)) return nullptr;
  return &kOpeners;
}

// The type the program looks the entry up as.
static_assert(std::is_same_v<decltype(&shotglaze_module_openers), ShotglazeModuleEntry>);
