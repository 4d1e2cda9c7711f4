#include "effects/drop_shadow.h"

namespace shotglaze {

// Placeholder until the rasteriser lands: passes the image through.
Result<RgbaImage> apply_drop_shadow(const RgbaImage& image, const EffectsConfig&) { return image; }

}  // namespace shotglaze
