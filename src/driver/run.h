// The program's entry and its one control loop.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/error.h"
#include "effects/effects_config.h"
#include "effects/pixmap.h"

namespace shotglaze {

// The wallpaper of `background_image`, decoded by load_image the first time
// an image asks for it and kept, premultiplied, for the rest of the run. A
// wallpaper that cannot be loaded gives the same error to every image.
class Wallpaper {
 public:
  explicit Wallpaper(std::optional<std::string> path) : path_(std::move(path)) {}
  // nullptr when no wallpaper is set; the loader's error when it cannot be
  // loaded.
  Result<const Pixmap*> get();
  // Whether the loaded wallpaper has no translucent pixel.
  bool opaque() const { return opaque_; }

 private:
  std::optional<std::string> path_;
  std::optional<Pixmap> pixmap_;
  bool opaque_ = false;
  std::optional<Error> error_;
};

// Runs the program on `args` (argv, the program's own name first, which is
// skipped). Writes every message to standard error and returns the exit
// status: 0 once every path was attempted, 1 for no path or a configuration
// that cannot be loaded.
int run(std::span<const char* const> args);

// Loads one image, applies the effects switched on in `settings` (the
// corners, the border, the padding, the shadow, then the background layers
// that are set), and hands the result to the editor, returning once the
// editor has ended. `wallpaper` serves background_image.
Status process_image(std::string_view path, const EffectsConfig& settings, Wallpaper& wallpaper);

}  // namespace shotglaze
