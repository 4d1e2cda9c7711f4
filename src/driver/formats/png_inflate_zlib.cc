// The inflater over zlib, for systems without ISA-L. (libdeflate, which
// deflates there, only inflates a whole stream into one buffer at once.)
#include <zlib.h>

#include <algorithm>

#include "driver/formats/png_inflate.h"

namespace shotglaze {

struct ZlibInflater::State {
  z_stream z{};
  bool ready = false;  // inflateInit succeeded
  uint8_t header[2] = {0, 0};
  int header_bytes = 0;  // of the two-byte zlib header, read so far
  bool broken = false;
  bool finished = false;
  // zlib counts in 32 bits; the rest of a larger buffer waits here.
  size_t out_rest = 0;

  // Hands zlib the next part of the output buffer once it has filled one.
  void top_up() {
    if (z.avail_out != 0 || out_rest == 0) return;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out_rest, kPart));
    out_rest -= z.avail_out;
  }
  static constexpr size_t kPart = size_t{1} << 30;

  ~State() {
    if (ready) inflateEnd(&z);
  }
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  // zlib reads the header too (handed to it once checked here), inflates
  // and checks the Adler-32 that follows.
  state_->ready = inflateInit(&state_->z) == Z_OK;
}

ZlibInflater::~ZlibInflater() = default;

void ZlibInflater::set_input(std::span<const uint8_t> piece) {
  // zlib reads the input through a pointer to non-const and never writes it.
  state_->z.next_in = const_cast<uint8_t*>(piece.data());
  state_->z.avail_in = static_cast<uInt>(piece.size());
}

void ZlibInflater::set_output(std::span<uint8_t> out) {
  state_->z.next_out = out.data();
  state_->z.avail_out = 0;
  state_->out_rest = out.size();
  state_->top_up();
}

size_t ZlibInflater::input_left() const { return state_->z.avail_in; }
size_t ZlibInflater::output_left() const { return state_->z.avail_out + state_->out_rest; }

ZlibInflater::Step ZlibInflater::inflate() {
  State& st = *state_;
  if (st.broken || !st.ready) return Step::kBroken;
  z_stream& z = st.z;
  while (st.header_bytes < 2) {
    if (z.avail_in == 0) return Step::kNeedInput;
    st.header[st.header_bytes++] = *z.next_in++;
    --z.avail_in;
    if (st.header_bytes == 2) {
      const unsigned cmf = st.header[0], flg = st.header[1];
      // Deflate with a 32 KiB window, a valid check value, no dictionary.
      if (cmf != 0x78 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        st.broken = true;
        return Step::kBroken;
      }
      // zlib takes the header it would have read itself.
      // (It wants an output pointer even where it writes nothing.)
      Bytef* in = z.next_in;
      const uInt in_left = z.avail_in;
      Bytef* out = z.next_out;
      Bytef no_room = 0;
      if (out == nullptr) z.next_out = &no_room;
      z.next_in = st.header;
      z.avail_in = 2;
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      const bool taken = z.avail_in == 0;
      z.next_in = in;
      z.avail_in = in_left;
      if (out == nullptr) z.next_out = nullptr;
      if ((rc != Z_OK && rc != Z_BUF_ERROR) || !taken) {
        st.broken = true;
        return Step::kBroken;
      }
    }
  }
  for (;;) {
    st.top_up();
    if (st.finished) return Step::kFinished;
    if (z.avail_out == 0) return Step::kOutputFull;
    const Bytef* in = z.next_in;
    const Bytef* out = z.next_out;
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      st.finished = true;
      return Step::kFinished;
    }
    // Z_BUF_ERROR: nothing could be done with the input and room given.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      st.broken = true;
      return Step::kBroken;
    }
    if (z.avail_out == 0 && st.out_rest == 0) return Step::kOutputFull;
    if (z.avail_in == 0 && z.avail_out != 0) return Step::kNeedInput;
    // Input and room are both left: a call that used neither would repeat.
    if (z.next_in == in && z.next_out == out) {
      st.broken = true;
      return Step::kBroken;
    }
  }
}

}  // namespace shotglaze
