// Walking the chunks of a PNG file held in memory, and the view of a file
// that the libspng path decodes: one without the ancillary chunks the program
// never uses (text, colour profiles, EXIF and the like), which libspng would
// otherwise read, inflate and keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace shotglaze {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

constexpr uint32_t png_chunk_type(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

inline uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct PngChunk {
  uint32_t type = 0;
  std::span<const uint8_t> body;
  size_t size = 0;  // of the whole chunk: length, type, body and CRC
  std::span<const uint8_t> checked;  // what the CRC covers: type and body
  uint32_t crc = 0;                  // as stored

  bool crc_ok() const;
};

// The chunk that starts at `at`, or nullopt when the file ends inside it or
// its length is above 2^31 - 1.
std::optional<PngChunk> read_png_chunk(std::span<const uint8_t> file, size_t at);

// The header chunk, when the file begins with the signature and a complete
// IHDR chunk of 13 bytes; its CRC is not checked.
std::optional<PngChunk> read_png_header(std::span<const uint8_t> file);

// An ancillary chunk of a registered-style name (letters only, reserved bit
// clear) other than tRNS: nothing the program decodes depends on it. Its CRC
// does not matter: libspng discards an ancillary chunk whose CRC is wrong,
// but only after reading and inflating it.
bool is_unused_chunk(const PngChunk& chunk);

// The file with every unused chunk between the header chunk and IEND replaced
// by an empty chunk of a private ancillary type that libspng discards, so the
// order of the other chunks is judged as before; nullopt when there is
// nothing to replace. Chunks from the first one that is cut short or too long
// on are kept as they are, as is everything when the file does not begin with
// the signature and a complete header chunk.
std::optional<std::vector<uint8_t>> without_unused_chunks(std::span<const uint8_t> file);

}  // namespace shotglaze
