#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/host_dos_fixture.h"

namespace plenzor::platform {
namespace {

class HostDosFilesTest : public HostDosTest {
 protected:
  // Opens, writes and closes; returns the first error.
  uint16_t Append(const std::string& path, std::string_view text) {
    FileHandle handle = -1;
    if (const uint16_t error = dos_->OpenAppend(path, handle)) return error;
    const uint16_t written = dos_->WriteFile(handle, text);
    // Closed even when the write failed, so that no handle stays open; the write's error still
    // wins over the close's.
    const uint16_t closed = dos_->CloseFile(handle);
    return written != 0 ? written : closed;
  }
  uint16_t Replace(const std::string& path, std::string_view text, bool exclusive = false) {
    FileHandle handle = -1;
    if (const uint16_t error = dos_->OpenReplace(path, exclusive, handle)) return error;
    const uint16_t written = dos_->WriteFile(handle, text);
    const uint16_t closed = dos_->CloseFile(handle);
    return written != 0 ? written : closed;
  }
};

TEST_F(HostDosFilesTest, AppendStartsAtTheFirstCtrlZOfTheLast256Bytes) {
  // 300 bytes, so the last 256 begin at offset 44 and miss the Ctrl-Z at offset 0: the text goes
  // at the very end.
  const std::string long_head = "\x1A" + std::string(299, 'h');  // Ctrl-Z too far back
  // 256 bytes, so the Ctrl-Z is the first byte searched and "t" overwrites it, leaving the length
  // unchanged.
  const std::string window_edge = "\x1A" + std::string(255, 'w');  // exactly 256 from the end
  // Literals are split after \x1A where a hex digit follows, as the escape would otherwise swallow
  // it. In "ab", Ctrl-Z, "cdef" the text "XY" covers the Ctrl-Z and the c, and "def" remains.
  const struct {
    std::string before;
    std::string text;
    std::string after;
  } cases[] = {
      {"abc", "XY", "abcXY"},
      {"ab\x1A", "XYZ", "abXYZ"},
      {"ab\x1A" "cdef", "XY", "abXYdef"},    // bytes the text does not reach stay
      {"a\x1A" "b\x1A" "c", "XYZW", "aXYZW"},  // the first Ctrl-Z counts
      {"\x1A", "", "\x1A"},
      {long_head, "t", long_head + "t"},
      {window_edge, "t", "t" + window_edge.substr(1)},
      {"", "new", "new"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "append" + std::to_string(n++);
    temp_.MakeFile("sys/" + name, c.before);
    EXPECT_EQ(Append("F:\\" + name, c.text), 0) << name;
    EXPECT_EQ(temp_.ReadFile("sys/" + name), c.after) << name;
  }
}

TEST_F(HostDosFilesTest, AppendCreatesAMissingFileUnderItsGivenName) {
  // %3A stands for a colon, which the host name holds as it is.
  EXPECT_EQ(Append("F:\\USERS\\New%3AFile.TXT", "line\r\n"), 0);
  EXPECT_EQ(temp_.ReadFile("sys/USERS/New:File.TXT"), "line\r\n");
  EXPECT_EQ(Append("F:\\users\\new%3afile.txt", "more\r\n"), 0);  // found again, any case
  EXPECT_EQ(temp_.ReadFile("sys/USERS/New:File.TXT"), "line\r\nmore\r\n");
}

TEST_F(HostDosFilesTest, ReplaceCutsTheFileOrCreatesIt) {
  EXPECT_EQ(Replace("F:\\USERS\\joe\\NOTES.TXT", "new"), 0);  // the existing notes.txt
  EXPECT_EQ(temp_.ReadFile("sys/USERS/joe/notes.txt"), "new");
  EXPECT_EQ(Replace("F:\\a%0Ab", ""), 0);
  EXPECT_EQ(temp_.ReadFile("sys/a\nb"), "");
  EXPECT_EQ(Replace("H:report.dat", "r"), 0);
  EXPECT_EQ(temp_.ReadFile("sys/USERS/report.dat"), "r");
}

TEST_F(HostDosFilesTest, OpenErrors) {
  temp_.MakeSymlink("README", "sys/link_to_file");
  const struct {
    const char* path;
    bool exclusive;
    uint16_t replace_error;
    uint16_t append_error;
  } cases[] = {
      {"F:\\README", true, 80, 0},             // exclusive: an entry of that name exists
      {"F:\\link_to_file", false, 5, 5},       // never through a symbolic link
      {"F:\\link_to_file", true, 80, 5},
      {"F:\\USERS", false, 5, 5},              // a directory of that name
      {"F:\\", false, 5, 5},
      {"F:\\NODIR\\x.dat", false, 3, 3},
      {"F:\\README\\x.dat", false, 3, 3},
      {"Q:\\x.dat", false, 15, 15},
      {"F:\\x*.dat", false, 3, 3},
  };
  for (const auto& c : cases) {
    FileHandle handle = -1;
    // Replace is refused in each row, so the append after it meets an unchanged file.
    const uint16_t replace = dos_->OpenReplace(c.path, c.exclusive, handle);
    EXPECT_EQ(replace, c.replace_error) << c.path;
    if (replace == 0) dos_->CloseFile(handle);
    const uint16_t append = dos_->OpenAppend(c.path, handle);
    EXPECT_EQ(append, c.append_error) << c.path;
    if (append == 0) dos_->CloseFile(handle);
  }
  EXPECT_EQ(temp_.ReadFile("sys/README"), "upper");  // the link's target untouched
}

TEST_F(HostDosFilesTest, ExclusiveCreateMakesANewFile) {
  EXPECT_EQ(Replace("F:\\fresh.dat", "one", true), 0);
  EXPECT_EQ(temp_.ReadFile("sys/fresh.dat"), "one");
  // Differs from fresh.dat only in case, so it counts as existing, and the refused open must not
  // cut the file.
  EXPECT_EQ(Replace("F:\\FRESH.DAT", "two", true), 80);
  EXPECT_EQ(temp_.ReadFile("sys/fresh.dat"), "one");
}

TEST_F(HostDosFilesTest, ReadOnlyFileIsAccessDeniedForOthersThanRoot) {
  temp_.MakeFile("sys/locked.dat", "keep");
  ASSERT_EQ(chmod(temp_.Path("sys/locked.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(temp_.path().c_str(), 0755), 0);
  // Directories are opened up so that only the file's own mode can cause the refusal.
  ASSERT_EQ(chmod(temp_.Path("sys").c_str(), 0777), 0);
  // Runs in a child process, because giving up root cannot be undone. Root ignores mode bits,
  // hence the switch; the group goes first, since setgid needs the rights setuid drops.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        FileHandle handle = -1;
        const bool replace = dos_->OpenReplace("F:\\locked.dat", false, handle) == 5;
        const bool append = dos_->OpenAppend("F:\\locked.dat", handle) == 5;
        _exit(replace && append ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(temp_.ReadFile("sys/locked.dat"), "keep");
}

TEST_F(HostDosFilesTest, WriteToAFullDiskIs39) {
  FileHandle handle = -1;
  // /dev/full opens normally but fails each write with ENOSPC, so the error shows at the write and
  // not at the close.
  ASSERT_EQ(dos_->OpenReplace("C:\\dev\\full", false, handle), 0);
  EXPECT_EQ(dos_->WriteFile(handle, "report line\r\n"), 39);
  EXPECT_EQ(dos_->CloseFile(handle), 0);
}

TEST_F(HostDosFilesTest, HandlesAreOnlyThoseOpened) {
  // Descriptor 1 is standard output, but no open call gave it out, so it is refused.
  EXPECT_EQ(dos_->WriteFile(1, "not the console"), 6);
  EXPECT_EQ(dos_->CloseFile(1), 6);
  FileHandle handle = -1;
  ASSERT_EQ(dos_->OpenReplace("F:\\h.dat", false, handle), 0);
  EXPECT_EQ(dos_->CloseFile(handle), 0);
  EXPECT_EQ(dos_->CloseFile(handle), 6);
  EXPECT_EQ(dos_->WriteFile(handle, "x"), 6);
}

TEST_F(HostDosFilesTest, WriteGoesOutWhole) {
  std::string big(1 << 20, 'z');
  // A step of 4099 puts each mark three bytes further into its 4096-byte block, so a lost,
  // repeated or swapped piece changes the contents.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Replace("F:\\big.dat", big), 0);
  EXPECT_EQ(temp_.ReadFile("sys/big.dat"), big);
}

TEST_F(HostDosFilesTest, DeleteFile) {
  const struct {
    const char* path;
    uint16_t error;
  } cases[] = {
      {"F:\\b.txt", 0},      {"F:\\b.txt", 2},       {"F:\\a%0Ab", 0},
      {"F:\\USERS", 5},      {"F:\\NODIR\\x", 3},    {"Q:\\x", 15},
      {"F:\\linkdir", 0},    // the link goes, its target stays
  };
  // Rows run in order on one tree: the second b.txt gives 2 because the first removed it.
  for (const auto& c : cases) {
    EXPECT_EQ(dos_->DeleteFile(c.path), c.error) << c.path;
  }
  EXPECT_EQ(temp_.ReadFile("sys/b.txt"), "<missing>");
  EXPECT_EQ(temp_.ReadFile("sys/a\nb"), "<missing>");
  struct stat st;
  EXPECT_EQ(stat(temp_.Path("sys/USERS").c_str(), &st), 0);
  // lstat looks at the link itself; stat would follow it.
  EXPECT_NE(lstat(temp_.Path("sys/linkdir").c_str(), &st), 0);
}

}  // namespace
}  // namespace plenzor::platform
