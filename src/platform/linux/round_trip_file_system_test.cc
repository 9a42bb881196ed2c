#include "platform/linux/round_trip_file_system.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

// A local directory (the test's own, on a disk or tmpfs), the kernel's own
// file systems and a path that is not there are no round-trip file
// systems. (A FUSE mount is: ReadersOnALatencyFsTest runs over one.)
TEST(RoundTripFileSystemTest, LocalAndUnknownDirectoriesAreNot) {
  testing::TempDir local;
  EXPECT_FALSE(OnRoundTripFileSystem(local.path()));
  EXPECT_FALSE(OnRoundTripFileSystem("/proc"));
  EXPECT_FALSE(OnRoundTripFileSystem(local.Path("not-there")));
}

}  // namespace
}  // namespace plenzor::platform
