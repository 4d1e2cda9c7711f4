// The address space this process has mapped, for tests that cap it
// (RLIMIT_AS) a little above what is in use.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace shotglaze {

// VmSize of /proc/self/status in bytes, or 0 where it cannot be read.
inline uint64_t address_space_in_use() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  uint64_t kib = 0;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmSize: %" SCNu64 " kB", &kib) == 1) break;
  if (f != nullptr) std::fclose(f);
  return kib * 1024;
}

}  // namespace shotglaze
