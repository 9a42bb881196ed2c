/*
 * Runs DOS-style file calls on dos_ against a real temporary directory tree and checks the names,
 * attribute bytes and error codes that come back. F: shows the tree's sys directory, and H: is a
 * second drive whose root holds joe. dos_ carries state from call to call: a running search, an
 * entered directory and a current directory per drive, so the order of calls inside a test is
 * often the very thing tested. Some tests change the host below dos_ by mounting, renaming or
 * changing permissions, and then look at what the drive still sees.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/file_system_unit.h"
#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

using Found = HostDosTest::Found;
using FoundList = std::vector<Found>;

TEST_F(HostDosTest, CommandTailIsGivenBack) {
  EXPECT_EQ(dos_->CommandTail(), "f: /s");
}

// Each entry is a name and its attribute byte: 10h for a directory, 20h for the others here.
// README and readme are two entries, since the host tells them apart by case. The name with a line
// break in it comes back escaped as a%0Ab, and linkdir is listed as a normal entry, not as a
// directory.
TEST_F(HostDosTest, RootSearchComesInByteOrderWithDirectoriesOnlyWhenAsked) {
  // Byte order puts '.' (2Eh) before the capitals (from 41h) and these before the small letters
  // (from 61h), so USERS comes before a%0Ab, and README is not next to readme.
  EXPECT_EQ(FindAll("F:\\*", 0x10), (FoundList{{".profile", 0x20},
                                               {"A.TXT", 0x20},
                                               {"README", 0x20},
                                               {"USERS", 0x10},
                                               {"a%0Ab", 0x20},
                                               {"b.txt", 0x20},
                                               {"linkdir", 0x20},
                                               {"readme", 0x20}}));
  // Without 10h a directory is not found; normal entries always are.
  EXPECT_EQ(FindAll("f:/*.*", 0x00), (FoundList{{".profile", 0x20},
                                                {"A.TXT", 0x20},
                                                {"README", 0x20},
                                                {"a%0Ab", 0x20},
                                                {"b.txt", 0x20},
                                                {"linkdir", 0x20},
                                                {"readme", 0x20}}));
}

TEST_F(HostDosTest, PatternsMatchWithoutRegardToCase) {
  // The names come back in the host's spelling, not in that of the pattern.
  EXPECT_EQ(FindAll("F:\\*.txt", 0x10),
            (FoundList{{"A.TXT", 0x20}, {"b.txt", 0x20}}));
  EXPECT_EQ(FindAll("F:\\USERS\\J?E", 0x10), (FoundList{{"joe", 0x10}}));
  // The directories on the way are matched without regard to case, too: users finds USERS.
  EXPECT_EQ(FindAll("F:\\users\\joe\\*", 0x10),
            (FoundList{{"notes.txt", 0x20}}));
  // A single ? cannot stand for a longer name, and no name in the root has just one character.
  EXPECT_EQ(FindAll("F:\\?", 0x10), FoundList{});
}

TEST_F(HostDosTest, NameWithoutWildcardFindsThatOneEntryExactFirst) {
  EXPECT_EQ(FindAll("F:\\readme", 0x10), (FoundList{{"readme", 0x20}}));
  EXPECT_EQ(FindAll("F:\\README", 0x10), (FoundList{{"README", 0x20}}));
  // Neither entry is spelled Readme, so the match without case decides, and the result is README,
  // the first of the two in byte order.
  EXPECT_EQ(FindAll("F:\\Readme", 0x10), (FoundList{{"README", 0x20}}));
  // The hex digits of an escape are matched without regard to case as well: %0a finds %0A.
  EXPECT_EQ(FindAll("F:\\a%0ab", 0x10), (FoundList{{"a%0Ab", 0x20}}));
  EXPECT_EQ(FindAll("F:\\users", 0x00),
            FoundList{});  // a directory, not asked for
}

TEST_F(HostDosTest, SearchErrors) {
  const struct {
    const char* pattern;
    DosError error;
  } cases[] = {
      {"F:\\nothing*", DosError::kNoMoreFiles},
      {"F:\\missing", DosError::kNoMoreFiles},
      {"F:\\NODIR\\*", DosError::kPathNotFound},
      {"F:\\README\\*", DosError::kPathNotFound},
      {"F:\\US*\\*", DosError::kPathNotFound},
      {"Q:\\*", DosError::kInvalidDrive},
      {"F:\\", DosError::kPathNotFound},
      {"1:\\*", DosError::kInvalidDrive},
  };
  for (const auto& c : cases) {
    // The mark shows whether a failed call writes to name; it must not.
    std::string name = "untouched";
    EXPECT_EQ(dos_->FindFirst(c.pattern, 0x10, name), c.error) << c.pattern;
    EXPECT_EQ(name, "untouched") << c.pattern;
    // A failed Find First leaves no search to go on with.
    EXPECT_EQ(dos_->FindNext(name), DosError::kNoMoreFiles) << c.pattern;
  }
}

TEST_F(HostDosTest, SubDirectorySearchGivesWhatTheWholeSearchKeeps) {
  // The sub-directories picked from the listing are the entries of 10h a
  // Find First / Find Next search gives (Dos's own FindSubDirectories goes
  // through every entry), with the same ending: any pattern, attributes,
  // one name, an escaped name, a search after entering, and errors.
  for (const char* name : {"sys/alpha", "sys/Beta.dir", "sys/x\ny"}) {
    temp_.MakeDir(name);
  }
  // alpha.txt matches A* just as the directory alpha does, so it has to be dropped by its kind and
  // not by its name.
  temp_.MakeFile("sys/alpha.txt");
  temp_.MakeDir("sys/mnt");
  // Mounting needs rights the test may not have. Without the mount, mnt is a plain directory and
  // both searches still see the same tree, so the test goes on either way.
  const bool mounted = mount("tmpfs", temp_.Path("sys/mnt").c_str(), "tmpfs", 0,
                             "size=64k") == 0;
  const struct {
    const char* enter;  // entered first, when not empty
    const char* pattern;
    uint8_t attributes;
  } cases[] = {
      {"", "F:\\*.*", 0x10},      {"", "F:\\*", 0x16},
      {"", "F:\\*.*", 0x00},      {"", "F:\\A*", 0x10},
      {"", "F:\\*.DIR", 0x10},    {"", "F:\\x%0a?", 0x10},
      {"", "F:\\USERS", 0x10},    {"", "F:\\README", 0x10},
      {"", "F:\\nothing*", 0x10}, {"", "F:\\NODIR\\*", 0x10},
      {"", "Q:\\*", 0x10},        {"F:\\USERS\\", "F:\\USERS\\*.*", 0x10},
  };
  for (const auto& c : cases) {
    if (*c.enter != '\0') {
      ASSERT_EQ(dos_->ChangeDirectory(c.enter), DosError::kNone);
    }
    // Both lists start with an entry already in them, so a version that clears the list and one
    // that adds to it would not compare equal.
    std::vector<std::string> whole{"left"};
    // The Dos:: qualifier picks the base class's version, whatever the class of dos_ declares
    // itself.
    const DosResult whole_error =
        dos_->Dos::FindSubDirectories(c.pattern, c.attributes, whole);
    // The first search may have used up what entering prepared, so the directory is entered again
    // to give both versions the same start.
    if (*c.enter != '\0') dos_->ChangeDirectory(c.enter);
    std::vector<std::string> picked{"left"};
    const DosResult picked_error =
        dos_->FindSubDirectories(c.pattern, c.attributes, picked);
    EXPECT_EQ(picked, whole) << c.pattern;
    EXPECT_EQ(picked_error, whole_error) << c.pattern;
    // The sub-directory search must leave nothing for Find Next to go on with, as a search run to
    // its end does.
    std::string name;
    EXPECT_EQ(dos_->FindNext(name), DosError::kNoMoreFiles) << c.pattern;
  }
  if (mounted) umount2(temp_.Path("sys/mnt").c_str(), MNT_DETACH);
  std::vector<std::string> root;
  // With the mount gone, mnt is an ordinary directory again, so 10h is enough to find it. Files
  // such as alpha.txt are left out, and the line break in x\ny shows as %0A.
  dos_->FindSubDirectories("F:\\*.*", 0x10, root);
  EXPECT_EQ(root, (std::vector<std::string>{"Beta.dir", "USERS", "alpha", "mnt",
                                            "x%0Ay"}));
}

TEST_F(HostDosTest, SearchListingIsSharedThroughTheCache) {
  std::string name;
  ASSERT_EQ(dos_->FindFirst("F:\\USERS\\*.*", 0x10, name), DosError::kNone);
  // Kept is asked with the host path of the searched directory, in the host's spelling. The search
  // must have left its listing there, with joe as the one entry.
  const auto listing = listings_.Kept(temp_.Path("sys/USERS"));
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].host_name(), "joe");
  // The drive root is its own key, spelled as the drive map has it.
  ASSERT_EQ(dos_->FindFirst("H:\\*", 0x10, name), DosError::kNone);
  EXPECT_NE(listings_.Kept(map_->FindDrive('H')->host_dir), nullptr);
}

TEST_F(HostDosTest, QueryAttributeLeavesARunningSearchAlone) {
  std::string name;
  ASSERT_EQ(dos_->FindFirst("F:\\*", 0x10, name), DosError::kNone);
  EXPECT_EQ(name, ".profile");
  ASSERT_EQ(dos_->FindNext(name), DosError::kNone);
  EXPECT_EQ(name, "A.TXT");

  uint8_t attribute = 0;
  // 37h contains 10h and 04h, so the query can match a directory, also one with the system bit.
  EXPECT_EQ(dos_->QueryAttribute("F:\\USERS", 0x37, attribute),
            DosError::kNone);
  EXPECT_EQ(attribute, 0x10);
  // A query takes a wildcard, and U* finds USERS. It looks in the same directory as the running
  // search, whose place must not move.
  EXPECT_EQ(dos_->QueryAttribute("F:\\U*", 0x37, attribute), DosError::kNone);
  EXPECT_EQ(attribute, 0x10);
  // The search goes on where it was, and its last match's byte is kept.
  EXPECT_EQ(dos_->EntryAttribute(), 0x20);
  ASSERT_EQ(dos_->FindNext(name), DosError::kNone);
  EXPECT_EQ(name, "README");
  ASSERT_EQ(dos_->FindNext(name), DosError::kNone);
  EXPECT_EQ(name, "USERS");
  EXPECT_EQ(dos_->EntryAttribute(), 0x10);
}

// The walk enters a directory and then searches it by the same path and
// "*.*": that search takes the entered directory as it is, and only then.
TEST_F(HostDosTest, SearchAfterEnteringIsOfTheDirectoryThePathNames) {
  // The line break makes the two sides differ: the host's name is d\nx, the DOS path has d%0Ax, so
  // the entered text is not the host's name.
  temp_.MakeDir("sys/d\nx");
  temp_.MakeFile("sys/d\nx/in.dx");
  const FoundList joe = {{"notes.txt", 0x20}};
  const FoundList dx = {{"in.dx", 0x20}};
  uint8_t attribute = 0;

  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10), joe);
  // There was no new ChangeDirectory in between, so the result must not depend on the directory
  // being freshly entered.
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10), joe);  // searched again
  // The same directory in other words: found by its names.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  EXPECT_EQ(FindAll("F:\\users\\JOE\\*.*", 0x10), joe);
  ASSERT_EQ(dos_->ChangeDirectory("F:\\d%0Ax\\"), DosError::kNone);
  // D%0aX differs from the entered text in case alone, also inside the escape, and names the same
  // directory.
  EXPECT_EQ(FindAll("F:\\D%0aX\\*.*", 0x10), dx);
  EXPECT_EQ(FindAll("F:\\d%0Ax\\*.*", 0x10), dx);
  // Another service took the drive's chain elsewhere since.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  // README lies in the root, so the query has the drive resolve another directory than the one
  // entered.
  ASSERT_EQ(dos_->QueryAttribute("F:\\README", 0x37, attribute),
            DosError::kNone);
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10), joe);
  // A failed change leaves nothing entered.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  ASSERT_NE(dos_->ChangeDirectory("F:\\USERS\\joe\\none\\"), DosError::kNone);
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10), joe);
  // Text that begins as the entered path does but names another directory:
  // a name that goes on past it, or the same names on another drive.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  // joeX* is looked for in USERS, not in joe. If it were enough that the text begins with the
  // entered path, the search would run in the wrong directory.
  EXPECT_EQ(FindAll("F:\\USERS\\joeX*", 0x10), FoundList{});
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  EXPECT_EQ(FindAll("F:\\USERS\\jo*", 0x10), (FoundList{{"joe", 0x10}}));
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  std::string name;
  // The root of H: holds joe itself and no USERS, so the directory entered on F: must not serve
  // here.
  EXPECT_EQ(dos_->FindFirst("H:\\USERS\\joe\\*.*", 0x10, name),
            DosError::kPathNotFound);
  // A path relative to the current directory means another one once that
  // changed: F:\USERS\joe\joe.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\"), DosError::kNone);
  ASSERT_EQ(dos_->ChangeDirectory("F:joe\\"), DosError::kNone);
  EXPECT_EQ(dos_->FindFirst("F:joe\\*.*", 0x10, name), DosError::kPathNotFound);
  // Replaced after it was entered: the search is of the directory entered,
  // held open since, never of the one now at its path.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  // A rename keeps the directory itself, and a descriptor open on it goes on reading it. The one
  // with notes.txt is now at old, while the path names a new directory with new.txt.
  ASSERT_EQ(rename(temp_.Path("sys/USERS/joe").c_str(),
                   temp_.Path("sys/USERS/old").c_str()),
            0);
  temp_.MakeDir("sys/USERS/joe");
  temp_.MakeFile("sys/USERS/joe/new.txt");
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10), joe);
  // Entered again by its path: the new one.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\"), DosError::kNone);
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
  EXPECT_EQ(FindAll("F:\\USERS\\joe\\*.*", 0x10),
            (FoundList{{"new.txt", 0x20}}));
}

// Two ways of not finding are told apart. USERS asked for without 10h exists but does not match,
// which gives kNoMoreFiles; gone does not exist, which gives kFileNotFound. linkdir answers 20h,
// as it does in a listing.
TEST_F(HostDosTest, QueryAttributeTable) {
  const struct {
    const char* path;
    uint8_t attributes;
    DosError error;
    uint8_t attribute;
  } cases[] = {
      {"F:\\USERS", 0x37, DosError::kNone, 0x10},
      {"F:\\users\\JOE", 0x37, DosError::kNone, 0x10},
      {"F:\\README", 0x37, DosError::kNone, 0x20},
      {"F:\\a%0Ab", 0x37, DosError::kNone, 0x20},
      {"F:\\linkdir", 0x37, DosError::kNone, 0x20},
      {"F:\\USERS", 0x00, DosError::kNoMoreFiles, 0xEE},
      {"F:\\gone", 0x37, DosError::kFileNotFound, 0xEE},
      {"F:\\NODIR\\x", 0x37, DosError::kPathNotFound, 0xEE},
      {"Q:\\USERS", 0x37, DosError::kInvalidDrive, 0xEE},
      {"H:\\joe", 0x37, DosError::kNone, 0x10},
  };
  for (const auto& c : cases) {
    // EEh is the answer of no successful row, so it shows that a failed query leaves attribute as
    // it was.
    uint8_t attribute = 0xEE;
    EXPECT_EQ(dos_->QueryAttribute(c.path, c.attributes, attribute), c.error)
        << c.path;
    EXPECT_EQ(attribute, c.attribute) << c.path;
  }
}

// A directory with another file system mounted on it gets 14h, which is 10h for a directory plus
// 04h for the system bit. A search has to ask for both: 10h alone misses mnt, 16h (10h + 04h +
// 02h) finds it.
TEST_F(HostDosTest, MountPointIsADirectoryWithTheSystemBit) {
  temp_.MakeDir("sys/mnt");
  if (mount("tmpfs", temp_.Path("sys/mnt").c_str(), "tmpfs", 0, "size=64k") !=
      0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  const FoundList plain = FindAll("F:\\m*", 0x10);
  const FoundList with_system = FindAll("F:\\m*", 0x16);
  uint8_t attribute = 0;
  const DosResult query = dos_->QueryAttribute("F:\\mnt", 0x37, attribute);
  // The mount is taken down before the results are checked. MNT_DETACH takes it out of the tree
  // even while a descriptor on it is open, where a plain unmount would fail as busy.
  umount2(temp_.Path("sys/mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(plain, FoundList{});
  EXPECT_EQ(with_system, (FoundList{{"mnt", 0x14}}));
  EXPECT_EQ(query, DosError::kNone);
  EXPECT_EQ(attribute, 0x14);
}

TEST_F(HostDosTest, ChangeDirectoryMovesTheDrivesOwnCurrentDirectory) {
  std::string full;
  ASSERT_EQ(dos_->ChangeDirectory("f:\\users\\JOE"), DosError::kNone);
  // F: with nothing after it names the drive's current directory, so TrueName shows what
  // ChangeDirectory stored: the host's spelling, not the one typed.
  ASSERT_EQ(dos_->TrueName("F:", full), DosError::kNone);
  EXPECT_EQ(full, "F:\\USERS\\joe");
  EXPECT_EQ(FindAll("F:*", 0x10), (FoundList{{"notes.txt", 0x20}}));
  ASSERT_EQ(dos_->ChangeDirectory("F:.."), DosError::kNone);
  // x need not exist. TrueName puts the name below the current directory, which the .. has moved
  // from joe up to USERS.
  ASSERT_EQ(dos_->TrueName("F:x", full), DosError::kNone);
  EXPECT_EQ(full, "F:\\USERS\\x");
  // ".." stops at the drive root.
  ASSERT_EQ(dos_->ChangeDirectory("F:\\..\\.."), DosError::kNone);
  ASSERT_EQ(dos_->TrueName("F:", full), DosError::kNone);
  EXPECT_EQ(full, "F:\\");
  // Other drives keep their own.
  ASSERT_EQ(dos_->ChangeDirectory("H:joe"), DosError::kNone);
  ASSERT_EQ(dos_->TrueName("H:", full), DosError::kNone);
  EXPECT_EQ(full, "H:\\joe");
  ASSERT_EQ(dos_->TrueName("F:", full), DosError::kNone);
  EXPECT_EQ(full, "F:\\");
}

// Each step changes the directory or, with change empty, searches; TrueName of F:x then shows the
// current directory with the missing x below it. The third step searches joe while ann is current,
// so the fourth, a change to joe, starts with the drive's directories already there and still has
// to replace ann. The fifth goes down to deep, up twice to USERS and into ann.
TEST_F(HostDosTest, CurrentDirectoryFollowsEveryChangeDownAndAcross) {
  temp_.MakeDir("sys/USERS/joe/deep");
  temp_.MakeDir("sys/USERS/ann");
  // A search moves the drive's directories, never its current directory.
  const struct {
    std::string change;
    std::string search;
    std::string current;
  } steps[] = {
      {"F:\\USERS\\joe\\deep", "", "F:\\USERS\\joe\\deep\\x"},
      {"F:\\USERS\\ann\\", "", "F:\\USERS\\ann\\x"},
      {"", "F:\\USERS\\joe\\*.*", "F:\\USERS\\ann\\x"},
      {"F:\\USERS\\joe", "", "F:\\USERS\\joe\\x"},
      {"F:\\USERS\\joe\\deep\\..\\..\\ann", "", "F:\\USERS\\ann\\x"},
      {"F:\\USERS\\joe\\deep\\", "", "F:\\USERS\\joe\\deep\\x"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change + step.search);
    if (!step.change.empty()) {
      ASSERT_EQ(dos_->ChangeDirectory(step.change), DosError::kNone);
    } else {
      std::string name;
      ASSERT_EQ(dos_->FindFirst(step.search, 0x10, name), DosError::kNone);
    }
    std::string full;
    ASSERT_EQ(dos_->TrueName("F:x", full), DosError::kNone);
    EXPECT_EQ(full, step.current);
  }
}

TEST_F(HostDosTest, GoingBackUpReachesTheDirectoryResolvedNotWhereItMoved) {
  // Deeper than the descriptors a drive holds, so going back up opens
  // the directories above again.
  std::string chain = "sys/c";
  std::string dos = "F:\\c";
  std::vector<std::string> dos_at;  // dos_at[i]: the DOS path of level i
  for (int level = 1; level <= 30; ++level) {
    chain += "/" + std::to_string(level);
    dos += "\\" + std::to_string(level);
    // Indexes run from 0 and levels from 1: dos_at[29] is the path of level 30, dos_at[5] ends in
    // \6 and dos_at[4] in \5.
    dos_at.push_back(dos);
  }
  temp_.MakeDir(chain);
  temp_.MakeFile("sys/c/1/2/3/4/5/in5");
  temp_.MakeDir("sys/x");
  temp_.MakeFile("sys/x/inx");
  ASSERT_EQ(dos_->ChangeDirectory(dos_at[29]), DosError::kNone);
  ASSERT_EQ(dos_->ChangeDirectory(dos_at[5]), DosError::kNone);
  // Level 6 moves under x: its ".." is x now, no longer level 5.
  ASSERT_EQ(rename(temp_.Path("sys/c/1/2/3/4/5/6").c_str(),
                   temp_.Path("sys/x/6").c_str()),
            0);
  // Level 5 is left with in5 alone, as 6 has gone. A search that went up through the ".." of level
  // 6 would read sys/x and find inx and 6 instead.
  EXPECT_EQ(FindAll(dos_at[4] + "\\*.*", 0x10), (FoundList{{"in5", 0x20}}));
}

TEST_F(HostDosTest, ChangeDirectoryErrorsLeaveTheCurrentDirectory) {
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS"), DosError::kNone);
  const struct {
    const char* path;
    DosError error;
  } cases[] = {
      {"Q:\\", DosError::kInvalidDrive},
      {"c:\\no\\such\\dir\\at\\all", DosError::kPathNotFound},
      {"F:\\NODIR", DosError::kPathNotFound},
      {"F:\\README", DosError::kPathNotFound},
      {"F:\\US*", DosError::kPathNotFound},
      {"F:\\USERS\\jo?", DosError::kPathNotFound},
      {"Q:\\*", DosError::kPathNotFound},
      {"", DosError::kPathNotFound},
      {"F:\\linkdir\\..\\gone", DosError::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_->ChangeDirectory(c.path), c.error) << c.path;
  }
  std::string full;
  // One check after the whole table will do: no case may have moved F: away from F:\USERS.
  ASSERT_EQ(dos_->TrueName("F:", full), DosError::kNone);
  EXPECT_EQ(full, "F:\\USERS");
}

TEST_F(HostDosTest, ChangeDirectoryNeverMovesTheProcess) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS"), DosError::kNone);
  // C: starts at the process's working directory, so a change there is the easiest to confuse with
  // a chdir of the process.
  ASSERT_EQ(dos_->ChangeDirectory("C:\\"), DosError::kNone);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  std::string full;
  // A path without a letter is still taken on C:, though F: was changed first: changing a drive's
  // directory does not select that drive.
  ASSERT_EQ(dos_->TrueName("name", full),
            DosError::kNone);  // C: is the current drive
  EXPECT_EQ(full, "C:\\name");
}

TEST_F(HostDosTest, CIsTheLocalDriveAtTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string expected = "C:";
  for (const char* p = cwd; *p != '\0'; ++p)
    expected.push_back(*p == '/' ? '\\' : *p);
  if (expected.back() != '\\') expected.push_back('\\');
  expected += "x";
  std::string full;
  ASSERT_EQ(dos_->TrueName("x", full), DosError::kNone);
  EXPECT_EQ(full, expected);

  // temp_.Path gives a host path with forward slashes. Put after C: it is a DOS path at once,
  // because the root of C: is the host's / and either separator is taken.
  uint8_t attribute = 0;
  EXPECT_EQ(
      dos_->QueryAttribute("C:" + temp_.Path("sys/README"), 0x37, attribute),
      DosError::kNone);
  EXPECT_EQ(attribute, 0x20);
}

// The calls run in the child process of EXPECT_EXIT, so giving up root ends with the child. The
// group goes first, since after setuid the process may no longer change it. Exit code 77 stands
// for a user that could not be changed, 1 for a wrong result; both fail the test, which expects 0.
// locked and the directory below it must give kAccessDenied, and USERS must still open after them.
TEST_F(HostDosTest, ChangeDirectoryIntoUnsearchableDirectoryIs5) {
  temp_.MakeDir("sys/locked");
  temp_.MakeDir("sys/locked/inner");
  // The user switched to in the child has to get through the temporary directory itself, or the
  // calls would fail there and not at locked.
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  // 0600 has no execute bit, and without it an ordinary user, even the owner, cannot reach
  // anything inside locked.
  ASSERT_EQ(chmod(temp_.Path("sys/locked").c_str(), 0600), 0);
  // Run as a user the permission applies to: root may search anything.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          _exit(77);
        const bool locked =
            dos_->ChangeDirectory("F:\\locked") == DosError::kAccessDenied;
        const bool inner = dos_->ChangeDirectory("F:\\locked\\inner") ==
                           DosError::kAccessDenied;
        const bool open = dos_->ChangeDirectory("F:\\USERS") == DosError::kNone;
        _exit(locked && inner && open ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With the execute bit back, inner can be reached again, which removing it needs.
  chmod(temp_.Path("sys/locked").c_str(), 0755);
}

// Names that exist come back in the host's spelling, whatever was typed; names that do not are
// kept as typed, so users\New\Deeper gives USERS\New\Deeper. A wildcard passes through as it is,
// and ".." is worked out and stops at the root.
TEST_F(HostDosTest, TrueNameSpellsExistingNamesAsTheHostDoes) {
  const struct {
    const char* path;
    DosError error;
    const char* full;
  } cases[] = {
      {"f:/users/JOE/NOTES.TXT", DosError::kNone, "F:\\USERS\\joe\\notes.txt"},
      {"F:\\USERS\\..\\readme", DosError::kNone, "F:\\readme"},
      {"F:\\Readme", DosError::kNone, "F:\\README"},
      {"F:\\A%0aB", DosError::kNone, "F:\\a%0Ab"},
      {"F:\\users\\New\\Deeper", DosError::kNone, "F:\\USERS\\New\\Deeper"},
      {"F:\\..\\..\\users", DosError::kNone, "F:\\USERS"},
      {"F:\\*.*", DosError::kNone, "F:\\*.*"},
      {"F:", DosError::kNone, "F:\\"},
      {"h:JOE", DosError::kNone, "H:\\joe"},
      {"Q:\\x", DosError::kInvalidDrive, ""},
  };
  for (const auto& c : cases) {
    std::string full;
    EXPECT_EQ(dos_->TrueName(c.path, full), c.error) << c.path;
    // full is compared on success alone; the table lays down nothing about its text after an
    // error.
    if (c.error == DosError::kNone) {
      EXPECT_EQ(full, c.full) << c.path;
    }
  }
}

// Drives are numbered from 1 for A:, so 6 is F: and 3 is C:, while 0 asks for the current drive,
// here C:. FFFFh in sectors_per_unit marks a drive that does not exist.
TEST_F(HostDosTest, DiskFreeSpaceForValidAndInvalidDrives) {
  const DiskFreeSpace f = dos_->GetDiskFreeSpace(6);
  ASSERT_NE(f.sectors_per_unit, 0xFFFF);
  const DiskFreeSpace c = dos_->GetDiskFreeSpace(3);
  const DiskFreeSpace current = dos_->GetDiskFreeSpace(0);
  ASSERT_NE(c.sectors_per_unit, 0xFFFF);
  // The sizes are compared but not the free units, which may change between the two calls.
  EXPECT_EQ(c.sectors_per_unit, current.sectors_per_unit);
  EXPECT_EQ(c.bytes_per_sector, current.bytes_per_sector);

  struct statvfs fs;
  ASSERT_EQ(statvfs(temp_.Path("sys").c_str(), &fs), 0);
  // The file system's unit: the fragment, or an ext4 bigalloc cluster.
  std::string refusal;
  // The product is the unit in bytes: 8 sectors of 512 bytes, for example, make 4096.
  EXPECT_EQ(static_cast<uint64_t>(f.sectors_per_unit) * f.bytes_per_sector,
            AllocationUnitOf(temp_.Path("sys").c_str(), fs, refusal));
  EXPECT_LE(f.free_units, f.total_units);

  // A:, B:, D:, Q: and Z: have no drive here, and 27 and 200 lie past the 26 letters.
  for (uint8_t invalid : {1, 2, 4, 17, 26, 27, 200}) {
    EXPECT_EQ(dos_->GetDiskFreeSpace(invalid).sectors_per_unit, 0xFFFF)
        << int(invalid);
  }
}

TEST_F(HostDosTest, ClockGivesLocalTimeToTheHundredth) {
  const CalendarDate before = dos_->GetDate();
  const TimeOfDay time = dos_->GetTime();
  const CalendarDate after = dos_->GetDate();
  EXPECT_TRUE(time.hour >= 0 && time.hour < 24);
  EXPECT_TRUE(time.minute >= 0 && time.minute < 60);
  // A second of 60 is let through for a leap second.
  EXPECT_TRUE(time.second >= 0 && time.second < 61);
  EXPECT_TRUE(time.hundredths >= 0 && time.hundredths < 100);

  const time_t now = ::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are moved to calendar numbers.
  const CalendarDate today{local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday};
  auto same = [](const CalendarDate& a, const CalendarDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  };
  // The date may turn over between the calls, never both ways.
  EXPECT_TRUE(same(before, today) || same(after, today));
}

}  // namespace
}  // namespace plenzor::platform
