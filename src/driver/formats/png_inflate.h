// A zlib inflater behind a small interface, that can be fed a stream
// in pieces (one per IDAT chunk) and write into more than one output buffer.
// The build chooses the library: png_inflate_isal.cc (ISA-L) or
// png_inflate_zlib.cc; nothing outside them sees its types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace shotglaze {

// Inflates one zlib stream. Only streams that declare deflate with the full
// 32 KiB window and no preset dictionary are taken; anything else counts as
// broken. The Adler-32 trailer is verified.
class ZlibInflater {
 public:
  enum class Step {
    kNeedInput,   // the input piece is used up and the stream goes on
    kOutputFull,  // the output buffer is full and the stream goes on
    kFinished,    // the stream and its checksum are complete
    kBroken,      // invalid data, a wrong checksum or an unaccepted header
  };

  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // The next piece of the stream; the previous one must be used up. The
  // bytes must stay valid until the next call of set_input.
  void set_input(std::span<const uint8_t> piece);
  // Where inflated bytes go next. Earlier output may be overwritten: the
  // inflater keeps what later matches refer back to.
  void set_output(std::span<uint8_t> out);
  Step inflate();

  // Bytes of the current input piece not yet consumed.
  size_t input_left() const;
  // Bytes of the current output buffer not yet written.
  size_t output_left() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shotglaze
