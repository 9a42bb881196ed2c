#include "platform/listings/keyed_directories.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/host_listing.h"
#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

uint64_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

WalkKey KeyOf(const testing::TempDir& dir, const std::string& names) {
  WalkKey key = dir.path();
  for (const char c : "/" + names) key.push_back(c == '/' ? '\0' : c);
  return key;
}

TEST(KeyedDirectoriesTest, ListsTheDirectoryAtAKeyWhenItHasTheInodeAskedFor) {
  testing::TempDir dir;
  dir.MakeDir("a/b/c");
  dir.MakeDir("a/b/other");
  dir.MakeFile("a/b/c/file", "12345");
  dir.MakeFile("a/b/other/x", "1");
  KeyedDirectories directories;
  uint64_t device = 0;
  const auto listing = directories.List(KeyOf(dir, "a/b/c"),
                                        InodeOf(dir.Path("a/b/c")), 1, device);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(testing::HostNames(*listing), std::vector<std::string>{"file"});
  EXPECT_EQ(device, testing::DeviceOf(dir.path()));
  EXPECT_EQ(listing->identity.inode, InodeOf(dir.Path("a/b/c")));

  // Its sibling, reached from the parent kept open: still right after the
  // path above it is moved away, which a path opened again would not see.
  const uint64_t other = InodeOf(dir.Path("a/b/other"));
  ASSERT_EQ(std::rename(dir.Path("a").c_str(), dir.Path("moved").c_str()), 0);
  const auto sibling =
      directories.List(KeyOf(dir, "a/b/other"), other, 1, device);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(testing::HostNames(*sibling), std::vector<std::string>{"x"});
}

TEST(KeyedDirectoriesTest, RefusesAnotherDirectoryALinkAndWhatIsMissing) {
  testing::TempDir dir;
  dir.MakeDir("real/inside");
  dir.MakeDir("second");
  dir.MakeSymlink("real", "link");
  KeyedDirectories directories(/*kept=*/0);
  uint64_t device = 0;
  // Another directory's inode.
  EXPECT_EQ(directories.List(KeyOf(dir, "real"), InodeOf(dir.Path("second")), 1,
                             device),
            nullptr);
  // A link on the way, or at the end, is never followed: even with the
  // inode of what it points to.
  EXPECT_EQ(directories.List(KeyOf(dir, "link/inside"),
                             InodeOf(dir.Path("real/inside")), 1, device),
            nullptr);
  EXPECT_EQ(directories.List(KeyOf(dir, "link"), InodeOf(dir.Path("real")), 1,
                             device),
            nullptr);
  EXPECT_EQ(directories.List(KeyOf(dir, "gone"), 1, 1, device), nullptr);
  // The drive root itself is the walk's to list.
  EXPECT_EQ(directories.List(dir.path(), InodeOf(dir.path()), 1, device),
            nullptr);
  // With nothing kept, a key is still reached from its root.
  EXPECT_NE(directories.List(KeyOf(dir, "real/inside"),
                             InodeOf(dir.Path("real/inside")), 1, device),
            nullptr);
}

TEST(KeyedDirectoriesTest, RefusesADirectoryThatIsOrHoldsAMountRoot) {
  testing::TempDir dir;
  for (const char* name : {"file-over", "plain", "elsewhere"})
    dir.MakeDir(name);
  dir.MakeFile("file-over/f", "12345");
  dir.MakeDir("dir-over/d");
  dir.MakeDir("itself");
  dir.MakeFile("plain/f", "1");
  dir.MakeFile("elsewhere/file", "other");
  dir.MakeDir("elsewhere/dir");
  const std::string result = dir.Path("result");
  // In a child with a mount namespace of its own: no mount outlives it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream out(result);
    const auto bind = [&](const std::string& from, const std::string& onto) {
      return ::mount(dir.Path(from).c_str(), dir.Path(onto).c_str(), nullptr,
                     MS_BIND, nullptr) == 0;
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !bind("elsewhere/file", "file-over/f") ||
        !bind("elsewhere/dir", "dir-over/d") || !bind("itself", "itself")) {
      out << "skip: " << std::strerror(errno);
      out.close();
      _exit(0);
    }
    KeyedDirectories directories;
    for (const char* name : {"file-over", "dir-over", "itself", "plain"}) {
      uint64_t device = 0;
      out << name << ":"
          << (directories.List(KeyOf(dir, name), InodeOf(dir.Path(name)), 1,
                               device) != nullptr
                  ? "listed"
                  : "refused")
          << " ";
    }
    out.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream text;
  text << std::ifstream(result).rdbuf();
  if (text.str().starts_with("skip: ")) {
    GTEST_SKIP() << "no bind mount in a mount namespace of its own: "
                 << text.str();
  }
  // A file or a directory mounted over one of its entries, or the
  // directory itself a mount root: what the asker sees there may differ.
  EXPECT_EQ(text.str(),
            "file-over:refused dir-over:refused itself:refused plain:listed ");
}

}  // namespace
}  // namespace plenzor::platform
