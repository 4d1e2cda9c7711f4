// Runs a test body once for each instruction set that the vector routines
// were compiled for and this processor runs, with Highway's dispatch held to
// that one, so that every version is held against the plain reference.
#pragma once

#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cstdint>
#include <string>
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

// The same as a fixture, for suites of cases long enough to be tests of
// their own on each target (and so run side by side):
//   class MyTest : public testing::SimdTargetTest {};
//   INSTANTIATE_TEST_SUITE_P(EveryTarget, MyTest, ::testing::ValuesIn(testing::simd_targets()),
//                            testing::simd_target_name);
class SimdTargetTest : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

inline std::string simd_target_name(const ::testing::TestParamInfo<int64_t>& info) {
  return hwy::TargetName(info.param);
}

}  // namespace shotglaze::testing
