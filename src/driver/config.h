// The user's settings: "config.json" in "$HOME/.config/vantadesk", read once
// per run. There are no built-in defaults.
#pragma once

#include "driver/error.h"
#include "effects/effects_config.h"

namespace shotglaze {

struct Config {
  EffectsConfig screenshot;
  bool operator==(const Config&) const = default;
};

// Reads and parses the configuration file.
Result<Config> load_config();

}  // namespace shotglaze
