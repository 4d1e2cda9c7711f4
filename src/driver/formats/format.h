// The image formats the loader knows, keyed by file extension. The format is
// chosen from the path alone; the contents are never sniffed.
#pragma once

#include <string_view>

#include "driver/error.h"
#include "driver/formats/decoder.h"

namespace shotglaze {

struct FormatEntry {
  std::string_view extension;  // lower case
  std::string_view name;       // for messages: "Avif"
  DecoderOpener open;          // nullptr: recognised but never decoded
};

// The extension of the path's last component: the text after its last dot.
// None (empty) when the component has no dot, when its only dot is its first
// character, when it is "..", or when the dot is its last character.
std::string_view path_extension(std::string_view path);

// The format for `path`'s extension, compared after ASCII lower-casing. Fails
// with "The image format could not be determined" or
// "The file extension `.\"xyz\"` was not recognized as an image format".
Result<const FormatEntry*> format_for_path(std::string_view path);

}  // namespace shotglaze
