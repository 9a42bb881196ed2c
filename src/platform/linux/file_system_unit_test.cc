#include "platform/linux/file_system_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace plenzor::platform {
namespace {

// A superblock with the fields the unit is read from, little-endian as on
// disk.
std::array<uint8_t, 1024> Superblock(uint16_t magic, uint32_t log_block,
                                     uint32_t log_cluster, uint32_t ro_compat) {
  std::array<uint8_t, 1024> bytes{};
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
  };
  put32(0x18, log_block);
  put32(0x1C, log_cluster);
  bytes[0x38] = uint8_t(magic);
  bytes[0x39] = uint8_t(magic >> 8);
  put32(0x64, ro_compat);
  return bytes;
}

TEST(ExtAllocationUnitTest, ClusterWithBigallocBlockWithoutNothingElse) {
  struct Case {
    uint16_t magic;
    uint32_t log_block, log_cluster, ro_compat;
    uint64_t block, unit;
    const char* why_not;
  } cases[] = {
      {0xEF53, 2, 2, 0x0003, 4096, 4096, ""},       // ext4 as mkfs makes it
      {0xEF53, 0, 6, 0x0203, 1024, 65536, ""},      // bigalloc -C 65536, 1 KiB
      {0xEF53, 2, 8, 0x0200, 4096, 262144, ""},     // bigalloc, 4 KiB blocks
      {0xEF53, 2, 8, 0x0003, 4096, 4096, ""},       // a cluster but no bigalloc
      {0xEF53, 2, 30, 0x0003, 4096, 4096, ""},      // (read only with bigalloc)
      {0xEF53, 6, 6, 0, 65536, 65536, ""},          // the largest block
      {0xEF53, 0, 16, 0x200, 1024, 1u << 26, ""},   // 2^16 blocks a cluster
      {0xEF53, 6, 20, 0x200, 65536, 1u << 30, ""},  // the largest cluster
      {0xEF53, 7, 7, 0, 0, 0,
       "gives blocks of 2^17 bytes, more than the 2^16 a block may have"},
      {0xEF53, 255, 255, 0, 0, 0,
       "gives blocks of 2^265 bytes, more than the 2^16 a block may have"},
      {0xEF53, 0, 17, 0x200, 0, 0,
       "gives clusters of 2^17 blocks, more than the 2^16 a cluster may have"},
      {0xEF53, 0, 20, 0x200, 0, 0,
       "gives clusters of 2^20 blocks, more than the 2^16 a cluster may have"},
      {0xEF53, 0, 31, 0x200, 0, 0,
       "gives clusters of 2^31 blocks, more than the 2^16 a cluster may have"},
      {0xEF53, 6, 255, 0x200, 0, 0,
       "gives clusters of 2^249 blocks, more than the 2^16 a cluster may have"},
      {0xEF53, 6, 21, 0x200, 0, 0,
       "gives clusters of 2^31 bytes, more than the 2^30 a cluster may have"},
      {0xEF53, 3, 2, 0x200, 0, 0,
       "gives clusters of 4096 bytes, smaller than its blocks of 8192"},
      {0x53EF, 2, 2, 0, 0, 0, "has the magic number 0x53EF, not 0xEF53"},
      {0, 2, 2, 0, 0, 0, "has the magic number 0x0000, not 0xEF53"},
  };
  for (const Case& c : cases) {
    const ExtUnit got = ExtAllocationUnit(
        Superblock(c.magic, c.log_block, c.log_cluster, c.ro_compat));
    EXPECT_EQ(got.block, c.block) << c.log_block << " " << c.log_cluster;
    EXPECT_EQ(got.unit, c.unit) << c.log_block << " " << c.log_cluster;
    EXPECT_EQ(got.why_not, c.why_not) << c.log_block << " " << c.log_cluster;
  }
}

TEST(ExtAllocationUnitTest, ShortBytesAreNoSuperblock) {
  const auto bytes = Superblock(0xEF53, 2, 2, 0);
  const ExtUnit got = ExtAllocationUnit(std::span(bytes).first(1023));
  EXPECT_EQ(got.unit, 0u);
  EXPECT_EQ(got.why_not, "is cut short");
}

TEST(DeviceNameOfUeventTest, TheDevnameLineBelowDev) {
  const struct {
    const char* uevent;
    const char* name;
  } cases[] = {
      {"MAJOR=254\nMINOR=0\nDEVNAME=vda\nDEVTYPE=disk\n", "vda"},
      {"DEVNAME=mapper/x", "mapper/x"},  // no line end at the end
      {"MAJOR=7\nMINOR=3\n", ""},
      {"DEVNAME=\n", ""},
      {"DEVNAME=/etc/passwd\n", ""},
      {"DEVNAME=../etc/x\n", ""},
      {"XDEVNAME=sda\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceNameOfUevent(c.uevent), c.name) << c.uevent;
  }
}

TEST(AllocationUnitOfTest, ADirectoryNotOnExtHasTheFragmentSizeNotTheBlock) {
  // /proc is never ext: the unit is what its statvfs says. Where the
  // fragment and the preferred I/O size differ (a FUSE or network file
  // system may say 1 MiB for the latter), the fragment is the unit.
  struct Case {
    unsigned long frsize, bsize, unit;
  } cases[] = {
      {4096, 1 << 20, 4096},
      {512, 4096, 512},
      {0, 4096, 4096},  // no fragment size given
  };
  for (const Case& c : cases) {
    struct statvfs fs {};
    fs.f_frsize = c.frsize;
    fs.f_bsize = c.bsize;
    std::string refusal = "from before";
    EXPECT_EQ(AllocationUnitOf("/proc", fs, refusal), c.unit) << c.frsize;
    EXPECT_EQ(refusal, "");
  }
}

}  // namespace
}  // namespace plenzor::platform
