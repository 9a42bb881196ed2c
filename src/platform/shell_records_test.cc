#include "platform/shell_records.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace plenzor::platform {
namespace {

TEST(AllocatedBytesTest, BlocksTimes512HeldAtTheLargestValue) {
  // A file system may report any st_blocks (FUSE, a network server): a
  // count whose bytes do not fit 64 bits is the largest value, never what
  // is left of it after a wrap.
  constexpr uint64_t kMostBlocks = UINT64_MAX / 512;
  const struct {
    uint64_t blocks, bytes;
  } cases[] = {
      {0, 0},
      {1, 512},
      {kMostBlocks, kMostBlocks * 512},
      {kMostBlocks + 1, UINT64_MAX},
      {uint64_t{1} << 56, UINT64_MAX},  // 2^65 bytes: 0 once wrapped
      {UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_reply::AllocatedBytes(c.blocks), c.bytes) << c.blocks;
  }
}

}  // namespace
}  // namespace plenzor::platform
