// The user's settings: "config.json" in "$HOME/.config/vantadesk", read once
// per run. There are no built-in defaults: the file must hold every setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/error.h"
#include "effects/effects_config.h"

namespace shotglaze {

struct Config {
  EffectsConfig screenshot;
  bool operator==(const Config&) const = default;
};

// The path of the configuration file under `home` (the value of HOME, or
// nullopt when it is unset). Fails with "Could not determine HOME directory"
// when `home` is unset or not UTF-8; an empty `home` gives a relative path.
Result<std::string> config_path(std::optional<std::string_view> home);

// Maps a JSON text (UTF-8) onto Config. On failure the error is the one
// message of the reader, ending in " at line {} column {}".
Result<Config> parse_config(std::string_view text);

// Reads the file at `path` and parses it. Errors: "Failed to read config at
// {path}" over the system's error or "stream did not contain valid UTF-8";
// "Failed to parse JSON config at {path}" over the parse_config message.
Result<Config> load_config_file(const std::string& path);

// The path of the wallpaper `image` as a configuration file at `config_file`
// names it: a leading "~/" stands for `home` (joined as config_path joins),
// an absolute path stays, and any other path is relative to the folder that
// holds `config_file`.
std::string resolve_background_image(std::string_view image, std::string_view home, std::string_view config_file);

// load_config_file(config_path($HOME)), with background_image resolved by
// resolve_background_image.
Result<Config> load_config();

}  // namespace shotglaze
