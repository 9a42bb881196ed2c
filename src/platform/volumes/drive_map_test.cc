/*
 * Feeds literal variable values to the drive map parser over a small directory tree and checks the
 * resulting volumes, drives or one-line refusal. The fixture builds the tree before each test and
 * passes its root as the working directory, so relative volume directories resolve inside it. Most
 * tests go through the fixture's Parse, which also keeps the refusal text for the assertions. One
 * test instead goes through the process environment, which outlives the test and so has to be
 * cleared again.
 */
#include "platform/volumes/drive_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

class DriveMapTest : public ::testing::Test {
 protected:
  // The spellings matter: USERS is upper case and joe lower case, so a result that echoes the
  // typed case can be told from one that takes the host's. The newline in "a\nb" needs an escape
  // in a server path, and "file" exists without being a directory.
  void SetUp() override {
    temp_.MakeDir("sys");
    temp_.MakeDir("sys/USERS");
    temp_.MakeDir("sys/USERS/joe");
    temp_.MakeDir("sys/USERS/a\nb");
    temp_.MakeFile("sys/USERS/file");
    temp_.MakeDir("vol2");
  }

  // Copies the refusal line before handing the result back, so a test can print it or compare it
  // after the call. Each call overwrites error_, so it speaks for the latest one only.
  Checked<DriveMap> Parse(const char* volumes, const char* drives) {
    Checked<DriveMap> parsed = DriveMap::Parse(volumes, drives, temp_.path());
    error_ = parsed.why();
    return parsed;
  }

  testing::TempDir temp_;
  std::string error_;
};

TEST_F(DriveMapTest, UnsetGivesSysAtTheWorkingDirectoryAndFAtItsRoot) {
  const auto map = Parse(nullptr, nullptr);
  ASSERT_TRUE(map.ok()) << error_;
  ASSERT_EQ(map->volumes().size(), 1u);
  EXPECT_EQ(map->volumes()[0].name, "SYS");
  EXPECT_EQ(map->volumes()[0].host_dir, temp_.path());
  ASSERT_EQ(map->drives().size(), 1u);
  const NetworkDrive& f = map->drives()[0];
  EXPECT_EQ(f.letter, 'F');
  EXPECT_EQ(f.volume, 0u);
  EXPECT_EQ(f.server_path, "SYS:");
  EXPECT_EQ(f.host_dir, temp_.path());
}

TEST_F(DriveMapTest, VolumesAreUpperCasedAndMadeAbsolute) {
  // The trailing slash must be gone from the stored host_dir, and the doubled and final semicolons
  // in the value must not count as entries.
  const std::string absolute = "data_1=" + temp_.Path("vol2") + "/";
  const std::string value = "sys=sys;;" + absolute + ";";
  const auto map = Parse(value.c_str(), nullptr);
  ASSERT_TRUE(map.ok()) << error_;
  ASSERT_EQ(map->volumes().size(), 2u);
  EXPECT_EQ(map->volumes()[0].name, "SYS");
  EXPECT_EQ(map->volumes()[0].host_dir, temp_.Path("sys"));
  EXPECT_EQ(map->volumes()[1].name, "DATA_1");
  EXPECT_EQ(map->volumes()[1].host_dir, temp_.Path("vol2"));
  // Comparing addresses shows that the lookup returns the map's own element, so the pointer is
  // good only as long as the map is.
  EXPECT_EQ(map->FindVolume("data_1"), &map->volumes()[1]);
  // "DATA" is the beginning of DATA_1: a lookup has to match the whole name.
  EXPECT_EQ(map->FindVolume("DATA"), nullptr);
  // The default drive is the first volume's root.
  ASSERT_EQ(map->drives().size(), 1u);
  EXPECT_EQ(map->drives()[0].server_path, "SYS:");
  EXPECT_EQ(map->drives()[0].host_dir, temp_.Path("sys"));
}

// "./sys/USERS/.." drops the dot and folds USERS/.. away, which leaves sys under the working
// directory.
TEST_F(DriveMapTest, RelativeDirWithDotsIsNormalised) {
  const auto map = Parse("SYS=./sys/USERS/..", nullptr);
  ASSERT_TRUE(map.ok()) << error_;
  EXPECT_EQ(map->volumes()[0].host_dir, temp_.Path("sys"));
}

TEST_F(DriveMapTest, DrivesBelowTheRootSpellNamesAsTheHostDoes) {
  const auto map =
      Parse("SYS=sys;VOL2=vol2",
            "f=sys:;H=SYS:users/JOE;G=vol2:;I=SYS:\\USERS\\a%0Ab\\");
  ASSERT_TRUE(map.ok()) << error_;
  ASSERT_EQ(map->drives().size(), 4u);
  const struct {
    char letter;
    size_t volume;
    std::string server_path;
    std::string host_dir;
  } expected[] = {
      {'F', 0, "SYS:", temp_.Path("sys")},
      {'H', 0, "SYS:USERS/joe", temp_.Path("sys/USERS/joe")},
      {'G', 1, "VOL2:", temp_.Path("vol2")},
      {'I', 0, "SYS:USERS/a%0Ab", temp_.Path("sys/USERS/a\nb")},
  };
  for (const auto& e : expected) {
    const NetworkDrive* drive = map->FindDrive(e.letter);
    // ASSERT leaves the test here, since the lines below dereference the pointer.
    ASSERT_NE(drive, nullptr) << e.letter;
    EXPECT_EQ(drive->letter, e.letter);
    EXPECT_EQ(drive->volume, e.volume) << e.letter;
    EXPECT_EQ(drive->server_path, e.server_path) << e.letter;
    EXPECT_EQ(drive->host_dir, e.host_dir) << e.letter;
  }
  EXPECT_EQ(map->FindDrive('h'), map->FindDrive('H'));
  EXPECT_EQ(map->FindDrive('C'), nullptr);
  EXPECT_EQ(map->FindDrive('Q'), nullptr);
}

// H walks into USERS, back to the root, into USERS again, stays for the single dot and ends in
// joe. J asks for the parent of the root and stays at the root.
TEST_F(DriveMapTest, DrivePathTakesDotsAsDosDoes) {
  const auto map = Parse("SYS=sys", "H=SYS:USERS/../USERS/./joe/;J=SYS:..");
  ASSERT_TRUE(map.ok()) << error_;
  EXPECT_EQ(map->FindDrive('H')->server_path, "SYS:USERS/joe");
  EXPECT_EQ(map->FindDrive('J')->server_path, "SYS:");  // never above the root
  EXPECT_EQ(map->FindDrive('J')->host_dir, temp_.Path("sys"));
}

TEST_F(DriveMapTest, ADrivesValueThatNamesNoDriveIsMalformed) {
  // Set but empty, or ";" only: a map with no drive is a mistake, said
  // before the run rather than found as "no such drive" after it.
  for (const char* drives : {"", ";", ";;"}) {
    // The volumes are unset and so take their default, which leaves the drives value as the one
    // cause of refusal. An empty string is not the same as nullptr, which would give drive F.
    EXPECT_FALSE(Parse(nullptr, drives).ok()) << drives;
    EXPECT_EQ(error_, "PLENZOR_DRIVES: names no drive");
  }
}

TEST_F(DriveMapTest, MalformedValuesGiveOneLineNamingVariableAndEntry) {
  // The quoted entry keeps the case it was typed in, while the drive or volume named after it is
  // upper case: "f=SYS:USERS" repeats drive F. Where the missing name is empty, as in "F=:" and
  // "SYS=", the expected text ends in a blank.
  const struct {
    const char* volumes;
    const char* drives;
    std::string error;
  } cases[] = {
      {"SYS=sys",
       "Q=NOVOL:", "PLENZOR_DRIVES: entry \"Q=NOVOL:\" names no volume NOVOL"},
      {"SYS=sys", "F=SYS:;C=SYS:",
       "PLENZOR_DRIVES: entry \"C=SYS:\" maps C, the local drive"},
      {"SYS=sys", "F=SYS:;f=SYS:USERS",
       "PLENZOR_DRIVES: entry \"f=SYS:USERS\" repeats drive F"},
      {"SYS=sys", "F=SYS",
       "PLENZOR_DRIVES: entry \"F=SYS\" is not L=VOL:[PATH]"},
      {"SYS=sys",
       "1=SYS:", "PLENZOR_DRIVES: entry \"1=SYS:\" is not L=VOL:[PATH]"},
      {"SYS=sys",
       "FF=SYS:", "PLENZOR_DRIVES: entry \"FF=SYS:\" is not L=VOL:[PATH]"},
      {"SYS=sys", "F=:", "PLENZOR_DRIVES: entry \"F=:\" names no volume "},
      {"SYS=sys", "H=SYS:USERS/nobody",
       "PLENZOR_DRIVES: entry \"H=SYS:USERS/nobody\" names no directory "
       "USERS/nobody on volume SYS"},
      {"SYS=sys", "H=SYS:USERS/file",
       "PLENZOR_DRIVES: entry \"H=SYS:USERS/file\" names no directory "
       "USERS/file on volume SYS"},
      {"SYS=sys", "H=SYS:USERS:joe",
       "PLENZOR_DRIVES: entry \"H=SYS:USERS:joe\" names no directory USERS:joe "
       "on volume SYS"},
      {"SYS", nullptr, "PLENZOR_VOLUMES: entry \"SYS\" is not NAME=DIR"},
      {"=sys", nullptr,
       "PLENZOR_VOLUMES: entry \"=sys\" has a bad volume name (1 to 15 "
       "letters, digits or _)"},
      {"ABCDEFGHIJKLMNOP=sys", nullptr,
       "PLENZOR_VOLUMES: entry \"ABCDEFGHIJKLMNOP=sys\" has a bad volume name "
       "(1 to 15 letters, digits or _)"},
      {"MY-VOL=sys", nullptr,
       "PLENZOR_VOLUMES: entry \"MY-VOL=sys\" has a bad volume name (1 to 15 "
       "letters, digits or _)"},
      {"SYS=sys;sys=vol2", nullptr,
       "PLENZOR_VOLUMES: entry \"sys=vol2\" repeats volume SYS"},
      {"SYS=nothere", nullptr,
       "PLENZOR_VOLUMES: entry \"SYS=nothere\" names no directory nothere"},
      {"SYS=", nullptr, "PLENZOR_VOLUMES: entry \"SYS=\" names no directory "},
      {"SYS=sys/USERS/file", nullptr,
       "PLENZOR_VOLUMES: entry \"SYS=sys/USERS/file\" names no directory "
       "sys/USERS/file"},
      {";", nullptr, "PLENZOR_VOLUMES: names no volume"},
  };
  for (const auto& c : cases) {
    const auto map = Parse(c.volumes, c.drives);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_FALSE(map.ok()) << c.error;
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(error_.find('\n'), std::string::npos);
  }
}

TEST_F(DriveMapTest, FromEnvironmentReadsBothVariables) {
  const std::string volumes = "DATA=" + temp_.Path("vol2");
  setenv("PLENZOR_VOLUMES", volumes.c_str(), 1);
  setenv("PLENZOR_DRIVES", "G=data:", 1);
  const auto map = DriveMap::FromEnvironment();
  // Only the drives change between the two calls, so the second result shows that the environment
  // is read anew on each call.
  setenv("PLENZOR_DRIVES", "C=DATA:", 1);
  const auto bad = DriveMap::FromEnvironment();
  // Cleared before the first ASSERT: a failed ASSERT returns at once and would leave both
  // variables set for later tests in the same process.
  unsetenv("PLENZOR_VOLUMES");
  unsetenv("PLENZOR_DRIVES");
  ASSERT_TRUE(map.ok()) << map.why();
  EXPECT_EQ(map->volumes()[0].host_dir, temp_.Path("vol2"));
  EXPECT_EQ(map->FindDrive('G')->server_path, "DATA:");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.why(),
            "PLENZOR_DRIVES: entry \"C=DATA:\" maps C, the local drive");
}

// Fifteen letters pass here and sixteen are refused in the table above, which together pin the
// limit.
TEST_F(DriveMapTest, ExactLengthFifteenIsAccepted) {
  const auto map = Parse("ABCDEFGHIJKLMNO=sys", nullptr);
  ASSERT_TRUE(map.ok()) << error_;
  EXPECT_EQ(map->drives()[0].server_path, "ABCDEFGHIJKLMNO:");
}

}  // namespace
}  // namespace plenzor::platform
