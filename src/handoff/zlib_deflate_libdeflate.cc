// ZlibDeflate over libdeflate, for systems without ISA-L. libdeflate only
// compresses a whole buffer in one call: the pieces are gathered until the
// last one, compressed at level 1 (its fastest that searches for matches),
// and the stream is handed out as room is given.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "handoff/zlib_deflate.h"

namespace shotglaze {

struct ZlibDeflate::State {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<uint8_t> input;   // every piece so far, until the stream is made
  std::vector<uint8_t> stream;  // the whole zlib stream, once the input is complete
  size_t handed_out = 0;        // bytes of the stream written to the caller's room
  bool compressed = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { libdeflate_free_compressor(compressor); }
};

ZlibDeflate::ZlibDeflate() : state_(new State) {}
ZlibDeflate::ZlibDeflate(ZlibDeflate&&) noexcept = default;
ZlibDeflate& ZlibDeflate::operator=(ZlibDeflate&&) noexcept = default;
ZlibDeflate::~ZlibDeflate() = default;

Result<ZlibDeflate::Progress> ZlibDeflate::compress(std::span<const uint8_t> in, std::span<uint8_t> out,
                                                    bool last) {
  State& st = *state_;
  if (st.compressor == nullptr) return fail(Error::msg("deflate: out of memory for the compressor"));
  Progress progress;
  if (!st.compressed) {
    st.input.insert(st.input.end(), in.begin(), in.end());
    progress.consumed = in.size();
    if (!last) return progress;
    st.stream.resize(libdeflate_zlib_compress_bound(st.compressor, st.input.size()));
    const size_t n = libdeflate_zlib_compress(st.compressor, st.input.data(), st.input.size(), st.stream.data(),
                                              st.stream.size());
    if (n == 0) return fail(Error::msg("deflate: the stream did not fit in its bound"));
    st.stream.resize(n);
    st.input = {};
    st.compressed = true;
  } else if (!in.empty()) {
    return fail(Error::msg("deflate: input after the end of the stream"));
  }
  progress.produced = std::min(out.size(), st.stream.size() - st.handed_out);
  if (progress.produced != 0) std::memcpy(out.data(), st.stream.data() + st.handed_out, progress.produced);
  st.handed_out += progress.produced;
  return progress;
}

bool ZlibDeflate::finished() const { return state_->compressed && state_->handed_out == state_->stream.size(); }

uint32_t crc32(uint32_t crc, std::span<const uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace shotglaze
