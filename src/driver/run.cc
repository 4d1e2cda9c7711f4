/*
 * Takes the command-line paths one at a time through loading, the effects, PNG encoding and the
 * editor, and turns failures into messages on standard error. The configuration is loaded once,
 * before the first path, and a failure there ends the run. Within one image each effect consumes
 * the picture and gives back a new one, so the first failing step ends that image's work. One
 * Wallpaper outlives the loop and carries its pixels, or its error, from image to image.
 */
#include "driver/run.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/config.h"
#include "driver/load_image.h"
#include "driver/text.h"
#include "effects/background.h"
#include "effects/border.h"
#include "effects/drop_shadow.h"
#include "effects/padding.h"
#include "effects/rounded_corners.h"
#include "handoff/editor.h"
#include "handoff/encode_png.h"

namespace shotglaze {
namespace {

void print_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

Result<const Pixmap*> Wallpaper::get() {
  if (!path_) return nullptr;
  // Passed without std::move, because the stored error must serve later images too.
  if (error_) return fail(*error_);
  if (!pixmap_) {
    Result<RgbaImage> image = load_image(*path_);
    if (!image) {
      error_ = std::move(image.error());
      return fail(*error_);
    }
    Result<Pixmap> pixmap = image_to_pixmap(std::move(*image));
    if (!pixmap) {
      error_ = std::move(pixmap.error());
      return fail(*error_);
    }
    pixmap_ = std::move(*pixmap);
    opaque_ = all_opaque(*pixmap_);
  }
  // Points into this object, so it is good only while the Wallpaper lives; pixmap_ is not assigned
  // again once set.
  return &*pixmap_;
}

Status process_image(std::string_view path, const EffectsConfig& settings, Wallpaper& wallpaper) {
  Result<RgbaImage> image = load_image(path);
  if (!image) return fail(std::move(image.error()));
  if (settings.rounded_corners) {
    image = apply_rounded_corners(std::move(*image), settings.corner_radius);
    if (!image) return fail(std::move(image.error()));
  }
  if (settings.border) {
    image = apply_border(std::move(*image), *settings.border, settings.rounded_corners, settings.corner_radius);
    if (!image) return fail(std::move(image.error()));
  }
  // With the shadow on, the padding makes the padded canvas and the shadow
  // lays the image straight onto it: its canvas is the whole padded canvas,
  // and the image is not copied into the padding first. A layout that fails
  // is left for the shadow to report, after the padding as always.
  std::optional<PaddedCanvas> room;
  if (settings.padding) {
    Margins later;
    bool onto_room = false;
    if (settings.drop_shadow) {
      if (Result<ShadowLayout> at = shadow_layout(image->width, image->height, settings)) {
        // The space the shadow needs left, above, right and below. A 100x50 image placed at (20,
        // 10) on a 140x90 canvas gives 20, 10, 140 - 100 - 20 = 20 and 90 - 50 - 10 = 30.
        later = {at->image_x, at->image_y, at->canvas_width - image->width - at->image_x,
                 at->canvas_height - image->height - at->image_y};
        onto_room = true;
      }
    }
    if (onto_room) {
      Result<std::optional<PaddedCanvas>> canvas =
          padded_canvas(image->width, image->height, later, *settings.padding);
      if (!canvas) return fail(std::move(canvas.error()));
      room = std::move(*canvas);
    } else {
      image = apply_padding(std::move(*image), later, *settings.padding);
      if (!image) return fail(std::move(image.error()));
    }
  }
  if (settings.drop_shadow) {
    // room is empty when padding is off, the layout failed or padded_canvas gave no canvas. When
    // it is set, the image has not been padded yet, since padded_canvas took only its size.
    Result<RgbaImage> shadowed = room ? apply_drop_shadow(std::move(*image), settings, std::move(*room))
                                      : apply_drop_shadow(std::move(*image), settings);
    if (!shadowed) return fail(std::move(shadowed.error()));
    *image = std::move(*shadowed);
  }
  if (settings.background_color || settings.background_image || settings.background_gradient) {
    Result<const Pixmap*> paper = wallpaper.get();
    if (!paper) return fail(std::move(paper.error()).context("Failed to apply background"));
    // *paper is null when only a colour or a gradient is set. opaque() describes the wallpaper
    // only once get() has loaded it, so get() comes first.
    const BackgroundLayers layers{settings.background_color, *paper, settings.background_gradient,
                                  wallpaper.opaque()};
    image = apply_background(std::move(*image), layers);
    if (!image) return fail(std::move(image.error()));
  }
  Result<std::vector<uint8_t>> png = encode_png(*image);
  if (!png) return fail(std::move(png.error()));
  // Only the PNG needs to live while the editor runs.
  *image = RgbaImage();
  return open_in_editor(std::move(*png), path);
}

int run(std::span<const char* const> args) {
  // Also covers the empty span that main passes when argc is 0; subspan(1) below needs at least
  // one element.
  if (args.size() <= 1) {
    print_stderr("Usage: shotglaze <image> [image2 ...]\nNo image paths provided.\n");
    return 1;
  }
  // Writing into the pipe of an editor that has gone must return EPIPE, not
  // end the program.
  std::signal(SIGPIPE, SIG_IGN);

  Result<Config> config = load_config();
  if (!config) {
    print_stderr(render_report(std::move(config.error()).context("Failed to load config")));
    return 1;
  }
  const EffectsConfig& settings = config->screenshot;
  Wallpaper wallpaper(settings.background_image);

  for (const char* arg : args.subspan(1)) {
    const std::string_view path(arg);
    Status status = is_valid_utf8(path)
                        ? process_image(path, settings, wallpaper)
                        : fail(Error::msg("The path is not valid UTF-8"));
    // A failed path is reported and the loop goes on, so the exit status stays 0.
    if (!status) {
      const std::string shown = is_valid_utf8(path) ? std::string(path) : utf8_lossy(path);
      print_stderr("Error processing '" + shown + "': " + render_one_line(status.error()) + "\n");
    }
  }
  return 0;
}

}  // namespace shotglaze
