// The program's entry and its one control loop.
#pragma once

#include <span>
#include <string_view>

#include "driver/error.h"
#include "effects/effects_config.h"

namespace shotglaze {

// Runs the program on `args` (argv, the program's own name first, which is
// skipped). Writes every message to standard error and returns the exit
// status: 0 once every path was attempted, 1 for no path or a configuration
// that cannot be loaded.
int run(std::span<const char* const> args);

// Loads one image, applies the effects switched on in `settings` (then the
// background, when one is set), and hands the result to the editor,
// returning once the editor has ended.
Status process_image(std::string_view path, const EffectsConfig& settings);

}  // namespace shotglaze
