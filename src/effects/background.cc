#include "effects/background.h"

#include <cstring>

#include "effects/pixmap.h"
#include "effects/raster.h"

namespace shotglaze {
namespace {

Result<RgbaImage> lay_over(RgbaImage image, std::array<uint8_t, 4> color) {
  // The canvas comes first: it refuses the sizes no pixmap can have before
  // the image is touched.
  Result<Pixmap> canvas = Pixmap::create(image.width, image.height);
  if (!canvas) return fail(std::move(canvas.error()));
  const uint8_t alpha = color[3];
  const uint8_t fill[4] = {premultiply_channel(color[0], alpha), premultiply_channel(color[1], alpha),
                           premultiply_channel(color[2], alpha), alpha};
  if (alpha != 0) {  // a new pixmap is transparent black already
    uint8_t* p = canvas->data();
    const size_t pixels = size_t{canvas->width()} * canvas->height();
    for (size_t i = 0; i < pixels; ++i, p += 4) std::memcpy(p, fill, 4);
  }

  Result<Pixmap> picture = image_to_pixmap(std::move(image));
  if (!picture) return fail(std::move(picture.error()));
  if (Status drawn = draw(*picture, *canvas, 0, 0, DrawOp::Over); !drawn) return fail(std::move(drawn.error()));
  return pixmap_to_image(std::move(*canvas));
}

}  // namespace

Result<RgbaImage> apply_background(RgbaImage image, std::array<uint8_t, 4> color) {
  return with_context(lay_over(std::move(image), color), "Failed to apply background");
}

}  // namespace shotglaze
