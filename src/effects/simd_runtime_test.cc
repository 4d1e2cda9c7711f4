#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cstdint>

namespace shotglaze {
namespace {

std::string names(int64_t targets) {
  std::string out;
  for (int64_t t = targets; t != 0; t &= t - 1) out += std::string(out.empty() ? "" : " ") + hwy::TargetName(t & -t);
  return out;
}

// The program's own choice of targets never goes beyond what Highway's
// library detects on this processor (a target it cannot run would crash),
// and the best compiled target is the library's best. Skipped where libhwy
// is not installed.
TEST(SimdRuntimeTest, ReportsNoTargetHighwaysLibraryWouldNot) {
  void* library = dlopen("libhwy.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) GTEST_SKIP() << "libhwy.so.1 is not installed";
  const auto theirs = reinterpret_cast<int64_t (*)()>(dlsym(library, "_ZN3hwy16SupportedTargetsEv"));
  ASSERT_NE(theirs, nullptr);
  const int64_t compiled = HWY_TARGETS & ~(HWY_SCALAR | HWY_EMU128 | HWY_STATIC_TARGET);
  const int64_t ours = hwy::SupportedTargets() & compiled;
  const int64_t library_targets = theirs() & compiled;
  std::cout << "this program: " << names(ours) << "; libhwy: " << names(library_targets) << "\n";
  EXPECT_EQ(ours & ~library_targets, 0) << names(ours & ~library_targets);
  const auto best = [](int64_t t) { return t & -t; };
  EXPECT_EQ(best(ours), best(library_targets));
  dlclose(library);
}

}  // namespace
}  // namespace shotglaze
