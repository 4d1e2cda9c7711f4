// The floor of the whole-process benchmark: the plainest job that turns a
// PNG file into a PNG on a pipe. It decodes with libspng to 8-bit RGBA,
// filters the rows with the project's adaptive filter, deflates them with
// libdeflate at level 1 into one IDAT chunk and writes the file to standard
// output. Nothing else: no effects, no editor.
//
// Usage: shotglaze_floor IN.png > OUT.png
#include <libdeflate.h>
#include <spng.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "effects/pixel_buffer.h"
#include "handoff/png_filter.h"

namespace {

// Turns the PNG named on the command line into a new PNG on standard output, holding each stage's
// whole result in memory before the next begins. The decoded pixels go through the row filter,
// then into one zlib stream, and put_chunk wraps that stream between the header and end chunks.
// Numbers in the container are big-endian, which is what put_be32 appends. Nothing is written
// until the whole file has been assembled, so a failure up to then leaves standard output empty.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

// The length field counts the data alone, while the CRC covers the type and the data; that is why
// the start of the type is remembered. For IEND the length is 0 and the CRC runs over 4 bytes.
void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t len) {
  put_be32(out, static_cast<uint32_t>(len));
  const size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  if (len != 0) out.insert(out.end(), data, data + len);
  put_be32(out, static_cast<uint32_t>(libdeflate_crc32(0, out.data() + from, 4 + len)));
}

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "shotglaze_floor: %s: %s\n", what, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: shotglaze_floor IN.png > OUT.png\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(argv[1], std::strerror(errno));
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  size_t size = 0;
  // The first failing call leaves its code in rc and the later ones are skipped, so the context is
  // freed in one place before the error is reported.
  int rc = spng_set_png_buffer(ctx, file.data(), file.size());
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  shotglaze::PixelBuffer pixels(rc == 0 ? size : 0);
  // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it such pixels would come
  // out opaque.
  if (rc == 0) rc = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  spng_ctx_free(ctx);
  if (rc != 0) return fail(argv[1], spng_strerror(rc));

  const size_t filtered_size = (size_t{ihdr.width} * 4 + 1) * ihdr.height;
  shotglaze::PixelBuffer filtered(filtered_size);
  shotglaze::filter_rgba_rows(pixels.data(), ihdr.width, ihdr.height, filtered.data());
  pixels.clear();

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  if (compressor == nullptr) return fail("libdeflate", "out of memory");
  const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  shotglaze::PixelBuffer zlib(bound);
  const size_t zlib_size = libdeflate_zlib_compress(compressor, filtered.data(), filtered_size, zlib.data(), bound);
  libdeflate_free_compressor(compressor);
  // libdeflate returns 0 when the output does not fit, and PNG limits a chunk's length to 2^31 - 1
  // bytes.
  if (zlib_size == 0 || zlib_size > 0x7fffffff) return fail("libdeflate", "the stream does not fit one chunk");
  filtered.clear();

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // After the 8-byte signature come IHDR with 12 + 13 = 25 bytes, 12 bytes around the stream, and
  // an empty IEND of 12. A stream of 1000 bytes gives a file of 1057.
  png.reserve(png.size() + 25 + 12 + zlib_size + 12);
  // The last three bytes stay zero: deflate compression, the standard filter set and no
  // interlacing.
  uint8_t header[13] = {0};
  for (int k = 0; k < 4; ++k) {
    header[k] = static_cast<uint8_t>(ihdr.width >> (24 - 8 * k));
    header[4 + k] = static_cast<uint8_t>(ihdr.height >> (24 - 8 * k));
  }
  header[8] = 8;  // bit depth
  header[9] = 6;  // RGBA
  put_chunk(png, "IHDR", header, sizeof header);
  put_chunk(png, "IDAT", zlib.data(), zlib_size);
  put_chunk(png, "IEND", nullptr, 0);

  // A pipe may take fewer bytes than offered, so each write resumes where the last one stopped. An
  // interrupted call is retried, and a write of 0 bytes is an error because the loop could
  // otherwise spin.
  for (size_t done = 0; done < png.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("standard output", n < 0 ? std::strerror(errno) : "wrote nothing");
    done += static_cast<size_t>(n);
  }
  return 0;
}
