// HostDos on a tree that changes under it: directories swapped for links or
// for other directories, report files replaced, deleted or swapped for
// special files, read-only files, names that decode to paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

// The listing saw joe as a real directory, and by the time of the walk the name leads outside the
// drive. What the listing said must not be enough to enter it, neither for ChangeDirectory nor for
// a search.
TEST_F(HostDosTest, DirectorySwappedForALinkAfterItsListingIsNotEntered) {
  temp_.MakeDir("outside");
  temp_.MakeFile("outside/secret", "s");
  EnterAndList("F:\\USERS\\");
  // Between the listing of USERS and the walk entering joe.
  ASSERT_EQ(rename(temp_.Path("sys/USERS/joe").c_str(),
                   temp_.Path("sys/USERS/joe.old").c_str()),
            0);
  temp_.MakeSymlink(temp_.Path("outside"), "sys/USERS/joe");
  EXPECT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kPathNotFound);
  std::string name;
  EXPECT_NE(dos_->FindFirst("F:\\USERS\\joe\\*.*", 0x10, name),
            DosError::kNone);
}

// Here the new entry is a real directory too, so checking its kind would not tell the two apart:
// it has to be the very directory that was listed. The old one is renamed, not removed, so it
// still exists and the new one can't be given its inode number.
TEST_F(HostDosTest, DirectoryReplacedByAnotherAfterItsListingIsNotEntered) {
  EnterAndList("F:\\USERS\\");
  ASSERT_EQ(rename(temp_.Path("sys/USERS/joe").c_str(),
                   temp_.Path("sys/USERS/joe.old").c_str()),
            0);
  temp_.MakeDir("sys/USERS/joe");  // same name, another directory
  EXPECT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kPathNotFound);
  // A listing made after the swap sees the new one, which may be entered.
  EnterAndList("F:\\USERS\\");
  EXPECT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\"), DosError::kNone);
}

TEST_F(HostDosTest, NoLinkIsFollowedAnywhereBelowTheRoot) {
  // sys/linkdir -> USERS: a user-given path through it reaches nothing. A
  // directory to enter is not there; a file's directory is refused as the
  // link it is.
  EXPECT_EQ(dos_->ChangeDirectory("F:\\linkdir"), DosError::kPathNotFound);
  EXPECT_EQ(dos_->ChangeDirectory("F:\\linkdir\\joe"), DosError::kPathNotFound);
  FileHandle handle = -1;
  const DosResult refused =
      dos_->OpenReplace("F:\\linkdir\\x.dat", false, handle);
  EXPECT_EQ(refused, DosError::kAccessDenied);
  // The detail names the link that stopped the walk, not the file that was asked for.
  EXPECT_EQ(refused.detail(),
            "creating " + temp_.Path("sys/linkdir") + ": a symbolic link");
  // linkdir leads to USERS, so a file created through the link would have shown up there.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path("sys/USERS/x.dat")));
}

// %2E is a dot, %2F a slash and %00 a zero byte, so the names decode to "..", ".", "../up", "a/b"
// and an a cut short in a C string. The test starts in deep so that each has somewhere to go if
// taken as a path.
TEST_F(HostDosTest, NamesThatDecodeToAPathAreNoNames) {
  temp_.MakeDir("sys/USERS/joe/deep");
  ASSERT_EQ(dos_->ChangeDirectory("F:\\USERS\\joe\\deep"), DosError::kNone);
  for (const char* name : {"%2E%2E", "%2e", "%2E%2E%2Fup", "a%2Fb", "a%00b"}) {
    EXPECT_EQ(dos_->ChangeDirectory(std::string("F:") + name),
              DosError::kPathNotFound)
        << name;
    FileHandle handle = -1;
    EXPECT_EQ(dos_->OpenReplace(std::string("F:") + name, false, handle),
              DosError::kPathNotFound)
        << name;
    uint8_t attribute = 0;
    EXPECT_NE(dos_->QueryAttribute(std::string("F:") + name, 0x37, attribute),
              DosError::kNone)
        << name;
  }
  // Where two of the names would have landed: "../up" from deep is joe/up, and "a%00b" cut at its
  // zero byte is deep/a.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path("sys/USERS/joe/up")));
  EXPECT_FALSE(std::filesystem::exists(temp_.Path("sys/USERS/joe/deep/a")));
}

class ReportFileTest : public HostDosTest {
 protected:
  // Creates the report as the first block does and writes one line.
  void Create() {
    FileHandle handle = -1;
    ASSERT_EQ(dos_->OpenReplace("F:\\REPORT.DAT", true, handle),
              DosError::kNone);
    ASSERT_EQ(dos_->WriteFile(handle, "header\r\n"), DosError::kNone);
    ASSERT_EQ(dos_->CloseFile(handle), DosError::kNone);
  }
  // Gives back the result of the open or the write, with its detail, which the tests also look at.
  DosResult Append(std::string_view line) {
    FileHandle handle = -1;
    DosResult opened = dos_->OpenAppend("F:\\REPORT.DAT", handle);
    if (!opened.ok()) return opened;
    DosResult written = dos_->WriteFile(handle, line);
    dos_->CloseFile(handle);
    return written;
  }
};

// Once the run has created the report, a later append must reach that same file or fail. The hard
// link is a plain file under the right name, so neither name nor kind gives it away. After the
// deletion the append must not make a new file, as it would for a missing file the run had not
// created.
TEST_F(ReportFileTest, LaterOpensReachTheFileTheRunCreatedOrFail) {
  temp_.MakeFile("victim", "victim's own\n");
  struct Case {
    const char* what;
    std::function<void()> attack;
  } cases[] = {
      {"replaced by a hard link to another file",
       [&] {
         unlink(temp_.Path("sys/REPORT.DAT").c_str());
         ASSERT_EQ(link(temp_.Path("victim").c_str(),
                        temp_.Path("sys/REPORT.DAT").c_str()),
                   0);
       }},
      {"replaced by a symbolic link",
       [&] {
         unlink(temp_.Path("sys/REPORT.DAT").c_str());
         temp_.MakeSymlink(temp_.Path("victim"), "sys/REPORT.DAT");
       }},
      {"deleted", [&] { unlink(temp_.Path("sys/REPORT.DAT").c_str()); }},
      {"replaced by a FIFO",
       [&] {
         unlink(temp_.Path("sys/REPORT.DAT").c_str());
         ASSERT_EQ(mkfifo(temp_.Path("sys/REPORT.DAT").c_str(), 0666), 0);
       }},
  };
  for (const Case& c : cases) {
    // Clears away what the case before left under the name, since Create opens exclusively and
    // would fail on it.
    unlink(temp_.Path("sys/REPORT.DAT").c_str());
    Create();
    // An append that works before the change shows that the refusal after it comes from the
    // change.
    ASSERT_EQ(Append("block one\r\n"), DosError::kNone) << c.what;
    c.attack();
    const DosResult refused = Append("block two\r\n");
    EXPECT_EQ(refused, DosError::kAccessDenied) << c.what;
    EXPECT_EQ(temp_.ReadFile("victim"), "victim's own\n") << c.what;
    EXPECT_NE(refused.detail(), "") << c.what;
  }
}

// The second open is given the same DOS path, which by then runs through a link. It still reaches
// the file in OUT.moved, so it goes by what the run kept from the creation and not by a new walk.
// For a file the run did not create, a link on the way is refused.
TEST_F(ReportFileTest, ADirectorySwappedForALinkLeavesTheLinesWhereTheyWere) {
  temp_.MakeDir("sys/OUT");
  temp_.MakeDir("elsewhere");
  FileHandle handle = -1;
  ASSERT_EQ(dos_->OpenReplace("F:\\OUT\\R.DAT", true, handle), DosError::kNone);
  ASSERT_EQ(dos_->WriteFile(handle, "one\r\n"), DosError::kNone);
  dos_->CloseFile(handle);
  ASSERT_EQ(rename(temp_.Path("sys/OUT").c_str(),
                   temp_.Path("sys/OUT.moved").c_str()),
            0);
  temp_.MakeSymlink(temp_.Path("elsewhere"), "sys/OUT");
  ASSERT_EQ(dos_->OpenAppend("F:\\OUT\\R.DAT", handle), DosError::kNone);
  ASSERT_EQ(dos_->WriteFile(handle, "two\r\n"), DosError::kNone);
  dos_->CloseFile(handle);
  EXPECT_EQ(temp_.ReadFile("sys/OUT.moved/R.DAT"), "one\r\ntwo\r\n");
  EXPECT_FALSE(std::filesystem::exists(temp_.Path("elsewhere/R.DAT")));
}

TEST_F(ReportFileTest, SpecialFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(temp_.Path("sys/fifo").c_str(), 0666), 0);
  // A FIFO with a reader that never reads: the open must still not hang.
  const int reader =
      open(temp_.Path("sys/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* path : {"F:\\fifo", "C:\\dev\\null", "C:\\dev\\zero"}) {
    FileHandle handle = -1;
    EXPECT_EQ(dos_->OpenReplace(path, false, handle), DosError::kAccessDenied)
        << path;
    EXPECT_EQ(dos_->OpenAppend(path, handle), DosError::kAccessDenied) << path;
  }
  // Without a reader, a plain open for writing would wait for one to come. The last append covers
  // that case.
  close(reader);
  FileHandle handle = -1;
  EXPECT_EQ(dos_->OpenAppend("F:\\fifo", handle), DosError::kAccessDenied);
}

// No user is changed here: the refusals must hold for root as well, whom the host would let write.
// The delete needs its own check in any case, as the host asks only for write permission on the
// directory.
TEST_F(ReportFileTest, ReadOnlyFilesAreNeitherDeletedNorWritten) {
  temp_.MakeFile("sys/locked.dat", "keep");
  ASSERT_EQ(chmod(temp_.Path("sys/locked.dat").c_str(), 0444), 0);
  uint8_t attribute = 0;
  ASSERT_EQ(dos_->QueryAttribute("F:\\locked.dat", 0, attribute),
            DosError::kNone);
  EXPECT_EQ(attribute, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(dos_->DeleteFile("F:\\locked.dat"), DosError::kAccessDenied);
  FileHandle handle = -1;
  EXPECT_EQ(dos_->OpenReplace("F:\\locked.dat", false, handle),
            DosError::kAccessDenied);
  const DosResult refused = dos_->OpenAppend("F:\\locked.dat", handle);
  EXPECT_EQ(refused, DosError::kAccessDenied);
  EXPECT_EQ(temp_.ReadFile("sys/locked.dat"), "keep");
  EXPECT_EQ(refused.detail(),
            "opening " + temp_.Path("sys/locked.dat") + ": a read-only file");
}

}  // namespace
}  // namespace plenzor::platform
