/*
 * Runs path text through ParseDosPath and PlaceOnDrive, then checks what WhyNotAFile and
 * SpellFullName make of the placed path. No drive is touched: the current directory is a plain
 * list and a lambda plays the part of the drive's spelling.
 */
#include "platform/drive_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenzor::platform {
namespace {

using Components = std::vector<std::string>;

// The current directory joins only paths without a leading separator: "..\ANN\x" climbs from JOE
// to USERS first, while "\..\..\x" starts at the root and stays there.
TEST(DrivePathTest, PlacesAPathAndSaysWhetherItCanNameAFile) {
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
    DrivePath placed;
    // If PlaceOnDrive only appended, "F:\" would come out as these two names instead of none.
    placed.components = {"left", "over"};  // from an earlier path
    PlaceOnDrive(ParseDosPath(c.path), current, placed);
    EXPECT_EQ(placed.components, c.components);
    EXPECT_EQ(placed.ends_with_name, c.ends_with_name);
    const NotAFile refused = WhyNotAFile(c.path, placed);
    EXPECT_EQ(refused.error, c.error);
    EXPECT_EQ(refused.why, c.why);
  }
}

TEST(DrivePathTest, FullNameSpellsWhatExistsThenTheRestAsGiven) {
  DrivePath placed;
  PlaceOnDrive(ParseDosPath("f:\\users\\joe\\new\\x.dat"), {}, placed);
  std::vector<size_t> asked;
  std::string full;
  SpellFullName(
      'F', placed,
      [&](size_t i, std::string& spelled) {
        asked.push_back(i);
        if (i >= 2) return false;  // "new" does not exist
        // Only the name is appended, since SpellFullName has already written the separator.
        spelled += i == 0 ? "USERS" : "Joe";
        return true;
      },
      full);
  EXPECT_EQ(full, "F:\\USERS\\Joe\\new\\x.dat");
  // Index 3 is absent: once component 2 is not found, the rest are copied as given without asking.
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2}));

  // Both placed and full are reused, so this also shows that old contents are replaced. With no
  // components the loop never runs, and the root keeps its backslash.
  PlaceOnDrive(ParseDosPath("F:\\"), {}, placed);
  SpellFullName(
      'F', placed, [](size_t, std::string&) { return true; }, full);
  EXPECT_EQ(full, "F:\\");
}

}  // namespace
}  // namespace plenzor::platform
