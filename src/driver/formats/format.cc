/*
 * Maps a path to a row of a constant table by the text of its extension. format_for_path takes the
 * extension from path_extension, folds a copy to lower case and scans the table from the top. The
 * pointer it returns leads into static storage, so it stays valid for the whole run. A row may
 * have a null opener, so callers must test it before the call.
 */
#include "driver/formats/format.h"

#include <array>
#include <string>

#include "driver/formats/openers.h"
#include "driver/text.h"

namespace shotglaze {
namespace {

// The one table of formats. Several extensions may name the same format.
constexpr std::array kFormats = {
    FormatEntry{"png", "Png", open_png},       FormatEntry{"apng", "Png", open_png},
    FormatEntry{"jpg", "Jpeg", open_jpeg},     FormatEntry{"jpeg", "Jpeg", open_jpeg},
    FormatEntry{"jfif", "Jpeg", open_jpeg},    FormatEntry{"gif", "Gif", open_gif},
    FormatEntry{"webp", "WebP", open_webp},    FormatEntry{"tif", "Tiff", open_tiff},
    FormatEntry{"tiff", "Tiff", open_tiff},    FormatEntry{"tga", "Tga", open_tga},
    FormatEntry{"dds", "Dds", open_dds},       FormatEntry{"bmp", "Bmp", open_bmp},
    FormatEntry{"ico", "Ico", open_ico},       FormatEntry{"hdr", "Hdr", open_hdr},
    FormatEntry{"exr", "OpenExr", open_exr},   FormatEntry{"pbm", "Pnm", open_pnm},
    FormatEntry{"pam", "Pnm", open_pnm},       FormatEntry{"ppm", "Pnm", open_pnm},
    FormatEntry{"pgm", "Pnm", open_pnm},       FormatEntry{"pnm", "Pnm", open_pnm},
    FormatEntry{"ff", "Farbfeld", open_farbfeld}, FormatEntry{"qoi", "Qoi", open_qoi},
    FormatEntry{"avif", "Avif", nullptr},
};

}  // namespace

std::string_view path_extension(std::string_view path) {
  // The last component, ignoring trailing slashes and "." components.
  std::string_view name;
  while (!path.empty()) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without a slash the rest becomes empty, which ends the loop. "shot.png/." first yields ".",
    // is cut to "shot.png" and then yields that.
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    name = last;
    break;
  }
  if (name.empty() || name == "..") return {};
  // The last dot counts: "..png" has it at 1 and gives "png", while ".png" has it at 0 and gives
  // nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);  // empty for a final dot
}

Result<const FormatEntry*> format_for_path(std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (ext.empty()) return fail(Error::msg("The image format could not be determined"));
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The loop variable must stay a reference, since its address is returned; a copy would leave a
  // dangling pointer.
  for (const FormatEntry& entry : kFormats)
    if (entry.extension == lower) return &entry;
  return fail(Error::msg("The file extension `." + debug_quoted(ext) +
                         "` was not recognized as an image format"));
}

}  // namespace shotglaze
