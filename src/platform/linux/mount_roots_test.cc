/*
 * Runs the two parsers on fixed mount tables, including malformed lines, and the identity lookup
 * on the running system's own table.
 */
#include "platform/linux/mount_roots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace plenzor::platform {
namespace {

TEST(MountPointsTest, TakesFieldFiveAndUndoesOctalEscapes) {
  // The doubled backslashes put a single one in the text. "\134" is 1*64 + 3*8 + 4 = 92, a
  // backslash; "\09" has a digit that is not octal. The "/cut" line has just the five fields
  // needed, while the last two lines have too few and give no mount point.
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

TEST(MountSourceTest, TheFirstLineOfTheDeviceGivesTypeAndSource) {
  // The second line of 7:3 names another source, so a parser that took the last match would fail.
  // The 0:46 line ends after its type: the dash is field 6 and there is no field 8.
  const char* text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 7:3 / /mnt/a\\040b rw shared:5 master:2 - ext4 /dev/loop3 rw\n"
      "41 22 7:3 /sub /mnt/bind rw - ext4 /dev/other rw\n"
      "42 22 0:45 / /srv rw - btrfs /dev/my\\040disk rw\n"
      "43 22 0:46 / /x rw - tmpfs\n"
      "44 22 17:1 / /y rw no-dash-here\n"
      "45 22 7:30 / /z rw - xfs /dev/loop30 rw\n";
  struct Case {
    unsigned major, minor;
    bool found;
    std::string type, source;
  } cases[] = {
      {8, 1, true, "ext4", "/dev/sda1"},
      {7, 3, true, "ext4", "/dev/loop3"},  // optional fields skipped
      {0, 45, true, "btrfs", "/dev/my disk"},
      {7, 30, true, "xfs", "/dev/loop30"},  // not taken for 7:3
      {0, 46, false, "", ""},               // no source
      {17, 1, false, "", ""},               // no separator
      {9, 9, false, "", ""},
  };
  for (const Case& c : cases) {
    const auto mount = MountSourceOf(text, c.major, c.minor);
    // Ends the test on a mismatch, so the reads below never touch an empty optional.
    ASSERT_EQ(mount.has_value(), c.found) << c.major << ":" << c.minor;
    if (!c.found) continue;
    EXPECT_EQ(mount->type, c.type);
    EXPECT_EQ(mount->source, c.source);
  }
}

TEST(MountRootTest, RootIsAMountRootAndAnUnknownIdentityIsNot) {
  struct stat root;
  ASSERT_EQ(stat("/", &root), 0);
  // Needs a mounted /proc whose table has a line for "/".
  EXPECT_TRUE(IsMountRootByTable(IdentityOf(root)));
  // An identity no directory has.
  EXPECT_FALSE(IsMountRootByTable(
      {static_cast<uint64_t>(root.st_dev), ~static_cast<uint64_t>(0)}));
}

}  // namespace
}  // namespace plenzor::platform
