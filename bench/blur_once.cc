// One box blur of the made-up 3840 x 2160 screenshot at the radius given,
// for counting what a blur executes (bench/blur_counts.sh): nothing else
// runs, so the counts of two radii differ by what the blur itself does.
#include <cstdio>
#include <cstdlib>

#include "effects/box_blur.h"
#include "screenshot_art.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shotglaze_blur_once RADIUS\n");
    return 2;
  }
  const auto radius = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  // Which loops ran: under valgrind, say, the processor may look different.
  std::fprintf(stderr, "loops: %s\n", shotglaze::blur_target().c_str());
  const shotglaze::RgbaImage image = shotglaze::made_up_screenshot(3840, 2160);
  const shotglaze::RgbaImage blurred = shotglaze::box_blur(image, radius);
  // A checksum of a sample of the output keeps the blur from being dropped.
  unsigned sum = 0;
  for (size_t i = 0; i < blurred.pixels.size(); i += 4099) sum += blurred.pixels[i];
  std::printf("%u\n", sum);
  return 0;
}
