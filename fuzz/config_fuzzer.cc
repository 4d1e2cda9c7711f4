// Fuzz target for the configuration reader: any text either loads or fails
// with one message whose " at line {} column {}" lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/config.h"
#include "driver/text.h"

namespace {

[[noreturn]] void violated(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses anything else before the parser sees it.
  if (!shotglaze::is_valid_utf8(text)) return 0;
  shotglaze::Result<shotglaze::Config> config = shotglaze::parse_config(text);
  if (config) return 0;

  if (config.error().size() != 1) violated("not one message", shotglaze::render_one_line(config.error()));
  const std::string& message = config.error().innermost();
  const size_t at = message.rfind(" at line ");
  const size_t col = message.rfind(" column ");
  if (at == std::string::npos || col == std::string::npos || col < at) violated("no position", message);
  const unsigned long line = std::strtoul(message.c_str() + at + 9, nullptr, 10);
  const unsigned long column = std::strtoul(message.c_str() + col + 8, nullptr, 10);

  // The line must exist and the column must not run past its end.
  unsigned long current = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < size && current < line; ++i) {
    if (text[i] == '\n') {
      ++current;
      line_start = i + 1;
    }
  }
  if (line == 0 || current != line) violated("line outside the text", message);
  size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = size;
  // A raw line feed may be the stopping byte, counted as column 0 of the next
  // line; otherwise the column stays within the line's bytes.
  if (column > line_end - line_start) violated("column outside the line", message);
  return 0;
}
