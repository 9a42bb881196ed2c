// MemoryDos, the unit tests' drive in memory, answers as HostDos does: the
// same calls on the same tree, in memory and on the host, give the same
// results. A rule of HostDos that changes shows here first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/host_dos_fixture.h"
#include "testing/memory_dos.h"

namespace plenzor::platform {
namespace {

// Picks the branch in Outcome that runs a row. kReplace and kAppend share one, since both go on to
// write to the file they open and close it.
enum class Kind {
  kFind,
  kQuery,
  kTrueName,
  kChangeDirectory,
  kReplace,
  kAppend,
  kDelete,
  kCheckTarget
};

// One row of a test's table. Rows that leave out attributes get 0; kTrueName, kChangeDirectory,
// kAppend and kDelete never read it.
struct Call {
  Kind kind;
  const char* path;
  // kFind, kQuery; kReplace: 1 for exclusive; kCheckTarget: ExistingEntry
  uint8_t attributes = 0;
};

// Gives the error's number alone. The detail() text a DosResult can also carry is not compared, so
// the two drives may word a failure differently.
std::string Code(const DosResult& result) {
  const DosError error = result.error();
  return std::to_string(static_cast<int>(error));
}

// What one call answers, as text.
std::string Outcome(Dos& dos, const Call& call) {
  std::string name;
  std::string full;
  // Printed even when the query fails, so a drive that sets it on failure and one that leaves it
  // alone give different texts; untouched, it reads 238.
  uint8_t attribute = 0xEE;
  FileHandle handle = -1;
  switch (call.kind) {
    case Kind::kFind: {
      std::string found;
      DosResult error = dos.FindFirst(call.path, call.attributes, name);
      // Entries are added in the order the drive gives them, so a different order counts as a
      // disagreement, just as a missing name does.
      for (; error == DosError::kNone; error = dos.FindNext(name)) {
        char text[8];
        std::snprintf(text, sizeof text, ":%02X ", dos.EntryAttribute());
        found += name + text;
      }
      // The error that ended the search is part of the answer: a search that finds nothing still
      // shows which error it gave.
      return found + Code(error);
    }
    case Kind::kQuery: {
      const DosResult error =
          dos.QueryAttribute(call.path, call.attributes, attribute);
      return Code(error) + " " + std::to_string(attribute);
    }
    case Kind::kTrueName: {
      const DosResult error = dos.TrueName(call.path, full);
      return Code(error) + " " + full;
    }
    case Kind::kChangeDirectory: {
      const DosResult error = dos.ChangeDirectory(call.path);
      // Read back after a refused change too, so a failure that still moved F: shows up. A change
      // on another drive needs a kTrueName row of its own, as H: has in CurrentDirectories.
      dos.TrueName("F:", full);
      return Code(error) + " " + full;
    }
    case Kind::kReplace:
    case Kind::kAppend: {
      const DosResult error =
          call.kind == Kind::kReplace
              ? dos.OpenReplace(call.path, call.attributes != 0, handle)
              : dos.OpenAppend(call.path, handle);
      // A refused open gives no handle to write to, so its code is the whole answer.
      if (error != DosError::kNone) return Code(error);
      return Code(dos.WriteFile(handle, "+new")) + Code(dos.CloseFile(handle));
    }
    case Kind::kDelete:
      return Code(dos.DeleteFile(call.path));
    case Kind::kCheckTarget: {
      FileTarget target;
      const DosResult error = dos.CheckFileTarget(
          call.path, static_cast<ExistingEntry>(call.attributes), target);
      // The name and the sign are printed on a refusal as well: RunFiles::CheckFileTarget sets
      // both before it weighs the entry found. The directory's device and inode stay out of the
      // text.
      return Code(error) + " " + target.name + (target.exists ? " +" : " -");
    }
  }
  return "";
}

// Holds two drives with like trees: dos_ from the base class and memory_, filled by hand in SetUp.
// A file added to one tree must be added to the other, or searches that list its directory
// disagree.
class MemoryDosAgreementTest : public HostDosTest {
 protected:
  // The tree of HostDosTest, H: holding what SYS:USERS holds.
  void SetUp() override {
    HostDosTest::SetUp();
    // USERS and joe are named only as part of this path; nothing here adds them as directories of
    // their own.
    memory_.AddTextFile("F:\\USERS\\joe\\notes.txt", "hi");
    // This name and the next differ only in case, so a row asking for Readme matches neither
    // exactly and tests which one is picked.
    memory_.AddTextFile("F:\\README", "upper");
    memory_.AddTextFile("F:\\readme", "lower");
    memory_.AddTextFile("F:\\.profile", "");
    memory_.AddTextFile("F:\\b.txt", "");
    memory_.AddTextFile("F:\\A.TXT", "");
    memory_.AddTextFile("F:\\a%0Ab", "x");
    memory_.AddTextFile("F:\\linkdir", "");  // a link is a file entry
    memory_.AddTextFile("H:\\joe\\notes.txt", "hi");
  }

  // Runs the rows in order on both drives, so what one row changes is there for the next. A
  // mismatch does not stop the loop and can cause later ones: look at the first failure first.
  void ExpectAgreement(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      EXPECT_EQ(Outcome(memory_, call), Outcome(*dos_, call)) << call.path;
    }
  }

  testing::MemoryDos memory_;
};

// In the DOS attribute byte 0x02 is hidden, 0x04 system, 0x08 volume label and 0x10 directory, so
// 0x16 asks for hidden, system and directory entries together.
TEST_F(MemoryDosAgreementTest, Searches) {
  ExpectAgreement({
      {Kind::kFind, "F:\\*", 0x10},
      {Kind::kFind, "f:/*.*", 0x00},
      {Kind::kFind, "F:\\*.txt", 0x10},
      {Kind::kFind, "F:\\USERS\\J?E", 0x10},
      {Kind::kFind, "F:\\users\\joe\\*", 0x16},
      {Kind::kFind, "F:\\?", 0x10},
      {Kind::kFind, "F:\\READ*.*", 0x10},
      {Kind::kFind, "F:\\readme", 0x10},
      {Kind::kFind, "F:\\Readme", 0x10},
      {Kind::kFind, "F:\\a%0ab", 0x10},
      {Kind::kFind, "F:\\users", 0x00},
      {Kind::kFind, "F:\\nothing*", 0x10},
      {Kind::kFind, "F:\\missing", 0x10},
      {Kind::kFind, "F:\\NODIR\\*", 0x10},
      {Kind::kFind, "F:\\README\\*", 0x10},
      {Kind::kFind, "F:\\US*\\*", 0x10},
      {Kind::kFind, "Q:\\*", 0x10},
      {Kind::kFind, "F:\\", 0x10},
      {Kind::kFind, "1:\\*", 0x10},
      {Kind::kFind, "F:\\*", 0x08},
      {Kind::kFind, "H:\\*", 0x10},
  });
}

// 0x37 sets the read-only, hidden, system, directory and archive bits, leaving out the volume
// label (0x08). The USERS row with 0x00 asks about a directory without the directory bit.
TEST_F(MemoryDosAgreementTest, AttributeQueriesAndFullNames) {
  ExpectAgreement({
      {Kind::kQuery, "F:\\USERS", 0x37},
      {Kind::kQuery, "F:\\users\\JOE", 0x37},
      {Kind::kQuery, "F:\\README", 0x37},
      {Kind::kQuery, "F:\\U*", 0x37},
      {Kind::kQuery, "F:\\USERS", 0x00},
      {Kind::kQuery, "F:\\gone", 0x37},
      {Kind::kQuery, "F:\\z*", 0x37},
      {Kind::kQuery, "F:\\NODIR\\x", 0x37},
      {Kind::kQuery, "Q:\\USERS", 0x37},
      {Kind::kQuery, "F:\\", 0x37},
      {Kind::kTrueName, "f:/users/JOE/NOTES.TXT"},
      {Kind::kTrueName, "F:\\USERS\\..\\readme"},
      {Kind::kTrueName, "F:\\Readme"},
      {Kind::kTrueName, "F:\\A%0aB"},
      {Kind::kTrueName, "F:\\users\\New\\Deeper"},
      {Kind::kTrueName, "F:\\..\\..\\users"},
      {Kind::kTrueName, "F:\\*.*"},
      {Kind::kTrueName, "F:"},
      {Kind::kTrueName, "h:JOE"},
      {Kind::kTrueName, "Q:\\x"},
  });
}

// The order of the rows matters. The first makes USERS\joe current on F:, which F:* and F:x then
// start from; F:.. goes up to USERS, so F:joe names that directory again.
TEST_F(MemoryDosAgreementTest, CurrentDirectories) {
  ExpectAgreement({
      {Kind::kChangeDirectory, "f:\\users\\JOE"},
      {Kind::kFind, "F:*", 0x10},
      {Kind::kTrueName, "F:x"},
      {Kind::kChangeDirectory, "F:.."},
      {Kind::kQuery, "F:joe", 0x37},
      {Kind::kChangeDirectory, "F:\\NODIR"},
      {Kind::kChangeDirectory, "F:\\README"},
      {Kind::kChangeDirectory, "F:\\US*"},
      {Kind::kChangeDirectory, "f:\\users\\JOE"},
      {Kind::kChangeDirectory, "F:\\USERS\\J*\\.."},  // gone, yet no path
      {Kind::kChangeDirectory, "F:\\USERS\\JOE\\?"},
      {Kind::kChangeDirectory, "Q:\\US*"},  // no such drive, but a wildcard
      {Kind::kChangeDirectory, ""},
      {Kind::kChangeDirectory, "Q:\\"},
      {Kind::kChangeDirectory, "H:joe"},
      {Kind::kTrueName, "H:"},
      {Kind::kChangeDirectory, "F:\\..\\.."},
  });
}

TEST_F(MemoryDosAgreementTest, FileTargets) {
  // A Call has one byte for its extra argument, so the ExistingEntry values are narrowed here and
  // cast back in Outcome.
  constexpr uint8_t kAny = static_cast<uint8_t>(ExistingEntry::kAny);
  constexpr uint8_t kFile = static_cast<uint8_t>(ExistingEntry::kWritableFile);
  constexpr uint8_t kLone =
      static_cast<uint8_t>(ExistingEntry::kLoneWritableFile);
  ExpectAgreement({
      {Kind::kCheckTarget, "F:\\README", kFile},
      {Kind::kCheckTarget, "F:\\Readme", kLone},
      {Kind::kCheckTarget, "F:\\users\\JOE\\NOTES.TXT", kLone},
      {Kind::kCheckTarget, "F:\\new.csv", kLone},
      {Kind::kCheckTarget, "F:\\USERS", kAny},
      {Kind::kCheckTarget, "F:\\USERS", kFile},
      {Kind::kCheckTarget, "F:\\users\\", kFile},
      {Kind::kCheckTarget, "F:\\", kAny},
      {Kind::kCheckTarget, "F:\\NODIR\\x", kAny},
      {Kind::kCheckTarget, "F:\\README\\x", kAny},
      {Kind::kCheckTarget, "F:\\x*.csv", kAny},
      {Kind::kCheckTarget, "Q:\\x", kAny},
      {Kind::kCheckTarget, "", kAny},
  });
}

// The rows change both trees, so their order matters: the second asks for fresh.dat exclusively
// again, in capitals, and the second delete of b.txt comes when the first has been tried. The two
// searches at the end compare the directories left behind.
TEST_F(MemoryDosAgreementTest, Files) {
  ExpectAgreement({
      {Kind::kReplace, "F:\\fresh.dat", 1},
      {Kind::kReplace, "F:\\FRESH.DAT", 1},
      {Kind::kReplace, "F:\\Fresh.dat", 0},
      {Kind::kReplace, "F:\\USERS", 0},
      {Kind::kReplace, "F:\\USERS", 1},
      {Kind::kReplace, "F:\\", 0},
      {Kind::kReplace, "F:\\NODIR\\x.dat", 0},
      {Kind::kReplace, "F:\\x*.dat", 0},
      {Kind::kReplace, "Q:\\x.dat", 0},
      {Kind::kAppend, "F:\\README"},
      {Kind::kAppend, "F:\\users\\New.txt"},
      {Kind::kAppend, "F:\\USERS"},
      {Kind::kAppend, "F:\\README\\x"},
      {Kind::kDelete, "F:\\b.txt"},
      {Kind::kDelete, "F:\\b.txt"},
      {Kind::kDelete, "F:\\USERS"},
      {Kind::kDelete, "F:\\NODIR\\x"},
      {Kind::kDelete, "Q:\\x"},
      {Kind::kFind, "F:\\*", 0x10},
      {Kind::kFind, "F:\\USERS\\*", 0x10},
  });
  // Outcome compares codes, not bytes, so what was written is compared here. The host keeps F: in
  // the sys directory under temp_.
  EXPECT_EQ(memory_.FileContents("F:\\fresh.dat"),
            temp_.ReadFile("sys/fresh.dat"));
  EXPECT_EQ(memory_.FileContents("F:\\README"), temp_.ReadFile("sys/README"));
  EXPECT_EQ(memory_.FileContents("F:\\USERS\\New.txt"),
            temp_.ReadFile("sys/USERS/New.txt"));
}

}  // namespace
}  // namespace plenzor::platform
