#include "platform/linux/mount_roots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace plenzor::platform {
namespace {

TEST(MountPointsTest, TakesFieldFiveAndUndoesOctalEscapes) {
  const char* text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 22 0:31 / /srv/my\\040share rw - nfs host:/x rw\n"
      "36 22 0:32 /sub /mnt/back\\134slash rw - tmpfs tmpfs rw\n"
      "37 22 0:33 / /mnt/not\\09octal rw - tmpfs tmpfs rw\n"
      "38 22 0:34 / /cut\\04\n"
      "short line\n"
      "\n";
  EXPECT_THAT(MountPoints(text),
              ::testing::ElementsAre("/", "/srv/my share", "/mnt/back\\slash",
                                     "/mnt/not\\09octal", "/cut\\04"));
}

TEST(MountRootTest, RootIsAMountRootAndAnUnknownIdentityIsNot) {
  struct stat root;
  ASSERT_EQ(stat("/", &root), 0);
  EXPECT_TRUE(IsMountRootByTable(IdentityOf(root)));
  // An identity no directory has.
  EXPECT_FALSE(IsMountRootByTable(
      {static_cast<uint64_t>(root.st_dev), ~static_cast<uint64_t>(0)}));
}

}  // namespace
}  // namespace plenzor::platform
