#include "driver/formats/png_inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace shotglaze {

struct ZlibInflater::State {
  inflate_state isal;
  uint8_t header[2] = {0, 0};
  int header_bytes = 0;  // of the two-byte zlib header, read so far
  bool broken = false;
  // ISA-L counts output in 32 bits; the rest of a larger buffer waits here.
  size_t out_rest = 0;

  // Hands ISA-L the next part of the output buffer once it has filled one.
  void top_up() {
    if (isal.avail_out != 0 || out_rest == 0) return;
    isal.avail_out = static_cast<uint32_t>(std::min<size_t>(out_rest, kPart));
    out_rest -= isal.avail_out;
  }
  static constexpr size_t kPart = size_t{1} << 30;
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  isal_inflate_init(&state_->isal);
  // The header is read here; ISA-L inflates the deflate data and checks the
  // Adler-32 that follows it.
  state_->isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
}

ZlibInflater::~ZlibInflater() = default;

void ZlibInflater::set_input(std::span<const uint8_t> piece) {
  state_->isal.next_in = const_cast<uint8_t*>(piece.data());
  state_->isal.avail_in = static_cast<uint32_t>(piece.size());
}

void ZlibInflater::set_output(std::span<uint8_t> out) {
  state_->isal.next_out = out.data();
  state_->isal.avail_out = 0;
  state_->out_rest = out.size();
  state_->top_up();
}

size_t ZlibInflater::input_left() const { return state_->isal.avail_in; }
size_t ZlibInflater::output_left() const { return state_->isal.avail_out + state_->out_rest; }

ZlibInflater::Step ZlibInflater::inflate() {
  State& st = *state_;
  if (st.broken) return Step::kBroken;
  inflate_state& s = st.isal;
  while (st.header_bytes < 2) {
    if (s.avail_in == 0) return Step::kNeedInput;
    st.header[st.header_bytes++] = *s.next_in++;
    --s.avail_in;
    if (st.header_bytes == 2) {
      const unsigned cmf = st.header[0], flg = st.header[1];
      // Deflate with a 32 KiB window, a valid check value, no dictionary.
      if (cmf != 0x78 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        st.broken = true;
        return Step::kBroken;
      }
    }
  }
  // ISA-L may hold bits of the stream (the end of the last block, the
  // checksum) after taking all input, so it is called even when the piece
  // is used up.
  for (;;) {
    st.top_up();
    if (s.block_state == ISAL_BLOCK_FINISH) return Step::kFinished;
    if (s.avail_out == 0) return Step::kOutputFull;
    const uint8_t* in = s.next_in;
    const uint8_t* out = s.next_out;
    if (isal_inflate(&s) != ISAL_DECOMP_OK) {
      st.broken = true;
      return Step::kBroken;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) return Step::kFinished;
    if (s.avail_out == 0 && st.out_rest == 0) return Step::kOutputFull;
    if (s.avail_in == 0 && s.avail_out != 0) return Step::kNeedInput;
    // Input and room are both left: a call that used neither would repeat.
    if (s.next_in == in && s.next_out == out) {
      st.broken = true;
      return Step::kBroken;
    }
  }
}

}  // namespace shotglaze
