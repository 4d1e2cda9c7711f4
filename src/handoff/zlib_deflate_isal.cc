#include "handoff/zlib_deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace shotglaze {

// ISA-L's level 1: its fastest level that searches for matches. Level 0
// is no faster on screenshots and its streams are some 40 % larger; levels
// 2 and 3 are no smaller at level 1's speed or slower for little gain.
//
// Neither the stream nor the level buffer is cleared first: isal_deflate_init
// sets up the stream, and the compressor clears the hash tables it keeps in
// the level buffer before it reads them. Clearing some 350 KiB would cost
// a small image more than compressing it.
struct ZlibDeflate::State {
  isal_zstream stream;
  std::unique_ptr<uint8_t[]> level_buf{new uint8_t[kLevelBufSize]};
  static constexpr size_t kLevelBufSize = ISAL_DEF_LVL1_DEFAULT;
};

namespace {

// isal_zstream counts in 32 bits; larger spans are handed over in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;

std::string isal_message(int rc) {
  switch (rc) {
    case INVALID_FLUSH: return "deflate: invalid flush";
    case ISAL_INVALID_LEVEL: return "deflate: invalid compression level";
    case ISAL_INVALID_LEVEL_BUF: return "deflate: level buffer too small";
    case ISAL_INVALID_STATE: return "deflate: invalid state";
    default: return "deflate failed (ISA-L error " + std::to_string(rc) + ")";
  }
}

}  // namespace

ZlibDeflate::ZlibDeflate() : state_(new State) {
  isal_zstream& s = state_->stream;
  isal_deflate_init(&s);
  s.level = 1;
  s.level_buf = state_->level_buf.get();
  s.level_buf_size = static_cast<uint32_t>(State::kLevelBufSize);
  s.gzip_flag = IGZIP_ZLIB;
  s.flush = NO_FLUSH;
}

ZlibDeflate::ZlibDeflate(ZlibDeflate&&) noexcept = default;
ZlibDeflate& ZlibDeflate::operator=(ZlibDeflate&&) noexcept = default;
ZlibDeflate::~ZlibDeflate() = default;

Result<ZlibDeflate::Progress> ZlibDeflate::compress(std::span<const uint8_t> in, std::span<uint8_t> out,
                                                    bool last) {
  isal_zstream& s = state_->stream;
  const size_t in_piece = std::min(in.size(), kMaxPiece);
  const size_t out_piece = std::min(out.size(), kMaxPiece);
  // ISA-L reads the input through a pointer to non-const and never writes it.
  s.next_in = const_cast<uint8_t*>(in.data());
  s.avail_in = static_cast<uint32_t>(in_piece);
  s.next_out = out.data();
  s.avail_out = static_cast<uint32_t>(out_piece);
  s.end_of_stream = last && in_piece == in.size() ? 1 : 0;
  if (const int rc = isal_deflate(&s); rc != COMP_OK) return fail(Error::msg(isal_message(rc)));
  return Progress{in_piece - s.avail_in, out_piece - s.avail_out};
}

bool ZlibDeflate::finished() const { return state_->stream.internal_state.state == ZSTATE_END; }

uint32_t crc32(uint32_t crc, std::span<const uint8_t> data) {
  return crc32_gzip_refl(crc, data.data(), data.size());
}

}  // namespace shotglaze
