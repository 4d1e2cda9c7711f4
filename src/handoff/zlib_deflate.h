// ZlibDeflate: a zlib stream (RFC 1950) compressed a piece at a time at the
// fastest setting. The build chooses the library: zlib_deflate_isal.cc
// (ISA-L's deflate, which streams) or zlib_deflate_libdeflate.cc (libdeflate
// at level 1, which compresses the whole input at once, so it keeps the
// pieces until the last one). Nothing outside them sees its types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/error.h"

namespace shotglaze {

class ZlibDeflate {
 public:
  ZlibDeflate();
  ZlibDeflate(ZlibDeflate&&) noexcept;
  ZlibDeflate& operator=(ZlibDeflate&&) noexcept;
  ~ZlibDeflate();

  struct Progress {
    size_t consumed = 0;  // bytes taken from the input
    size_t produced = 0;  // bytes written to the output
  };

  // Compresses as much of `in` as it can into `out`. With `last` the input
  // is the rest of the data, and the stream ends after it once there is
  // room; until then finished() is false and the call is repeated with
  // fresh output room (and what is left of the input).
  Result<Progress> compress(std::span<const uint8_t> in, std::span<uint8_t> out, bool last);

  // The whole stream, trailer included, has been written.
  bool finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 of PNG chunks (and of gzip and zlib's crc32), continued from
// `crc` over `data`; start with 0.
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data);

}  // namespace shotglaze
