// Runs a test body once for each instruction set that the vector routines
// were compiled for and this processor runs, with Highway's dispatch held to
// that one, so that every version is held against the plain reference.
#pragma once

#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cstdint>
#include <vector>

namespace shotglaze::testing {

// The targets compiled in and supported here, best first.
inline std::vector<int64_t> simd_targets() { return hwy::SupportedAndGeneratedTargets(); }

template <class Body>
void for_each_simd_target(Body&& body) {
  for (const int64_t target : simd_targets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    body();
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace shotglaze::testing
