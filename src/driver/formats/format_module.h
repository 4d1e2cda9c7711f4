// The module of the formats decoded through the larger libraries (JPEG, GIF,
// WebP, TIFF, OpenEXR, DDS): one table of their openers, looked up by name
// after the module is loaded.
#pragma once

#include <cstdint>

#include "driver/formats/decoder.h"

namespace shotglaze {

struct ModuleOpeners {
  DecoderOpener jpeg, gif, webp, tiff, exr, dds;
};

// Changes whenever the table or any type that crosses it changes; a module
// built from other sources than the program is refused.
inline constexpr uint32_t kModuleInterface = 1;

}  // namespace shotglaze

// The one symbol the module exports. Given the program's interface version
// and sizeof(ModuleOpeners), it returns the table, or null when the module
// was built for another one.
extern "C" {
using ShotglazeModuleEntry = const shotglaze::ModuleOpeners* (*)(uint32_t interface, uint32_t table_size);
inline constexpr const char kShotglazeModuleEntry[] = "shotglaze_module_openers";
}
