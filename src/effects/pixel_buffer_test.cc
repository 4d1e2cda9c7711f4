#include "effects/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace shotglaze {
namespace {

// Sizes on both sides of the point where buffers are mapped rather than
// allocated, and mappings that do and do not end on a huge-page boundary.
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSizes[] = {0, 1, 4095, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 6 * kMiB + 12345};

TEST(PixelBufferTest, StartsZeroedAndEveryByteIsUsable) {
  for (size_t size : kSizes) {
    PixelBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0; })) << size;
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);

    PixelBuffer copy = buffer;
    EXPECT_EQ(copy, buffer) << size;
    if (size > 0) {
      copy[size - 1] ^= 1;
      EXPECT_FALSE(copy == buffer) << size;
    }

    PixelBuffer moved = std::move(buffer);
    EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    ASSERT_EQ(moved.size(), size);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(moved[i], static_cast<uint8_t>(i * 7 + 3)) << size << " at " << i;
    moved = PixelBuffer(3, 9);
    EXPECT_EQ(moved, PixelBuffer({9, 9, 9}));
  }
}

TEST(PixelBufferTest, CopiesAVectorAndComparesWithOne) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 250};
  const PixelBuffer buffer = bytes;
  EXPECT_EQ(buffer, bytes);
  EXPECT_FALSE(buffer == std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(PixelBuffer(), std::vector<uint8_t>());
}

}  // namespace
}  // namespace shotglaze
