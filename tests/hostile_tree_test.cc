// The built binary on trees that users with write access to the volume
// have made hostile, and on trees that change while the run counts them.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

namespace fs = std::filesystem;

using HostileTreeTest = VolumeRunTest;

// Runs `churn` over and over on its own thread while the body runs.
class Churn {
 public:
  explicit Churn(std::function<void()> churn)
      : thread_([this, churn = std::move(churn)] {
          while (!stop_) churn();
        }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HostileTreeTest,
       DirectoriesSwappedForLinksDuringTheRunAreNeverFollowed) {
  // A block with many files, so the walk spends time between listing A and
  // entering A's sub-directory x, which the churn swaps for a link.
  Dir("A/x");
  for (int i = 0; i < 400; ++i) File("A/f" + std::to_string(i), 1);
  File("A/x/inside", 1);
  tree_.MakeDir("outside");
  for (int i = 0; i < 50; ++i)
    tree_.MakeFile("outside/SECRET" + std::to_string(i), "s");
  const std::string x = tree_.Path("vol/A/x");
  const std::string moved = tree_.Path("vol/A/x.moved");
  // Half the time a directory, half the time a link: some runs list x as a
  // directory and then find a link when they enter it.
  Churn churn([&] {
    if (rename(x.c_str(), moved.c_str()) != 0) return;
    if (symlink(tree_.Path("outside").c_str(), x.c_str()) != 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    unlink(x.c_str());
    rename(moved.c_str(), x.c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int runs = 0;
  while (runs < 40 && std::chrono::steady_clock::now() < deadline) {
    const RunResult run = Run({"F:"});
    ++runs;
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos) << "run " << runs;
    // What was counted is at most what the drive holds: 400 files, the
    // one inside x, and the link when the listing caught it (a link is a
    // file with its own size).
    for (const std::string& line : Lines(Report())) {
      if (line.starts_with("Files: ")) {
        const int files = std::stoi(line.substr(7));
        EXPECT_LE(files, 402) << line;
      }
    }
  }
  EXPECT_GT(runs, 0);
}

TEST_F(HostileTreeTest, AReportReplacedDuringTheRunNeverWritesElsewhere) {
  for (const char* block : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
    Dir(block);
    for (int i = 0; i < 100; ++i)
      File(std::string(block) + "/f" + std::to_string(i), 1);
  }
  tree_.MakeFile("victim", "the victim's own text\n");
  const std::string report = tree_.Path("work/PLENZOR.DAT");
  // As soon as the report is there, a hard link to another file takes its
  // place for a while: the next block's open meets it.
  Churn churn([&] {
    if (unlink(report.c_str()) != 0) return;
    if (link(tree_.Path("victim").c_str(), report.c_str()) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unlink(report.c_str());
  });
  for (int runs = 0; runs < 30; ++runs) {
    const RunResult run = Run({"F:", "/s"});
    EXPECT_TRUE(run.status == 0 || run.status == 6) << run.status << run.err;
    if (run.status == 6) {
      // Refused (75), or the old report vanished between its test and its
      // delete (53): a clean end either way.
      EXPECT_TRUE(run.err.starts_with("Error 75 at pgm-ctr: ") ||
                  run.err.starts_with("Error 53 at pgm-ctr: 410"))
          << run.err;
    }
  }
  EXPECT_EQ(ReadFile(tree_.Path("victim")), "the victim's own text\n");
}

TEST_F(HostileTreeTest,
       ReportNamesThatAreNoRegularFileAreRefusedAndNothingHangs) {
  ASSERT_EQ(mkfifo(tree_.Path("work/FIFO.DAT").c_str(), 0666), 0);
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"/o:fifo.dat", "Error 75 at pgm-ctr: 420"},
      {"/o:c:\\dev\\null", "Error 75 at pgm-ctr: 420"},
      {"/o:%2E%2E%2Fup", "Error 64 at pgm-ctr: 400"},
      {"/o:a%00b", "Error 64 at pgm-ctr: 400"},
  };
  for (const Case& c : cases) {
    const RunResult run = Run({"F:", "/s", c.name});
    EXPECT_EQ(run.status, 6) << c.name;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << run.err;
  }
  EXPECT_FALSE(fs::exists(tree_.Path("UP")));
  EXPECT_TRUE(fs::is_fifo(tree_.Path("work/FIFO.DAT")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A report name that is a symbolic link (to a file, to a directory, or to
// nothing), a socket, or one reached through a link to a directory, is
// refused with the host's reason, and the entry is left as it was: nothing
// is written through it, nor in its place.
TEST_F(HostileTreeTest, ReportNamesThatAreLinksOrSocketsAreRefusedAndKept) {
  File("a", 10);
  const std::string work = tree_.Path("work");
  tree_.MakeFile("target", "the target's own text\n");
  tree_.MakeDir("elsewhere");
  const struct {
    const char* kind;
    std::string entry;  // made in the working directory
    std::string to;     // a link's target
    std::string name;
    std::string err;
  } cases[] = {
      {"link", "R.DAT", tree_.Path("target"), "/o:r.dat",
       "Error 75 at pgm-ctr: 410\ndeleting " + work +
           "/R.DAT: a symbolic link\n"},
      {"link", "R.DAT", tree_.Path("nowhere"), "/o:r.dat",
       "Error 75 at pgm-ctr: 410\ndeleting " + work +
           "/R.DAT: a symbolic link\n"},
      {"link", "R.DAT", tree_.Path("elsewhere"), "/o:r.dat",
       "Error 75 at pgm-ctr: 410\ndeleting " + work +
           "/R.DAT: a symbolic link\n"},
      {"link", "LNK", tree_.Path("elsewhere"), "/o:lnk/r.dat",
       "Error 75 at pgm-ctr: 420\ncreating " + work +
           "/LNK: a symbolic link\n"},
      {"socket", "S.DAT", "", "/o:s.dat",
       "Error 75 at pgm-ctr: 420\ncreating " + work +
           "/S.DAT: not a regular file\n"},
  };
  for (const auto& c : cases) {
    const std::string at = work + "/" + c.entry;
    const std::string what = c.name + " (" + c.kind + " to " + c.to + ")";
    int socket_fd = -1;
    if (c.to.empty()) {
      socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(at.size(), sizeof address.sun_path);
      at.copy(address.sun_path, at.size());
      ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
                0)
          << what;
    } else {
      ASSERT_EQ(symlink(c.to.c_str(), at.c_str()), 0) << what;
    }
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0) << what;
    const RunResult run = Run({"F:", "/s", c.name});
    EXPECT_EQ(run.status, 6) << what;
    EXPECT_EQ(run.err, c.err) << what;
    struct stat after {};
    EXPECT_EQ(lstat(at.c_str(), &after), 0) << what << ": deleted";
    EXPECT_EQ(after.st_ino, before.st_ino) << what << ": replaced";
    EXPECT_EQ(after.st_mode, before.st_mode) << what;
    if (!c.to.empty()) {
      std::error_code not_a_link;
      EXPECT_EQ(fs::read_symlink(at, not_a_link), c.to) << what;
    }
    std::remove(at.c_str());
    if (socket_fd >= 0) close(socket_fd);
  }
  EXPECT_EQ(ReadFile(tree_.Path("target")), "the target's own text\n");
  EXPECT_TRUE(fs::is_empty(tree_.Path("elsewhere")));
  EXPECT_FALSE(fs::exists(tree_.Path("nowhere")));
}

TEST_F(HostileTreeTest, AReadOnlyReportIsNotReplaced) {
  tree_.MakeFile("work/PLENZOR.DAT", "an earlier report\r\n");
  ASSERT_EQ(chmod(tree_.Path("work/PLENZOR.DAT").c_str(), 0444), 0);
  const RunResult run = Run({"F:", "/s"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err, "Error 75 at pgm-ctr: 410\ndeleting " +
                         tree_.Path("work/PLENZOR.DAT") +
                         ": a read-only file\n");
  EXPECT_EQ(Report(), "an earlier report\r\n");
}

TEST_F(HostileTreeTest, HardLinkedFilesCountOnceAtTheFirstName) {
  Dir("A");
  Dir("B");
  File("A/lib.so", 5000);
  for (const char* name : {"vol/A/lib.so.1", "vol/B/copy", "vol/root.so"}) {
    ASSERT_EQ(
        link(tree_.Path("vol/A/lib.so").c_str(), tree_.Path(name).c_str()), 0);
  }
  const RunResult run = Run({"F:"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The root block comes first: its name is the one met first.
  EXPECT_EQ(ReportLine(Report(), "Root Directory").substr(29, 19),
            "     1        5,000");
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     0            0");
  EXPECT_EQ(ReportLine(Report(), "B").substr(29, 19), "     0            0");
  EXPECT_EQ(run.out.find("lib.so"), std::string::npos);
}

// Snapshots of one tree hard-linked to each other (daily.1/f, daily.2/f)
// hold the same name in several directories.
TEST_F(HostileTreeTest, AHardLinkOfTheSameNameInAnotherDirectoryCountsOnce) {
  Dir("a");
  Dir("b");
  File("a/x", 10000);
  for (const char* name : {"vol/b/x", "vol/b/y"}) {
    ASSERT_EQ(link(tree_.Path("vol/a/x").c_str(), tree_.Path(name).c_str()), 0);
  }
  const RunResult run = Run({"F:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReportLine(Report(), "a").substr(29, 19), "     1       10,000");
  EXPECT_EQ(ReportLine(Report(), "b").substr(29, 19), "     0            0");
  EXPECT_TRUE(Lines(Report()).back().starts_with("Files: 1  File Size: 10,000"))
      << Report();
}

// C1 controls (CSI is 9Bh, OSC 9Dh) raw and as UTF-8, in a block, a file
// and an owner name: every output shows them escaped, and valid UTF-8 as it
// is.
TEST_F(HostileTreeTest, NoNameCarriesATerminalControl) {
  const std::string block =
      "d\x9B"
      "2J\xC3\xA9";
  const std::string file =
      "f\xC2\x9B"
      "31m\xE2\x82\xAC";
  Dir(block);
  File(block + "/" + file, 10);
  const bool as_root = RunningAsRoot();
  if (as_root) {
    SetOwners({{4001,
                "o\xC2\x9D"
                "0;x\x07"}});
    File("g", 1, 4001);
  }
  for (const char* export_name : {"/e:E.CSV", "/e:E.JSON"}) {
    const RunResult run = Run({"F:", export_name});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string exported =
        ReadFile(tree_.Path(std::string("work/") + (export_name + 3)));
    const std::string report = Report();
    for (const std::string& output : {run.out, report, exported}) {
      EXPECT_EQ(output.find_first_of("\x9B\x9D\x07"), std::string::npos)
          << output;
    }
    EXPECT_NE(run.out.find("F:\\d%9B2J\xC3\xA9\\"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("f%C2%9B31m"), std::string::npos) << run.out;
    // Counted: the escaped names lead back to the host's.
    EXPECT_EQ(ReportLine(report, "d%9B2J\xC3\xA9").substr(29, 19),
              "     1           10");
    EXPECT_NE(exported.find("d%9B2J\xC3\xA9"), std::string::npos) << exported;
    if (as_root) {
      EXPECT_NE(report.find("o%C2%9D0;x%07"), std::string::npos) << report;
      EXPECT_NE(exported.find("o%C2%9D0;x%07"), std::string::npos) << exported;
    }
  }
}

TEST_F(HostileTreeTest, DeepTreesAreCountedWhole) {
  std::string path = "A";
  for (int level = 0; level < 200; ++level)
    path += "/level" + std::to_string(level);
  Dir(path);
  File(path + "/deepest", 7);
  File("A/top", 3);
  const RunResult run = Run({"F:", "/s"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     2           10");
}

TEST_F(HostileTreeTest, LongOwnerNamesStayApart) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  const std::string shared(50, 'n');
  SetOwners({{4001, shared + "one"}, {4002, shared + "two"}});
  File("a", 10, 4001);
  File("b", 20, 4002);
  const RunResult run = Run({"F:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(Report());
  int rows = 0;
  for (const std::string& line : lines) {
    if (line.starts_with(shared.substr(0, 20))) ++rows;
  }
  EXPECT_EQ(rows, 2) << Report();
  EXPECT_NE(Report().find(shared.substr(0, 43) + "#4002"), std::string::npos);
}

TEST_F(HostileTreeTest, AUserNamedAsAnotherUsersTagStaysApart) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give files owners";
  // 7212's name is the tag 7211's cut name would get; its file is met
  // first.
  const std::string e43(43, 'e');
  SetOwners({{7210, std::string(49, 'e')},
             {7211, std::string(50, 'e')},
             {7212, e43 + "#7211"}});
  File("a", 1, 7212);
  File("b", 20, 7210);
  File("c", 300, 7211);
  const RunResult run = Run({"F:", "/s"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The owner rows' names (each name fills its line; the figures follow on
  // the next).
  std::vector<std::string> names;
  for (const std::string& line : Lines(Report())) {
    if (line.starts_with("eeee"))
      names.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{e43 + "#7211", std::string(48, 'e'),
                                      std::string(41, 'e') + "#7211~2"}))
      << Report();
}

TEST_F(HostileTreeTest, OwnerFilesThatCannotServeStopTheRunBeforeItStarts) {
  tree_.MakeDir("owners-dir");
  tree_.MakeFile("garbage", "joe:x:1:1::/:\nnot a line\n");
  ASSERT_EQ(mkfifo(tree_.Path("fifo").c_str(), 0666), 0);
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {tree_.Path("none"),
       "cannot read " + tree_.Path("none") + ": No such file or directory"},
      {tree_.Path("owners-dir"),
       tree_.Path("owners-dir") + " is not a regular file"},
      {tree_.Path("fifo"), tree_.Path("fifo") + " is not a regular file"},
      {"/dev/urandom", "/dev/urandom is not a regular file"},
      {tree_.Path("garbage"),
       "line 2 of " + tree_.Path("garbage") + " is not name:password:uid:..."},
  };
  for (const Case& c : cases) {
    Environment env = Env();
    env["PLENZOR_BINDERY"] = c.path;
    const RunResult run = RunPlenzor({"F:"}, env, tree_.Path("work"));
    EXPECT_EQ(run.status, 7) << c.path;
    EXPECT_EQ(run.err, "plenzor: PLENZOR_BINDERY: " + c.message + "\n");
    EXPECT_EQ(run.out, "") << "no banner: " << c.path;
  }
}

TEST_F(HostileTreeTest, MalformedDriveMapsGetOneLine) {
  struct Case {
    std::string drives;
    std::string message;
  } cases[] = {
      {"", "plenzor: PLENZOR_DRIVES: names no drive\n"},
      {";;", "plenzor: PLENZOR_DRIVES: names no drive\n"},
      {"F=SYS:\x1B[2J",
       "plenzor: PLENZOR_DRIVES: entry \"F=SYS:%1B[2J\" holds a control "
       "byte\n"},
      {"F=SYS:%2E%2E",
       "plenzor: PLENZOR_DRIVES: entry \"F=SYS:%2E%2E\" names no directory "
       "%2E%2E on volume SYS\n"},
  };
  for (const Case& c : cases) {
    Environment env = Env();
    env["PLENZOR_DRIVES"] = c.drives;
    const RunResult run = RunPlenzor({"F:"}, env, tree_.Path("work"));
    EXPECT_EQ(run.status, 7) << c.drives;
    EXPECT_EQ(run.err, c.message);
  }
}

TEST_F(HostileTreeTest, AConsoleThatCannotBeWrittenStillGivesTheReport) {
  File("a", 5);
  const RunResult run = RunPlenzor({"F:"}, Env(), tree_.Path("work"),
                                   {{}, "/dev/full", std::nullopt, ""});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "plenzor: standard output could not be written; the console lines "
            "are incomplete\n");
  EXPECT_NE(Report().find("Files: 1  File Size: 5"), std::string::npos);
}

TEST_F(HostileTreeTest, FewDescriptorsAreEnough) {
  Dir("A");
  for (int i = 0; i < 20; ++i) File("A/f" + std::to_string(i), 1);
  // The walk lets go of the descriptors it can open again.
  Dir("A/B/C/D/E/F/G/H/I/J/K/L/M/N/O/P/Q/R");
  File("A/B/C/D/E/F/G/H/I/J/K/L/M/N/O/P/Q/R/deep", 3);
  const RunResult few =
      RunPlenzor({"F:", "/s"}, Env(), tree_.Path("work"),
                 {{{RLIMIT_NOFILE, 16}}, "", std::nullopt, ""});
  EXPECT_EQ(few.status, 0) << few.err;
  EXPECT_NE(Report().find("Files: 21  File Size: 23"), std::string::npos)
      << Report() << few.out;
}

}  // namespace
}  // namespace plenzor::e2e
