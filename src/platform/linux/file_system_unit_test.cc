#include "platform/linux/file_system_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

TEST(ExtAllocationUnitTest, ClusterWithBigallocBlockWithout) {
  struct Case {
    uint16_t magic;
    uint32_t log_block, log_cluster, ro_compat;
    uint64_t unit;
  } cases[] = {
      {0xEF53, 2, 2, 0x0003, 4096},      // ext4 as mkfs makes it
      {0xEF53, 0, 6, 0x0203, 65536},     // bigalloc -C 65536, 1 KiB blocks
      {0xEF53, 2, 8, 0x0200, 262144},    // bigalloc, 4 KiB blocks
      {0xEF53, 2, 8, 0x0003, 4096},      // a cluster size but no bigalloc
      {0xEF53, 6, 6, 0, 65536},          // the largest block
      {0xEF53, 0, 20, 0x200, 1u << 30},  // the largest cluster
      {0xEF53, 7, 7, 0, 0},              // blocks beyond 64 KiB
      {0xEF53, 0, 21, 0x200, 0},         // clusters beyond 1 GiB
      {0xEF53, 3, 2, 0x200, 0},          // a cluster below the block
      {0x53EF, 2, 2, 0, 0},              // the magic byte-swapped
      {0, 2, 2, 0, 0},                   // not a superblock
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtAllocationUnit(
                  Superblock(c.magic, c.log_block, c.log_cluster, c.ro_compat)),
              c.unit)
        << c.log_block << " " << c.log_cluster << " " << c.ro_compat;
  }
}

TEST(ExtAllocationUnitTest, ShortBytesAreNoSuperblock) {
  const auto bytes = Superblock(0xEF53, 2, 2, 0);
  EXPECT_EQ(ExtAllocationUnit(std::span(bytes).first(1023)), 0u);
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

TEST(AllocationUnitOfTest, ADirectoryNotOnExtHasTheFragmentSize) {
  // /proc is never ext: its statvfs figure stands, whatever it is.
  struct statvfs fs {};
  ASSERT_EQ(statvfs("/proc", &fs), 0);
  EXPECT_EQ(AllocationUnitOf("/proc", fs),
            fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
}

}  // namespace
}  // namespace plenzor::platform
