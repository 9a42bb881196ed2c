/*
 * Runs the DOS file services on a real host tree, where F: is the directory sys of a temporary
 * directory, and then looks at the result from the host's side. Append and Replace wrap open,
 * write and close, so a test can make a whole change in one call and compare one error. Tables
 * pair paths or calls with the errors expected. Where a test gives up root or sets a file-size
 * limit it does so in a child process, which reports by its exit status, so the tests that follow
 * run unchanged.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

class HostDosFilesTest : public HostDosTest {
 protected:
  // Opens, writes and closes; returns the first error.
  DosResult Append(const std::string& path, std::string_view text) {
    FileHandle handle = -1;
    if (const DosResult error = dos_->OpenAppend(path, handle);
        error != DosError::kNone)
      return error;
    // The close runs even when the write failed, so no handle is left open; the write's error then
    // wins over the close's.
    const DosResult written = dos_->WriteFile(handle, text);
    const DosResult closed = dos_->CloseFile(handle);
    return written != DosError::kNone ? written : closed;
  }
  // With exclusive set, an entry that already has the name is an error; without it, an existing
  // file is cut to nothing before the text goes in.
  DosResult Replace(const std::string& path, std::string_view text,
                    bool exclusive = false) {
    FileHandle handle = -1;
    if (const DosResult error = dos_->OpenReplace(path, exclusive, handle);
        error != DosError::kNone)
      return error;
    const DosResult written = dos_->WriteFile(handle, text);
    const DosResult closed = dos_->CloseFile(handle);
    return written != DosError::kNone ? written : closed;
  }
};

// An append starts on top of an old end mark, if one is near enough to the end. In long_head the
// Ctrl-Z is the first of 300 bytes, 44 before the window opens, so the text lands behind the last
// byte. In window_edge it is the first of 256 and is overwritten.
TEST_F(HostDosFilesTest, AppendStartsAtTheFirstCtrlZOfTheLast256Bytes) {
  const std::string long_head =
      "\x1A" + std::string(299, 'h');  // Ctrl-Z too far back
  const std::string window_edge =
      "\x1A" + std::string(255, 'w');  // exactly 256 from the end
  // The literals are split after \x1A because a hex escape takes every hex digit that follows:
  // "\x1Acdef" would read c, d, e and f into the one character. In the third case the text starts
  // at offset 2, so X covers the Ctrl-Z, Y covers the c, and def stays. An empty text leaves even
  // the Ctrl-Z, so opening alone cuts nothing.
  const struct {
    std::string before;
    std::string text;
    std::string after;
  } cases[] = {
      {"abc", "XY", "abcXY"},
      {"ab\x1A", "XYZ", "abXYZ"},
      {"ab\x1A"
       "cdef",
       "XY", "abXYdef"},  // bytes the text does not reach stay
      {"a\x1A"
       "b\x1A"
       "c",
       "XYZW", "aXYZW"},  // the first Ctrl-Z counts
      {"\x1A", "", "\x1A"},
      {long_head, "t", long_head + "t"},
      {window_edge, "t", "t" + window_edge.substr(1)},
      {"", "new", "new"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a file of its own, so none starts from what another left.
    const std::string name = "append" + std::to_string(n++);
    temp_.MakeFile("sys/" + name, c.before);
    EXPECT_EQ(Append("F:\\" + name, c.text), DosError::kNone) << name;
    EXPECT_EQ(temp_.ReadFile("sys/" + name), c.after) << name;
  }
}

// %3A stands for a colon, which a DOS path can't hold in a name. The second append spells both the
// name and the escape in lower case and must still find the first file, not make a second beside
// it.
TEST_F(HostDosFilesTest, AppendCreatesAMissingFileUnderItsGivenName) {
  EXPECT_EQ(Append("F:\\USERS\\New%3AFile.TXT", "line\r\n"), DosError::kNone);
  EXPECT_EQ(temp_.ReadFile("sys/USERS/New:File.TXT"), "line\r\n");
  EXPECT_EQ(Append("F:\\users\\new%3afile.txt", "more\r\n"),
            DosError::kNone);  // found again, any case
  EXPECT_EQ(temp_.ReadFile("sys/USERS/New:File.TXT"), "line\r\nmore\r\n");
}

TEST_F(HostDosFilesTest, ReplaceCutsTheFileOrCreatesIt) {
  EXPECT_EQ(Replace("F:\\USERS\\joe\\NOTES.TXT", "new"),
            DosError::kNone);  // the existing notes.txt
  EXPECT_EQ(temp_.ReadFile("sys/USERS/joe/notes.txt"), "new");
  // An empty text still cuts the file. ReadFile gives "<missing>" for a file that is not there, so
  // "" below means present and empty.
  EXPECT_EQ(Replace("F:\\a%0Ab", ""), DosError::kNone);
  EXPECT_EQ(temp_.ReadFile("sys/a\nb"), "");
  EXPECT_EQ(Replace("H:report.dat", "r"), DosError::kNone);
  EXPECT_EQ(temp_.ReadFile("sys/USERS/report.dat"), "r");
}

// Each path is tried with both opens, but exclusive reaches only OpenReplace. It also changes
// which error wins: for link_to_file the answer is kAccessDenied without it and kFileExists with
// it, as the name is taken whatever kind of entry holds it. A file in the middle of a path and a
// wildcard in a name both count as a path not found.
TEST_F(HostDosFilesTest, OpenErrors) {
  temp_.MakeSymlink("README", "sys/link_to_file");
  const struct {
    const char* path;
    bool exclusive;
    DosError replace_error;
    DosError append_error;
  } cases[] = {
      {"F:\\README", true, DosError::kFileExists,
       DosError::kNone},  // exclusive: an entry of that name exists
      {"F:\\link_to_file", false, DosError::kAccessDenied,
       DosError::kAccessDenied},  // never through a symbolic link
      {"F:\\link_to_file", true, DosError::kFileExists,
       DosError::kAccessDenied},
      {"F:\\USERS", false, DosError::kAccessDenied,
       DosError::kAccessDenied},  // a directory of that name
      {"F:\\", false, DosError::kAccessDenied, DosError::kAccessDenied},
      {"F:\\NODIR\\x.dat", false, DosError::kPathNotFound,
       DosError::kPathNotFound},
      {"F:\\README\\x.dat", false, DosError::kPathNotFound,
       DosError::kPathNotFound},
      {"Q:\\x.dat", false, DosError::kInvalidDrive, DosError::kInvalidDrive},
      {"F:\\x*.dat", false, DosError::kPathNotFound, DosError::kPathNotFound},
  };
  for (const auto& c : cases) {
    FileHandle handle = -1;
    const DosResult replace = dos_->OpenReplace(c.path, c.exclusive, handle);
    EXPECT_EQ(replace, c.replace_error) << c.path;
    // Closed only after a successful open, since a failed one gives no handle to close.
    if (replace == DosError::kNone) dos_->CloseFile(handle);
    const DosResult append = dos_->OpenAppend(c.path, handle);
    EXPECT_EQ(append, c.append_error) << c.path;
    if (append == DosError::kNone) dos_->CloseFile(handle);
  }
  // README was also opened for append in the first case without a write, so this shows too that
  // such an open changes nothing.
  EXPECT_EQ(temp_.ReadFile("sys/README"),
            "upper");  // the link's target untouched
}

TEST_F(HostDosFilesTest, ExclusiveCreateMakesANewFile) {
  EXPECT_EQ(Replace("F:\\fresh.dat", "one", true), DosError::kNone);
  EXPECT_EQ(temp_.ReadFile("sys/fresh.dat"), "one");
  // The host would take FRESH.DAT as a second name beside fresh.dat. The exclusive create has to
  // refuse it, because both are the same DOS name.
  EXPECT_EQ(Replace("F:\\FRESH.DAT", "two", true), DosError::kFileExists);
  EXPECT_EQ(temp_.ReadFile("sys/fresh.dat"), "one");
}

TEST_F(HostDosFilesTest, ReadOnlyFileIsAccessDeniedForOthersThanRoot) {
  temp_.MakeFile("sys/locked.dat", "keep");
  ASSERT_EQ(chmod(temp_.Path("sys/locked.dat").c_str(), 0444), 0);
  // The changed user must be able to pass through the temporary directory and write in sys;
  // otherwise the directories, not the file's own mode 0444, could be the cause of the refusal.
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(temp_.Path("sys").c_str(), 0777), 0);
  // Root is not held by permission bits, so the child gives it up first: the group before the
  // user, as setgid would be refused once the user is no longer root. Exit status 77 means that
  // this failed, and it fails the test like a 1.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          _exit(77);
        FileHandle handle = -1;
        const bool replace =
            dos_->OpenReplace("F:\\locked.dat", false, handle) ==
            DosError::kAccessDenied;
        const bool append = dos_->OpenAppend("F:\\locked.dat", handle) ==
                            DosError::kAccessDenied;
        _exit(replace && append ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(temp_.ReadFile("sys/locked.dat"), "keep");
}

TEST_F(HostDosFilesTest, WriteToAFullDiskIs39AndIsCutBackToTheLastWrite) {
  // Past the file-size limit (EFBIG) the disk is as full as with ENOSPC. In
  // a child, so the limit stays there; a device such as /dev/full is no
  // report file.
  const auto write_past_the_limit = [&] {
    // By default SIGXFSZ ends the process at the limit; ignored, it lets the write come back with
    // EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // Twelve bytes fit under the limit of 20. The next 16 would end at 28, so 8 of them may reach
    // the file before the error, and these must be taken off again: the file ends at 12 bytes, not
    // 20.
    const rlimit limit{20, 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileHandle handle = -1;
    if (dos_->OpenReplace("F:\\R.DAT", true, handle) != DosError::kNone) {
      _exit(2);
    }
    if (dos_->WriteFile(handle, "twelve bytes") != DosError::kNone) _exit(3);
    if (dos_->WriteFile(handle, "and then fifteen") != DosError::kDiskFull) {
      _exit(4);
    }
    // The failed write leaves the handle open, and closing it must still succeed. Each step has
    // its own exit status, 2 to 5, to tell which one went wrong.
    _exit(dos_->CloseFile(handle) == DosError::kNone ? 0 : 5);
  };
  EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(temp_.ReadFile("sys/R.DAT"), "twelve bytes");
}

// A DOS handle is not a host descriptor: 1 is open on the host as standard output, yet it is
// refused here. A closed handle is refused as well, for a second close and for a write.
TEST_F(HostDosFilesTest, HandlesAreOnlyThoseOpened) {
  EXPECT_EQ(dos_->WriteFile(1, "not the console"), DosError::kInvalidHandle);
  EXPECT_EQ(dos_->CloseFile(1), DosError::kInvalidHandle);
  FileHandle handle = -1;
  ASSERT_EQ(dos_->OpenReplace("F:\\h.dat", false, handle), DosError::kNone);
  EXPECT_EQ(dos_->CloseFile(handle), DosError::kNone);
  EXPECT_EQ(dos_->CloseFile(handle), DosError::kInvalidHandle);
  EXPECT_EQ(dos_->WriteFile(handle, "x"), DosError::kInvalidHandle);
}

TEST_F(HostDosFilesTest, WriteGoesOutWhole) {
  std::string big(1 << 20, 'z');
  // Marks every 4099 bytes, out of step with blocks of 4096, make a lost, repeated or shifted
  // piece show in the comparison: offset 4099 gets an r, offset 8198 an i.
  for (size_t i = 0; i < big.size(); i += 4099)
    big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Replace("F:\\big.dat", big), DosError::kNone);
  EXPECT_EQ(temp_.ReadFile("sys/big.dat"), big);
}

TEST_F(HostDosFilesTest, DeleteFile) {
  ASSERT_EQ(mkfifo(temp_.Path("sys/fifo").c_str(), 0666), 0);
  // The order counts: b.txt is deleted by the first case, so the second must find it gone.
  const struct {
    const char* path;
    DosError error;
  } cases[] = {
      {"F:\\b.txt", DosError::kNone},
      {"F:\\b.txt", DosError::kFileNotFound},
      {"F:\\a%0Ab", DosError::kNone},
      {"F:\\USERS", DosError::kAccessDenied},
      {"F:\\NODIR\\x", DosError::kPathNotFound},
      {"Q:\\x", DosError::kInvalidDrive},
      {"F:\\linkdir", DosError::kAccessDenied},  // a link stays as it is
      {"F:\\fifo", DosError::kAccessDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_->DeleteFile(c.path), c.error) << c.path;
  }
  EXPECT_EQ(temp_.ReadFile("sys/b.txt"), "<missing>");
  EXPECT_EQ(temp_.ReadFile("sys/a\nb"), "<missing>");
  struct stat st;
  EXPECT_EQ(stat(temp_.Path("sys/USERS").c_str(), &st), 0);
  // lstat looks at the link itself; stat would follow it and succeed for the directory behind it.
  EXPECT_EQ(lstat(temp_.Path("sys/linkdir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat(temp_.Path("sys/fifo").c_str(), &st), 0);
}

TEST_F(HostDosFilesTest, RenameGivesTheCreatedFileItsNameOnlyOverAPlainFile) {
  temp_.MakeSymlink("README", "sys/link");
  ASSERT_EQ(mkfifo(temp_.Path("sys/fifo").c_str(), 0666), 0);
  temp_.MakeFile("sys/ro.csv", "kept");
  ASSERT_EQ(chmod(temp_.Path("sys/ro.csv").c_str(), 0444), 0);
  temp_.MakeFile("sys/old.csv", "old");
  // The host's own rename would replace the link, the FIFO and the read-only file, as it asks for
  // write permission on the directory, not on the target. The refusals therefore have to come from
  // RenameFile. A target in another directory gives kNotSameDevice even though it lies on the same
  // drive.
  const struct {
    const char* to;
    DosError error;
  } cases[] = {
      {"F:\\link", DosError::kAccessDenied},   // not replaced, not followed
      {"F:\\fifo", DosError::kAccessDenied},   // a special entry
      {"F:\\USERS", DosError::kAccessDenied},  // a directory
      {"F:\\ro.csv", DosError::kAccessDenied},
      {"F:\\USERS\\x.csv", DosError::kNotSameDevice},
      {"F:\\old.csv", DosError::kNone},
  };
  for (const auto& c : cases) {
    // Made anew for each case and exclusively, so it is a file this run created, the one kind that
    // RenameFile accepts as its source.
    ASSERT_EQ(Replace("F:\\x.part", "new", true), DosError::kNone);
    EXPECT_EQ(dos_->RenameFile("F:\\x.part", c.to), c.error) << c.to;
    if (c.error != DosError::kNone) {
      // That the delete succeeds shows the refused rename left its source in place; it also frees
      // the name for the next exclusive create.
      EXPECT_EQ(dos_->DeleteFile("F:\\x.part"), DosError::kNone) << c.to;
    }
  }
  EXPECT_EQ(temp_.ReadFile("sys/old.csv"), "new");
  EXPECT_EQ(temp_.ReadFile("sys/README"), "upper");
  EXPECT_EQ(temp_.ReadFile("sys/ro.csv"), "kept");
  struct stat st;
  ASSERT_EQ(lstat(temp_.Path("sys/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat(temp_.Path("sys/fifo").c_str(), &st), 0);
  // Only a file this run created is renamed.
  EXPECT_EQ(dos_->RenameFile("F:\\README", "F:\\other"),
            DosError::kAccessDenied);
  EXPECT_EQ(temp_.ReadFile("sys/README"), "upper");
}

TEST_F(HostDosFilesTest, EachFailureSaysWhatItWasDoingAndWhy) {
  // One call after the other, each failing or not: each answer's detail is
  // its own, empty for one that succeeded or that has nothing to say.
  FileHandle handle = -1;
  uint8_t attribute = 0;
  std::string full;
  // The calls are kept as functions so that they run in the loop, one after the other, and not
  // while the table is built. Most details quote the DOS path as it was given; the lookup of a
  // missing file names the host path and the system's own message. An unknown handle has no file
  // to name, so its detail is empty.
  const struct {
    const char* what;
    std::function<DosResult()> call;
    DosError error;
    std::string detail;
  } calls[] = {
      {"enter a missing directory",
       [&] { return dos_->ChangeDirectory("F:\\NOPE\\"); },
       DosError::kPathNotFound, "entering F:\\NOPE\\: no such directory"},
      {"write an unknown handle", [&] { return dos_->WriteFile(9999, "x"); },
       DosError::kInvalidHandle, ""},
      {"create in a missing directory",
       [&] { return dos_->OpenReplace("F:\\NODIR\\R.DAT", true, handle); },
       DosError::kPathNotFound, "creating F:\\NODIR\\R.DAT: no such directory"},
      {"enter a directory", [&] { return dos_->ChangeDirectory("F:\\USERS"); },
       DosError::kNone, ""},
      {"delete on no drive", [&] { return dos_->DeleteFile("Q:\\R.DAT"); },
       DosError::kInvalidDrive, "deleting Q:\\R.DAT: no such drive"},
      {"name a path on no drive",
       [&] { return dos_->TrueName("Q:R.DAT", full); }, DosError::kInvalidDrive,
       "naming Q:R.DAT: no such drive"},
      {"append in a missing directory",
       [&] { return dos_->OpenAppend("F:\\NODIR\\R.DAT", handle); },
       DosError::kPathNotFound, "opening F:\\NODIR\\R.DAT: no such directory"},
      {"close an unknown handle", [&] { return dos_->CloseFile(9999); },
       DosError::kInvalidHandle, ""},
      {"look up in a missing directory",
       [&] { return dos_->QueryAttribute("F:\\NODIR\\X", 0x16, attribute); },
       DosError::kPathNotFound, "looking up F:\\NODIR\\X: no such directory"},
      {"look up a missing file",
       [&] { return dos_->QueryAttribute("F:\\NONE.TXT", 0x16, attribute); },
       DosError::kFileNotFound,
       "looking up " + temp_.Path("sys/NONE.TXT") +
           ": No such file or directory"},
      {"rename a file no one created",
       [&] { return dos_->RenameFile("F:\\B.TXT", "F:\\C.TXT"); },
       DosError::kAccessDenied,
       "renaming F:\\B.TXT: not a file this run created"},
      {"name a path", [&] { return dos_->TrueName("F:B.TXT", full); },
       DosError::kNone, ""},
  };
  for (const auto& c : calls) {
    const DosResult result = c.call();
    EXPECT_EQ(result, c.error) << c.what;
    EXPECT_EQ(result.detail(), c.detail) << c.what;
  }
}

TEST_F(HostDosFilesTest, AWriteOrCloseSaysWhichFileFailed) {
  // A write past the file-size limit, in a child so the limit stays there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit on each path, so it never returns into the test framework or tears
  // down the fixture, whose temporary directory the parent still uses. Its findings travel as the
  // exit status: 1 for a failed open, 2 for a wrong answer.
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // The text is 8 bytes long, so it can't fit under a limit of 4.
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileHandle handle = -1;
    if (dos_->OpenReplace("F:\\R.DAT", true, handle) != DosError::kNone) {
      _exit(1);
    }
    const DosResult written = dos_->WriteFile(handle, "too long");
    const DosResult closed = dos_->CloseFile(handle);
    const bool said = written == DosError::kDiskFull &&
                      written.detail() ==
                          "writing " + temp_.Path("sys/R.DAT") +
                              ": no space left, or past the file-size limit" &&
                      closed == DosError::kNone && closed.detail().empty();
    _exit(said ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status means something only if the child ended by itself and not by a signal, hence
  // this check first.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace plenzor::platform
