#include "effects/rounded_corners.h"

namespace shotglaze {

// Placeholder until the rasteriser lands: passes the image through.
Result<RgbaImage> apply_rounded_corners(RgbaImage image, float) { return image; }

}  // namespace shotglaze
