// Small text helpers shared by the messages of the driver.
#pragma once

#include <string>
#include <string_view>

namespace shotglaze {

// `text` between double quotes, with `"` and `\` escaped by a backslash and
// control characters written as \t, \r, \n, \0 or \u{hex} (lower-case hex, no
// leading zeros), so that the result never spans lines.
std::string debug_quoted(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace shotglaze
