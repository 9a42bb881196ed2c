#include "platform/shell_records.h"

#include <gtest/gtest.h>

#include <array>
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

TEST(HighFirstTest, NumbersReadAndWrittenHighByteFirst) {
  // Every byte distinct, and the top bit set in the first and last, so a
  // swapped pair, a lost half or a sign carried into the value shows.
  const std::array<uint8_t, 8> bytes = {0xF1, 0x02, 0x83, 0x04,
                                        0x75, 0x06, 0x97, 0x88};
  EXPECT_EQ(ReadHighFirst16(bytes.data()), 0xF102u);
  EXPECT_EQ(ReadHighFirst32(bytes.data()), 0xF1028304u);
  EXPECT_EQ(ReadHighFirst64(bytes.data()), 0xF102830475069788u);

  std::array<uint8_t, 10> out{};
  WriteHighFirst64(out.data() + 1, 0xF102830475069788u);
  const std::array<uint8_t, 10> written64 = {0,    0xF1, 0x02, 0x83, 0x04,
                                             0x75, 0x06, 0x97, 0x88, 0};
  EXPECT_EQ(out, written64);  // nothing written outside its 8 bytes

  out = {};
  WriteHighFirst32(out.data(), 0xF1028304u);
  WriteHighFirst16(out.data() + 4, 0x7506u);
  const std::array<uint8_t, 10> written32 = {0xF1, 0x02, 0x83, 0x04, 0x75,
                                             0x06, 0,    0,    0,    0};
  EXPECT_EQ(out, written32);
}

}  // namespace
}  // namespace plenzor::platform
