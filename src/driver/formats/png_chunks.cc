/*
 * Splits a PNG held in memory into its chunks and builds a copy in which runs of ancillary chunks
 * are replaced. The signature and IHDR are checked first, and their sizes give the offset where
 * the walk over the other chunks starts. Each chunk read supplies the size that leads to the next,
 * until IEND or a chunk that does not fit. Chunks are views into the caller's bytes, which must
 * outlive them.
 */
#include "driver/formats/png_chunks.h"

#include <algorithm>

#include "handoff/zlib_deflate.h"

namespace shotglaze {
namespace {

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }

// Stands in for a dropped chunk: empty, ancillary, private, unknown to
// libspng. The CRC is filled in when it is used.
constexpr uint8_t kPlaceholderHead[8] = {0, 0, 0, 0, 's', 'h', 'G', 'z'};

}  // namespace

std::optional<PngChunk> read_png_chunk(std::span<const uint8_t> file, size_t at) {
  // Twelve bytes is a chunk with an empty body. Testing `at` first keeps the subtraction from
  // wrapping.
  if (at > file.size() || file.size() - at < 12) return std::nullopt;
  const uint32_t length = read_be32(&file[at]);
  if (length > 0x7fffffffu || file.size() - at - 12 < length) return std::nullopt;
  PngChunk chunk;
  chunk.type = read_be32(&file[at + 4]);
  chunk.body = file.subspan(at + 8, length);
  chunk.size = size_t{length} + 12;
  chunk.checked = file.subspan(at + 4, size_t{length} + 4);
  chunk.crc = read_be32(&file[at + 8 + length]);
  return chunk;
}

std::optional<PngChunk> read_png_header(std::span<const uint8_t> file) {
  if (file.size() < 8 || !std::equal(file.begin(), file.begin() + 8, kPngSignature)) return std::nullopt;
  std::optional<PngChunk> ihdr = read_png_chunk(file, 8);
  if (!ihdr || ihdr->type != png_chunk_type("IHDR") || ihdr->body.size() != 13) return std::nullopt;
  return ihdr;
}

bool PngChunk::crc_ok() const { return crc32(0, checked) == crc; }

bool is_unused_chunk(const PngChunk& chunk) {
  uint8_t name[4];
  for (int i = 0; i < 4; ++i) name[i] = static_cast<uint8_t>(chunk.type >> (24 - 8 * i));
  if (!std::all_of(name, name + 4, is_letter)) return false;
  // The case of the first letter marks ancillary, that of the third the reserved bit: tEXt passes,
  // IDAT fails. The placeholder's own type passes too.
  return is_lower(name[0]) && !is_lower(name[2]) && chunk.type != png_chunk_type("tRNS");
}

std::optional<std::vector<uint8_t>> without_unused_chunks(std::span<const uint8_t> file) {
  const std::optional<PngChunk> ihdr = read_png_header(file);
  if (!ihdr) return std::nullopt;
  const size_t first = 8 + ihdr->size;
  uint8_t placeholder[12];
  std::copy(kPlaceholderHead, kPlaceholderHead + 8, placeholder);
  const uint32_t crc = crc32(0, std::span<const uint8_t>(placeholder + 4, 4));
  for (int i = 0; i < 4; ++i) placeholder[8 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  // Two walks: the first sizes the copy (and finds most files have nothing
  // to drop), the second makes it. One placeholder stands for a run of
  // dropped chunks.
  std::vector<uint8_t> out;
  const auto walk = [&](bool copy) {
    // `kept_from` is where the bytes not yet copied begin; 0 means nothing was dropped, since
    // `first` is past the signature.
    size_t size = 0, at = first, kept_from = 0;
    bool in_run = false;
    for (std::optional<PngChunk> chunk; (chunk = read_png_chunk(file, at)); at += chunk->size) {
      if (chunk->type == png_chunk_type("IEND")) break;
      const bool drop = is_unused_chunk(*chunk);
      if (drop && !in_run) {
        // With chunks of 15 and 20 bytes dropped at 33, the first adds 33 + 12 = 45; the second
        // adds nothing and only moves `kept_from` to 68.
        size += at - kept_from + sizeof placeholder;
        if (copy) {
          out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(kept_from), file.begin() + static_cast<ptrdiff_t>(at));
          out.insert(out.end(), placeholder, placeholder + sizeof placeholder);
        }
      }
      if (drop) kept_from = at + chunk->size;
      in_run = drop;
    }
    if (kept_from == 0) return size_t{0};
    if (copy) out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(kept_from), file.end());
    return size + (file.size() - kept_from);
  };
  const size_t size = walk(false);
  if (size == 0) return std::nullopt;
  out.reserve(size);
  walk(true);
  return out;
}

}  // namespace shotglaze
