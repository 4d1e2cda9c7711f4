// open_in_editor: runs `swappy -f -` on a PNG held in memory and waits for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/error.h"

namespace shotglaze {

// Starts the editor found through PATH, writes `png` to its standard input,
// closes it and waits for the editor to end. A non-zero exit of the editor is
// reported on standard error (naming `path`) and is not an error.
Status open_in_editor(std::vector<uint8_t> png, std::string_view path);

// How a child that did not exit with code 0 ended, from its waitpid status:
// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)",
// "signal: 40".
std::string describe_wait_status(int status);

}  // namespace shotglaze
