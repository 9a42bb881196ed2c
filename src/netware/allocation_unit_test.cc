#include "netware/allocation_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/dos_wrapper.h"

namespace plenzor::netware {
namespace {

// A real HostDos whose Get Disk Free Space answers from a script and
// records the drive numbers it was asked for.
class ScriptedDisk : public platform::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  platform::DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override {
    asked.push_back(drive);
    return answer;
  }
  platform::DiskFreeSpace answer;
  std::vector<uint8_t> asked;
};

class AllocationUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unset variables: SYS is the working directory and F its root.
    auto parsed = platform::DriveMap::Parse(
        nullptr, nullptr, std::filesystem::current_path().string());
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
    dos_.emplace(*map_, listings_, "");
  }

  platform::DirectoryListings listings_;
  std::optional<platform::DriveMap> map_;
  std::optional<platform::HostDos> dos_;
};

TEST_F(AllocationUnitTest, DriveNumberFromTheLetter) {
  struct Case {
    std::string drive;
    uint8_t number;
  } cases[] = {{"F", 6}, {"f", 6}, {"A", 1}, {"b", 2}, {"Z:", 26}, {"", 0}};
  for (const Case& c : cases) {
    ScriptedDisk disk(*dos_);
    disk.answer.sectors_per_unit = 8;
    disk.answer.bytes_per_sector = 512;
    uint32_t size = 0;
    GetAllocationUnit(disk, c.drive, size);
    EXPECT_EQ(disk.asked, std::vector<uint8_t>{c.number})
        << "\"" << c.drive << "\"";
    EXPECT_EQ(size, 4096u);
  }
}

TEST_F(AllocationUnitTest, SizeIsSectorsTimesBytes) {
  struct Case {
    uint16_t sectors;
    uint16_t bytes;
    uint32_t expected;
  } cases[] = {
      {64, 512, 32768},   // not a negative number
      {128, 512, 65536},  // a 64 KiB unit does not wrap to 0
      {1, 4096, 4096},
      {0xFFFF, 512, 0},               // DOS: invalid drive
      {0xFFFE, 0xFFFF, 0xFFFD0002u},  // the largest product fits 32 bits
  };
  for (const Case& c : cases) {
    ScriptedDisk disk(*dos_);
    disk.answer.sectors_per_unit = c.sectors;
    disk.answer.bytes_per_sector = c.bytes;
    uint32_t size = 12345;
    GetAllocationUnit(disk, "F", size);
    EXPECT_EQ(size, c.expected) << c.sectors << " x " << c.bytes;
  }
}

TEST_F(AllocationUnitTest, RealDrives) {
  uint32_t upper = 0;
  uint32_t lower = 0;
  GetAllocationUnit(*dos_, "F", upper);
  GetAllocationUnit(*dos_, "f", lower);
  EXPECT_GT(upper, 0u);
  EXPECT_EQ(lower, upper);

  uint32_t unmapped = 12345;
  GetAllocationUnit(*dos_, "Q", unmapped);
  EXPECT_EQ(unmapped, 0u);
}

}  // namespace
}  // namespace plenzor::netware
