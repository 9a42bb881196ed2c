// The volume's edges: bind mounts and cycles, and DOS device names as the
// report file.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

using VolumeEdgesTest = VolumeRunTest;

// Runs body in a child with a private mount namespace, where it may mount
// without touching the machine's mounts. Its exit code is the result: 0 for
// success, 77 when mounting is not permitted here.
int InPrivateMounts(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(77);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool Bind(const std::string& from, const std::string& to) {
  return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Says what is wrong on standard error, for the parent's test log.
bool Check(bool ok, const std::string& what) {
  if (!ok) std::cerr << "failed: " << what << std::endl;
  return ok;
}

TEST_F(VolumeEdgesTest, BindMountsAreNeitherWalkedNorCountedTwice) {
  if (InPrivateMounts([] { return true; }) == 77) {
    GTEST_SKIP() << "mounting in a private mount namespace is not permitted "
                    "here (needs root and unshare)";
  }
  Dir("a/b");
  Dir("c");
  File("a/f", 100);
  const int result = InPrivateMounts([&] {
    // a into itself (a cycle) and a again as c (a sibling).
    if (!Bind(tree_.Path("vol/a"), tree_.Path("vol/a/b")) ||
        !Bind(tree_.Path("vol/a"), tree_.Path("vol/c"))) {
      return Check(false, "bind mounts");
    }
    const RunResult run = Run({"F:"});
    const std::string report = Report();
    return Check(run.status == 0,
                 "status " + std::to_string(run.status) + run.out) &&
           Check(run.out.find("F:\\a\\b\\") == std::string::npos,
                 "walked the cycle:\n" + run.out) &&
           Check(ReportLine(report, "c").empty(), "c listed:\n" + report) &&
           Check(report.find("Files: 1  File Size: 100") != std::string::npos,
                 "totals:\n" + report);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(VolumeEdgesTest, AReportNamedThroughALoopIsNeverWritten) {
  if (InPrivateMounts([] { return true; }) == 77) {
    GTEST_SKIP() << "mounting in a private mount namespace is not permitted "
                    "here (needs root and unshare)";
  }
  Dir("A/LOOP");
  File("A/f", 100);
  const int result = InPrivateMounts([&] {
    // The volume's root once more below itself: F:\A\LOOP\ is F:\ again.
    if (!Bind(tree_.Path("vol"), tree_.Path("vol/A/LOOP"))) {
      return Check(false, "bind mount");
    }
    const RunResult run = Run({"F:", "/o:F:\\A\\LOOP\\R.TXT"});
    return Check(run.status != 0,
                 "status " + std::to_string(run.status) + run.out) &&
           Check(run.err.starts_with("Error 76 at pgm-ctr: 420"),
                 "error:\n" + run.err) &&
           Check(!FileExists(tree_.Path("vol/R.TXT")),
                 "written through the loop");
  });
  EXPECT_EQ(result, 0);
}

TEST_F(VolumeEdgesTest, DeviceNamesAreDevicesNeverFiles) {
  File("a", 5);
  Dir("B");
  struct Case {
    std::string name;
    bool header_on_console;
  } cases[] = {
      {"/o:cons:", true},  {"/o:CONS:", true},  {"/o:x\\cons:", true},
      {"/o:scrn:", true},  {"/o:null:", false}, {"/o:kybd:", false},
      {"/o:lpt1:", false}, {"/o:lpt3:", false}, {"/o:com1:", false},
      {"/o:com4:", false},
  };
  for (const Case& c : cases) {
    const RunResult run = Run({"F:", c.name});
    EXPECT_EQ(run.status, 6) << c.name;
    // The first block's open writes to the device; appending to it is
    // "Bad file mode".
    EXPECT_EQ(run.err, "Error 54 at pgm-ctr: 430\n") << c.name;
    EXPECT_EQ(run.out.find("Plenzor 1.00 run at") != std::string::npos,
              c.header_on_console)
        << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(tree_.Path("work"))) << c.name;
  }
}

}  // namespace
}  // namespace plenzor::e2e
