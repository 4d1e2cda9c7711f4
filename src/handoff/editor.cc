#include "handoff/editor.h"

namespace shotglaze {

// Placeholder until the hand-off lands.
Status open_in_editor(std::vector<uint8_t>, std::string_view) {
  return fail(Error::msg("not yet implemented"));
}

}  // namespace shotglaze
