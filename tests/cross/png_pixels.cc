// Decodes a PNG to 8-bit RGBA and writes a one-line header ("RGBA8 WIDTH HEIGHT")
// and the rows of pixels, so that two PNGs can be compared by their pixels
// with cmp, whatever deflate made their bytes. The cross test uses it.
//
// Usage: png_pixels IN.png OUT
#include <cstdio>
#include <fstream>
#include <optional>
#include <iterator>
#include <vector>

#include "support/png_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: png_pixels IN.png OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    std::perror(argv[1]);
    return 1;
  }
  const std::optional<shotglaze::RgbaImage> image = shotglaze::testing::decode_png_rgba8(png);
  if (!image) {
    std::fprintf(stderr, "png_pixels: %s is not a PNG that decodes\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fprintf(out, "RGBA8 %u %u\n", image->width, image->height) < 0 ||
      std::fwrite(image->pixels.data(), 1, image->pixels.size(), out) != image->pixels.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
