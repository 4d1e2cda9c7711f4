// One opener per image format; each is defined in the format's own file.
#pragma once

#include "driver/formats/decoder.h"

namespace shotglaze {

// Turns a file's bytes into a decoder or an error, with the size known from info() before decode()
// produces pixels. The PNG, JPEG and ICO decoders keep the span, not a copy, so the bytes must
// outlive them.
Result<std::unique_ptr<Decoder>> open_png(std::span<const uint8_t> file);
// The program's version forwards to the module; a failed load is remembered, not retried, for all
// six formats it serves.
Result<std::unique_ptr<Decoder>> open_jpeg(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_gif(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_webp(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_tiff(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_tga(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_dds(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_bmp(std::span<const uint8_t> file);
// One directory entry reaching past the end fails the whole file, even if another would be chosen.
Result<std::unique_ptr<Decoder>> open_ico(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_hdr(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_exr(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_pnm(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_farbfeld(std::span<const uint8_t> file);
Result<std::unique_ptr<Decoder>> open_qoi(std::span<const uint8_t> file);

}  // namespace shotglaze
