// The built binary on a tree far deeper than the host's longest path: every
// level is walked and the file at the bottom is counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using DeepTreeTest = VolumeRunTest;

// Deeper than PATH_MAX, as a host path and as a DOS path, and deep enough
// that the server paths need temporary handles many times over; small
// enough to run fast under the sanitizers.
constexpr int kLevels = 4000;

// A chain of kLevels directories "d" below dir, with the file "f" of
// `size` bytes at the bottom, each made from its parent's descriptor: no
// path of the chain is ever handed to the host whole.
bool MakeChain(const std::string& dir, off_t size) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < kLevels; ++level) {
    const int child = mkdirat(fd, "d", 0755) == 0
                          ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : -1;
    close(fd);
    fd = child;
  }
  if (fd < 0) return false;
  const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool made = file >= 0 && ftruncate(file, size) == 0;
  if (file >= 0) close(file);
  close(fd);
  return made;
}

// Removes the chain a level at a time from the top, by descriptor: the
// directory below the top one is moved up beside it, and the emptied top
// one removed.
void RemoveChain(const std::string& dir) {
  const int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  for (;;) {
    const int top = openat(root, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) break;
    unlinkat(top, "f", 0);
    const bool more = renameat(top, "d", root, "d.next") == 0;
    close(top);
    if (unlinkat(root, "d", AT_REMOVEDIR) != 0) break;
    if (!more || renameat(root, "d.next", root, "d") != 0) break;
  }
  close(root);
}

class DeepChain {
 public:
  explicit DeepChain(std::string dir) : dir_(std::move(dir)) {}
  ~DeepChain() { RemoveChain(dir_); }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

 private:
  std::string dir_;
};

TEST_F(DeepTreeTest, AChainDeeperThanAnyHostPathIsCountedToItsBottom) {
  const DeepChain chain(tree_.Path("vol"));
  ASSERT_TRUE(MakeChain(tree_.Path("vol"), 1234));
  std::string deepest = "F:\\";
  for (int level = 0; level < kLevels; ++level) deepest += "d\\";

  const RunResult run = Run({"F:"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("Skipped"), std::string::npos);
  // The deepest directory's path line, then its one file.
  EXPECT_NE(run.out.find("\r\n" + deepest + "\r\n" +
                         EchoLine("f", 1234, "SUPERVISOR") + "\r\n"),
            std::string::npos);
  const std::string report = Report();
  EXPECT_NE(ReportLine(report, "d").find(" 1        1,234 "), std::string::npos)
      << report;
  EXPECT_NE(report.find("Files: 1  File Size: 1,234"), std::string::npos)
      << report;

  const RunResult silent = Run({"F:", "/s"});
  EXPECT_EQ(silent.status, 0) << silent.err;
  EXPECT_NE(Report().find("Files: 1  File Size: 1,234"), std::string::npos);
}

TEST_F(DeepTreeTest, ASiblingAfterABranchOnTemporaryHandlesHasItsOwnPath) {
  // Below A, B's branch of long names needs temporary handles for its
  // server paths (each relative to one); C and D, walked after it, need
  // none: their paths are from the volume again, not from what B's left.
  const std::string name(200, 'n');
  const std::string deep = "A/B/" + name + "/" + name + "/" + name;
  Dir(deep);
  File(deep + "/deep", 7);
  Dir("A/C/D");
  File("A/C/c", 11);
  File("A/C/D/d", 13);

  const RunResult run = Run({"F:"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("Skipped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\\" + name + "\\\r\n" +
                         EchoLine("deep", 7, "SUPERVISOR") + "\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("F:\\A\\C\\\r\n" + EchoLine("c", 11, "SUPERVISOR") +
                         "\r\n" + "F:\\A\\C\\D\\\r\n" +
                         EchoLine("d", 13, "SUPERVISOR") + "\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(Report().find("Files: 3  File Size: 31"), std::string::npos)
      << Report();
}

}  // namespace
}  // namespace plenzor::e2e
