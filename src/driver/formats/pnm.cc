// The PNM family, read here: P1 to P6 (PBM, PGM, PPM, ASCII and binary) and
// P7 (PAM). Only the first image of a file is read.
//
// Samples are scaled to the full range of the output depth, rounding to
// nearest: a maxval up to 255 gives 8-bit samples v * 255 / maxval, a larger
// one 16-bit samples v * 65535 / maxval, which the shared conversion takes
// to 8 bits. A maxval of 255 or 65535 keeps the samples as they are. PBM's
// 1 is black; PAM's BLACKANDWHITE is grey with 0 black, as in PGM.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/formats/openers.h"

namespace shotglaze {
namespace {

Error truncated() { return Error::msg("The PNM file is truncated"); }
Error bad_header(std::string_view what) { return Error::msg("Invalid PNM header: " + std::string(what)); }

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the whitespace-separated tokens of a header or an ASCII raster,
// skipping comments from '#' to the end of the line.
class Tokens {
 public:
  Tokens(std::span<const uint8_t> file, size_t at) : file_(file), at_(at) {}
  size_t position() const { return at_; }

  void skip_space() {
    while (at_ < file_.size()) {
      if (file_[at_] == '#') {
        while (at_ < file_.size() && file_[at_] != '\n' && file_[at_] != '\r') ++at_;
      } else if (is_space(file_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }

  // A decimal number no larger than `max`; `digits` limits how many digits
  // it takes (PBM's ASCII samples are single digits that may touch).
  Result<uint32_t> number(uint32_t max, Error (*on_end)(), size_t digits = 10) {
    skip_space();
    if (at_ >= file_.size()) return fail(on_end());
    if (!is_digit(file_[at_])) return fail(Error::msg("Invalid PNM data: expected a number"));
    uint64_t v = 0;
    for (size_t n = 0; n < digits && at_ < file_.size() && is_digit(file_[at_]); ++n, ++at_) {
      v = v * 10 + (file_[at_] - '0');
      if (v > max) return fail(Error::msg("Invalid PNM data: number out of range"));
    }
    return static_cast<uint32_t>(v);
  }

 private:
  std::span<const uint8_t> file_;
  size_t at_;
};

struct PnmHeader {
  char kind = 0;  // '1' to '7'
  uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  size_t data_at = 0;

  bool ascii() const { return kind >= '1' && kind <= '3'; }
  bool bitmap() const { return kind == '1' || kind == '4'; }
  PixelLayout layout() const {
    return {static_cast<uint8_t>(depth), maxval > 255 ? SampleType::U16 : SampleType::U8};
  }
};

Error header_end() { return truncated(); }

Status read_pam_header(std::span<const uint8_t> file, PnmHeader& h) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  size_t at = 2;
  bool have[4] = {};
  uint32_t* fields[4] = {&h.width, &h.height, &h.depth, &h.maxval};
  static constexpr std::string_view kNames[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  std::string tuple_type;
  for (;;) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) return fail(truncated());
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t gap = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view key = line.substr(0, gap);
    std::string_view value = line.substr(gap);
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      if (!tuple_type.empty()) tuple_type += ' ';
      tuple_type += value;
      continue;
    }
    size_t i = 0;
    while (i < 4 && key != kNames[i]) ++i;
    if (i == 4) return fail(bad_header("unknown PAM header line"));
    uint64_t v = 0;
    if (value.empty()) return fail(bad_header("missing value in PAM header"));
    for (char c : value) {
      if (!is_digit(static_cast<uint8_t>(c))) return fail(bad_header("bad number in PAM header"));
      v = v * 10 + (c - '0');
      if (v > UINT32_MAX) return fail(bad_header("number out of range"));
    }
    *fields[i] = static_cast<uint32_t>(v);
    have[i] = true;
  }
  for (bool b : have)
    if (!b) return fail(bad_header("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL"));
  struct TupleType {
    std::string_view name;
    uint32_t depth;
  };
  static constexpr TupleType kTypes[] = {
      {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3},
      {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
  };
  if (tuple_type.empty()) {
    if (h.depth < 1 || h.depth > 4) return fail(bad_header("unsupported PAM depth"));
  } else {
    const TupleType* found = nullptr;
    for (const TupleType& t : kTypes)
      if (t.name == tuple_type) found = &t;
    if (found == nullptr) return fail(bad_header("unsupported PAM tuple type"));
    if (found->depth != h.depth) return fail(bad_header("PAM depth does not match the tuple type"));
  }
  h.data_at = at;
  return {};
}

Result<PnmHeader> read_header(std::span<const uint8_t> file) {
  if (file.size() < 3) return fail(truncated());
  // A comment may follow the magic number at once ("P6#...").
  if (file[0] != 'P' || file[1] < '1' || file[1] > '7' || !(is_space(file[2]) || file[2] == '#'))
    return fail(bad_header("no P1 to P7 signature"));
  PnmHeader h;
  h.kind = static_cast<char>(file[1]);
  if (h.kind == '7') {
    if (Status s = read_pam_header(file, h); !s) return fail(std::move(s.error()));
  } else {
    Tokens t(file, 2);
    Result<uint32_t> w = t.number(UINT32_MAX, header_end);
    if (!w) return fail(std::move(w.error()));
    Result<uint32_t> hh = t.number(UINT32_MAX, header_end);
    if (!hh) return fail(std::move(hh.error()));
    h.width = *w;
    h.height = *hh;
    if (!h.bitmap()) {
      Result<uint32_t> m = t.number(UINT32_MAX, header_end);
      if (!m) return fail(std::move(m.error()));
      h.maxval = *m;
    }
    h.depth = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    if (h.ascii()) {
      h.data_at = t.position();
    } else {
      // One whitespace character separates the header from a binary raster;
      // a comment may stand before it, ended by that character.
      size_t at = t.position();
      if (at < file.size() && file[at] == '#')
        while (at < file.size() && file[at] != '\n' && file[at] != '\r') ++at;
      h.data_at = at + 1;
      if (h.data_at > file.size()) return fail(truncated());
      if (!is_space(file[h.data_at - 1])) return fail(bad_header("no whitespace after the header"));
    }
  }
  if (h.width == 0 || h.height == 0) return fail(bad_header("zero width or height"));
  if (h.maxval == 0 || h.maxval > 65535) return fail(bad_header("maxval outside 1 to 65535"));
  return h;
}

// Maps `count` big-endian samples of `Bytes` bytes through `scale` into
// 8-bit (one byte in) or 16-bit (two bytes in) output; false when a sample
// is above the maxval.
template <size_t Bytes>
bool scale_samples(const uint8_t* p, size_t count, const std::vector<uint16_t>& scale, uint8_t* out) {
  const size_t limit = scale.size();
  for (size_t i = 0; i < count; ++i, p += Bytes) {
    const uint32_t v = Bytes == 2 ? uint32_t{p[0]} << 8 | p[1] : p[0];
    if (v >= limit) return false;
    if constexpr (Bytes == 2) {
      std::memcpy(out + i * 2, &scale[v], 2);
    } else {
      out[i] = static_cast<uint8_t>(scale[v]);
    }
  }
  return true;
}

class PnmDecoder final : public Decoder {
 public:
  PnmDecoder(std::span<const uint8_t> file, PnmHeader h) : file_(file), h_(h) {}

  ImageInfo info() const override { return {h_.width, h_.height, h_.layout()}; }

  Result<NativeImage> decode(uint64_t) override {
    const ImageInfo inf = info();
    const size_t samples = size_t{inf.width} * inf.height * h_.depth;
    NativeImage out{inf.width, inf.height, inf.layout, PixelBuffer(inf.byte_size())};
    if (h_.bitmap()) {
      if (Status s = h_.ascii() ? read_ascii_bitmap(out.bytes) : read_binary_bitmap(out.bytes); !s)
        return fail(std::move(s.error()));
      return out;
    }
    // Every sample value mapped once to its output value.
    const bool deep = inf.layout.sample == SampleType::U16;
    const uint64_t top = deep ? 65535 : 255, m = h_.maxval;
    std::vector<uint16_t> scale(m + 1);
    for (uint64_t v = 0; v <= m; ++v) scale[v] = static_cast<uint16_t>((v * top + m / 2) / m);

    if (h_.ascii()) {
      Tokens t(file_, h_.data_at);
      for (size_t i = 0; i < samples; ++i) {
        Result<uint32_t> v = t.number(h_.maxval, truncated);
        if (!v) return fail(std::move(v.error()));
        if (deep) {
          std::memcpy(&out.bytes[i * 2], &scale[*v], 2);
        } else {
          out.bytes[i] = static_cast<uint8_t>(scale[*v]);
        }
      }
      return out;
    }
    const size_t bytes = h_.maxval > 255 ? 2 : 1;
    if (file_.size() - h_.data_at < samples * bytes) return fail(truncated());
    const uint8_t* p = file_.data() + h_.data_at;
    if (h_.maxval == 255) {
      std::memcpy(out.bytes.data(), p, samples);
      return out;
    }
    // Two bytes a sample exactly when the output is 16-bit.
    const bool ok = bytes == 2 ? scale_samples<2>(p, samples, scale, out.bytes.data())
                               : scale_samples<1>(p, samples, scale, out.bytes.data());
    if (!ok) return fail(Error::msg("Invalid PNM data: sample above maxval"));
    return out;
  }

 private:
  // PBM: 1 is black.
  Status read_ascii_bitmap(PixelBuffer& out) const {
    Tokens t(file_, h_.data_at);
    for (uint8_t& px : out) {
      Result<uint32_t> v = t.number(1, truncated, 1);
      if (!v) return fail(std::move(v.error()));
      px = *v ? 0 : 255;
    }
    return {};
  }

  Status read_binary_bitmap(PixelBuffer& out) const {
    const size_t stride = (size_t{h_.width} + 7) / 8;
    if ((file_.size() - h_.data_at) / stride < h_.height) return fail(truncated());
    for (size_t y = 0; y < h_.height; ++y) {
      const uint8_t* row = file_.data() + h_.data_at + y * stride;
      for (size_t x = 0; x < h_.width; ++x)
        out[y * h_.width + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return {};
  }

  std::span<const uint8_t> file_;
  PnmHeader h_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_pnm(std::span<const uint8_t> file) {
  Result<PnmHeader> h = read_header(file);
  if (!h) return fail(std::move(h.error()));
  return std::make_unique<PnmDecoder>(file, *h);
}

}  // namespace shotglaze
