// Writes the made-up example screenshot as a PNG.
//
// Usage: make_example_screenshot OUT.png [WIDTH HEIGHT [desktop | photo | wallpaper]]
//
// With "desktop" it draws the busier picture the benchmarks use, with
// "photo" the same windows over a grainy, photograph-like wallpaper, and with
// "wallpaper" the gallery's wallpaper.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handoff/encode_png.h"
#include "screenshot_art.h"

int main(int argc, char** argv) {
  const bool desktop = argc == 5 && std::strcmp(argv[4], "desktop") == 0;
  const bool photo = argc == 5 && std::strcmp(argv[4], "photo") == 0;
  const bool wallpaper = argc == 5 && std::strcmp(argv[4], "wallpaper") == 0;
  if (argc != 2 && argc != 4 && !desktop && !photo && !wallpaper) {
    std::fprintf(stderr, "Usage: make_example_screenshot OUT.png [WIDTH HEIGHT [desktop | photo | wallpaper]]\n");
    return 2;
  }
  const uint32_t w = argc >= 4 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1280;
  const uint32_t h = argc >= 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 800;
  if (w == 0 || h == 0) {
    std::fprintf(stderr, "make_example_screenshot: WIDTH and HEIGHT must be positive numbers\n");
    return 2;
  }
  const shotglaze::RgbaImage img =
      desktop     ? shotglaze::made_up_desktop(w, h)
      : photo     ? shotglaze::made_up_photo_desktop(w, h)
      : wallpaper ? shotglaze::made_up_wallpaper(w, h)
                  : shotglaze::made_up_screenshot(w, h);
  shotglaze::Result<std::vector<uint8_t>> png = shotglaze::encode_png(img);
  if (!png) {
    std::fprintf(stderr, "%s\n", shotglaze::render_one_line(png.error()).c_str());
    return 1;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(png->data(), 1, png->size(), out) != png->size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
