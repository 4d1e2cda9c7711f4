// shotglaze: dresses up screenshots (rounded corners, a drop shadow) and hands
// each one to the swappy editor.
#include <span>

#include "driver/run.h"

int main(int argc, char** argv) {
  const char* const* args = argv;
  return shotglaze::run(std::span<const char* const>(args, argc > 0 ? static_cast<size_t>(argc) : 0));
}
