/*
 * Checks, against the process's real limits and its real descriptor table, that reserving grows
 * the table up to the soft limit and that raising moves only the soft limit. The table size is
 * read back from /proc, and the lowest free descriptor is compared before and after a reservation.
 * Tests that change the soft limit put it back at their end, since it holds for the whole process.
 */
#include "platform/linux/descriptor_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace plenzor::platform {
namespace {

// How many descriptors the process's table holds now (FDSize).
size_t TableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the seven characters of "FDSize:"; stoul skips the white space
    // before it.
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  ADD_FAILURE() << "no FDSize in /proc/self/status";
  return 0;
}

// open takes the lowest free number, so a changed answer means that descriptors were opened or
// closed in between.
int LowestFree() {
  const int fd = open("/", O_PATH | O_CLOEXEC);
  close(fd);
  return fd;
}

TEST(DescriptorTableTest, GrowsTheTableAndLeavesNothingOpen) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // Four times the present size forces a growth: from 64 this asks for 1024, from 512 for 2048.
  const size_t want = std::max<size_t>(4 * TableSize(), 1024);
  if (files.rlim_cur < want) GTEST_SKIP() << "open-file limit below " << want;
  const int lowest = LowestFree();
  ReserveDescriptorTable(want);
  EXPECT_GE(TableSize(), want);
  EXPECT_EQ(LowestFree(), lowest);
}

TEST(DescriptorTableTest, AskedPastTheLimitGrowsToTheLimit) {
  // A count above the soft limit on open files grows the table as far as
  // the limit allows, rather than not at all.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  // With a table of 64 the limit becomes 256, so the huge request below is cut to 256.
  tight.rlim_cur = 4 * TableSize();
  if (tight.rlim_cur > before.rlim_max) GTEST_SKIP() << "hard limit too low";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int lowest = LowestFree();
  ReserveDescriptorTable(size_t{1} << 30);
  EXPECT_EQ(LowestFree(), lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_GE(TableSize(), tight.rlim_cur);
}

TEST(DescriptorTableTest, TheSoftLimitIsRaisedAsFarAsTheHardOneAllows) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 1024) GTEST_SKIP() << "hard limit below 1024";
  const rlim_t hard = before.rlim_max;
  struct Case {
    rlim_t wanted;
    rlim_t soft_after;  // from a soft limit of 256
  };
  const rlim_t some = std::min<rlim_t>(hard, 900);
  for (const auto& [wanted, soft_after] :
       {Case{100, 256}, Case{256, 256}, Case{some, some},
        Case{RLIM_INFINITY, hard}}) {
    // Only the soft limit is lowered: an unprivileged process could not raise a lowered hard limit
    // again.
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    RaiseOpenFileLimit(static_cast<size_t>(
        std::min<rlim_t>(wanted, std::numeric_limits<size_t>::max())));
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, soft_after) << wanted;
    EXPECT_EQ(after.rlim_max, hard) << wanted;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace plenzor::platform
