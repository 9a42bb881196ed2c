/*
 * Checks path resolution with a table of DOS paths, and full-name spelling with callbacks that
 * play the part of the drive. No host file is touched: the table and the callbacks supply all the
 * names.
 */
#include "platform/drive_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenzor::platform {
namespace {

using Components = std::vector<std::string>;

TEST(DrivePathTest, ResolvesAPathAndSaysWhetherItCanNameAFile) {
  // Relative rows start from here: "..\ANN\x" drops JOE, then adds ANN and x, which gives USERS,
  // ANN, x.
  const Components current = {"USERS", "JOE"};
  const struct {
    const char* path;
    Components components;
    bool ends_with_name;
    DosError error;
    const char* why;
  } cases[] = {
      {"F:\\A\\B", {"A", "B"}, true, DosError::kNone, ""},
      {"notes.txt", {"USERS", "JOE", "notes.txt"}, true, DosError::kNone, ""},
      {"..\\ANN\\x", {"USERS", "ANN", "x"}, true, DosError::kNone, ""},
      {"\\..\\..\\x", {"x"}, true, DosError::kNone, ""},
      {"F:\\A\\*.DAT",
       {"A", "*.DAT"},
       true,
       DosError::kPathNotFound,
       "a wildcard"},
      {"F:\\", {}, false, DosError::kAccessDenied, "a directory"},
      {"F:\\A\\", {"A"}, true, DosError::kNone, ""},  // names A itself
      {"F:", {"USERS", "JOE"}, false, DosError::kAccessDenied, "a directory"},
      {"F:\\A\\B\\..", {"A"}, false, DosError::kAccessDenied, "a directory"},
      {"..", {"USERS"}, false, DosError::kAccessDenied, "a directory"},
      {"", {"USERS", "JOE"}, false, DosError::kPathNotFound, "no name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DrivePath resolved;
    resolved.components = {"left", "over"};  // from an earlier path
    ResolveOnDrive(ParseDosPath(c.path), current, resolved);
    EXPECT_EQ(resolved.components, c.components);
    EXPECT_EQ(resolved.ends_with_name, c.ends_with_name);
    // The text matters as well as the resolved path: "" and "F:" both resolve to USERS, JOE, yet
    // they are refused with different errors.
    const NotAFile refused = WhyNotAFile(c.path, resolved);
    EXPECT_EQ(refused.error, c.error);
    EXPECT_EQ(refused.why, c.why);
  }
}

TEST(DrivePathTest, FullNameSpellsWhatExistsThenTheRestAsGiven) {
  DrivePath resolved;
  ResolveOnDrive(ParseDosPath("f:\\users\\joe\\new\\x.dat"), {}, resolved);
  // Records which components the callback is asked about, to show that index 3, "x.dat", is not
  // looked up once "new" is missing.
  std::vector<size_t> asked;
  std::string full;
  SpellFullName(
      'F', resolved,
      [&](size_t i, std::string& spelled) {
        asked.push_back(i);
        if (i >= 2) return false;  // "new" does not exist
        spelled += i == 0 ? "USERS" : "Joe";
        return true;
      },
      full);
  EXPECT_EQ(full, "F:\\USERS\\Joe\\new\\x.dat");
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2}));

  // Both objects are reused, so the old components and the old name must be replaced, not added
  // to.
  ResolveOnDrive(ParseDosPath("F:\\"), {}, resolved);
  SpellFullName(
      'F', resolved, [](size_t, std::string&) { return true; }, full);
  EXPECT_EQ(full, "F:\\");
}

}  // namespace
}  // namespace plenzor::platform
