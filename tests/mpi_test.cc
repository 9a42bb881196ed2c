// The MPI build: a run on the ranks of a job shows what one process shows,
// and a rank that dies ends the run with whole lines and no hang.
#ifdef PLENZOR_MPI_BINARY

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

// mpirun with n ranks on this machine, before the program's command line.
std::vector<std::string> MpiRun(int ranks) {
  // One machine's job talks through shared memory. (Open MPI's TCP
  // transport, which it also tries on one machine, has a lock-order
  // inversion of its own at MPI_Init that ThreadSanitizer reports.)
  std::vector<std::string> run = {
      PLENZOR_MPIRUN, "--oversubscribe",    "--mca", "btl", "self,vader",
      "-np",          std::to_string(ranks)};
  if (RunningAsRoot()) {
    run.insert(run.begin() + 1, "--allow-run-as-root");
  }
  return run;
}

class MpiTest : public EdgeTreeTest {
 protected:
  // What a run shows but its standard error (mpirun's own lines): under
  // mpirun with this many ranks, or with 0 as one process that lists
  // nothing ahead.
  // wrapper: a program each rank is started through (its first word an
  // absolute path), before the program's own path.
  std::string Outputs(int ranks, bool csv, const RunLimits& limits,
                      const std::vector<std::string>& wrapper = {}) {
    Environment env = Env();
    return RunAndShow(csv,
                      [&](const auto& args) {
                        if (ranks == 0) {
                          env["PLENZOR_THREADS"] = "1";
                          return RunPlenzor(args, env, tree_.Path("work"),
                                            limits);
                        }
                        env["HOME"] = tree_.Path("work");
                        RunLimits mpi = limits;
                        mpi.binary = PLENZOR_MPI_BINARY;
                        std::vector<std::string> run = MpiRun(ranks);
                        run.insert(run.end(), wrapper.begin(), wrapper.end());
                        return RunPlenzorUnder(run, args, env,
                                               tree_.Path("work"), mpi);
                      })
        .outputs;
  }
};

TEST_F(MpiTest, EveryNumberOfRanksShowsWhatOneProcessShows) {
  BuildEdgeTree();
  // As root every directory can be entered: the runs are made as another
  // user, for whom the work directory is writable.
  RunLimits limits;
  if (RunningAsRoot()) {
    ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
    limits.run_as = 61996;
  }
  const std::string echoed = Outputs(0, true, limits);
  const std::string silent = Outputs(0, false, limits);
  ASSERT_NE(echoed.find("Analysis Completed"), std::string::npos) << echoed;
  ASSERT_NE(echoed.find("Skipped F:\\beta\\d1\\SECRET\\"), std::string::npos);
  if (RunningAsRoot()) {
    ASSERT_NE(echoed.find("Owner no longer exists"), std::string::npos);
  }
  for (int ranks : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    EXPECT_EQ(Outputs(ranks, true, limits), echoed);
    EXPECT_EQ(Outputs(ranks, false, limits), silent);
  }
}

TEST_F(MpiTest, ARankTimeoutThatIsNoNumberOfSecondsInRangeIsRefused) {
  for (const char* value : {"0", "86401", "30s", ""}) {
    Environment env = Env();
    env["HOME"] = tree_.Path("work");
    env["PLENZOR_RANK_TIMEOUT"] = value;
    RunLimits limits;
    limits.binary = PLENZOR_MPI_BINARY;
    const RunResult run =
        RunPlenzorUnder(MpiRun(2), {"F:"}, env, tree_.Path("work"), limits);
    EXPECT_EQ(run.status, 7) << value;
    EXPECT_NE(
        run.err.find("plenzor: PLENZOR_RANK_TIMEOUT: \"" + std::string(value) +
                     "\" is not a whole number from 1 to 86400\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << value;  // before the banner
  }
}

// Why this process cannot bind-mount `from` over `onto` in a mount
// namespace of its own ("" when it can), tried in a child.
std::string WhyNoBindMount(const std::string& from, const std::string& onto) {
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) _exit(1);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(2);
    }
    _exit(::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0
              ? 0
              : 3);
  }
  const int status = WaitForPlenzor(child);
  if (status == 0) return "";
  return std::vector<std::string>{"", "no mount namespace of its own",
                                  "no private mount namespace",
                                  "no bind mount"}[status <= 3 ? status : 0] +
         " (exit " + std::to_string(status) + ")";
}

// A program that starts each rank but 0 in a mount namespace of its own in
// which `from` is bind-mounted over `onto`: the other ranks see another
// tree than rank 0.
std::string BindMountForOtherRanks(testing::TempDir& tree,
                                   const std::string& from,
                                   const std::string& onto) {
  const std::string name =
      "work/other-ranks-see-" + std::filesystem::path(from).filename().string();
  tree.MakeFile(name,
                "#!/bin/sh\n"
                "if [ \"$OMPI_COMM_WORLD_RANK\" = 0 ]; then exec \"$@\"; fi\n"
                "exec unshare --mount --propagation private /bin/sh -c "
                "'mount --bind \"$1\" \"$2\" || exit 97; shift 2; "
                "exec \"$@\"' sh '" +
                    from + "' '" + onto + "' \"$@\"\n");
  const std::string path = tree.Path(name);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST_F(MpiTest, ARankThatSeesAMountWhereRankZeroDoesNotIsNotBelieved) {
  // A file of 100 bytes that the other ranks see as one of 5,000,000, and a
  // directory of 100 files of the 1,000 of its block that they see empty.
  Dir("a/b");
  File("a/b/f", 100);
  File("a/b/g", 7);
  for (int d = 0; d < 10; ++d) {
    Dir("blk/d" + std::to_string(d));
    for (int f = 0; f < 100; ++f) {
      File("blk/d" + std::to_string(d) + "/f" + std::to_string(f), 1);
    }
  }
  tree_.MakeSparseFile("big", 5'000'000);
  tree_.MakeDir("empty");
  const std::string one_process = Outputs(0, true, {});
  ASSERT_NE(one_process.find("Analysis Completed"), std::string::npos);
  struct Case {
    const char* what;
    std::string from;
    std::string onto;
  };
  for (const Case& mounted :
       {Case{"a file", tree_.Path("big"), tree_.Path("vol/a/b/f")},
        Case{"a directory", tree_.Path("empty"), tree_.Path("vol/blk/d3")}}) {
    SCOPED_TRACE(mounted.what);
    if (const std::string why = WhyNoBindMount(mounted.from, mounted.onto);
        !why.empty()) {
      GTEST_SKIP() << "mounting is refused here: " << why;
    }
    const std::string wrapper =
        BindMountForOtherRanks(tree_, mounted.from, mounted.onto);
    for (int ranks : {2, 3}) {
      EXPECT_EQ(Outputs(ranks, true, {}, {wrapper}), one_process) << ranks;
    }
  }
}

// The parent of a process (0 when it is gone).
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(line.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

bool Descends(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    pid = ParentOf(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

// The ranks other than 0 of the job started as `job` (their environment
// says their rank): process ID and rank.
std::vector<std::pair<pid_t, int>> OtherRanks(const std::string& binary,
                                              pid_t job) {
  std::vector<std::pair<pid_t, int>> ranks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!Descends(std::stoi(name), job)) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != binary) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ");
    std::stringstream text;
    text << environ.rdbuf();
    const std::string all = text.str();
    const std::string rank = "OMPI_COMM_WORLD_RANK=";
    const size_t at = all.find(rank);
    if (at == std::string::npos) continue;
    const int number = std::atoi(all.c_str() + at + rank.size());
    if (number != 0) ranks.emplace_back(std::stoi(name), number);
  }
  return ranks;
}

// A job of three ranks over a small first block and one big enough that the
// walk is still in it when the test acts on a rank.
class MpiTestMidRun : public MpiTest {
 protected:
  void SetUp() override {
    MpiTest::SetUp();
    Dir("AAA");
    File("AAA/first", 10);
    for (int d = 0; d < 400; ++d) {
      for (int e = 0; e < 40; ++e) {
        Dir("ZZZ/d" + std::to_string(d) + "/e" + std::to_string(e));
        File("ZZZ/d" + std::to_string(d) + "/e" + std::to_string(e) + "/f", 1);
      }
    }
    console_ = tree_.Path("work/console.txt");
    errors_ = tree_.Path("work/errors.txt");
    std::ofstream(console_).close();
    std::ofstream(errors_).close();
  }

  // Starts the job and returns once the first block's line is in the report
  // (the walk is in the big block), with the other ranks found.
  void StartInBigBlock(Environment env) {
    env["HOME"] = tree_.Path("work");
    job_ = StartPlenzor({"F:"}, env, tree_.Path("work"), console_, MpiRun(3),
                        errors_, PLENZOR_MPI_BINARY);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(tree_.Path("work/PLENZOR.DAT")).find("AAA") !=
          std::string::npos) {
        ranks_ = OtherRanks(PLENZOR_MPI_BINARY, job_);
        if (!ranks_.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The job's exit status when it ends within the time given; -1, with the
  // job and every rank of it killed, when it does not.
  int EndsWithin(std::chrono::steady_clock::duration within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(job_, &raw, WNOHANG) == job_) {
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& [pid, rank] : OtherRanks(PLENZOR_MPI_BINARY, job_)) {
      ::kill(pid, SIGKILL);
    }
    ::kill(job_, SIGKILL);
    WaitForPlenzor(job_);
    return -1;
  }

  // The report holds the first block and whole lines only, no end.
  void ExpectWholeLinesOfAnUnfinishedRun() {
    const std::string report = ReadFile(tree_.Path("work/PLENZOR.DAT"));
    EXPECT_NE(report.find("AAA"), std::string::npos);
    EXPECT_EQ(report.find("Analysis Completed"), std::string::npos);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n') << report;
    EXPECT_NE(ReadFile(console_).find("AAA"), std::string::npos);
  }

  std::string console_;
  std::string errors_;
  pid_t job_ = -1;
  std::vector<std::pair<pid_t, int>> ranks_;
};

TEST_F(MpiTestMidRun, ARankKilledMidRunEndsTheRunWithWholeLinesAndNoHang) {
  StartInBigBlock(Env());
  ASSERT_FALSE(ranks_.empty()) << ReadFile(console_) << ReadFile(errors_);
  ASSERT_EQ(::kill(ranks_.front().first, SIGKILL), 0);
  const int status = EndsWithin(std::chrono::minutes(2));
  ASSERT_GE(status, 0) << "the job did not end";
  EXPECT_NE(status, 0);
  ExpectWholeLinesOfAnUnfinishedRun();
  // mpirun says which rank ended and where; rank 0 ended as a request to
  // stop ends a run, after the whole lines it had.
  const std::string said = ReadFile(errors_);
  EXPECT_NE(said.find("rank " + std::to_string(ranks_.front().second)),
            std::string::npos)
      << said;
}

TEST_F(MpiTestMidRun, ARankStoppedMidRunEndsTheRunWithinTheBound) {
  Environment env = Env();
  env["PLENZOR_RANK_TIMEOUT"] = "2";
  StartInBigBlock(env);
  ASSERT_FALSE(ranks_.empty()) << ReadFile(console_) << ReadFile(errors_);
  const auto [pid, rank] = ranks_.front();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The bound and 5 s more: a job still running then is killed, and the
  // test fails.
  const int status = EndsWithin(std::chrono::seconds(2 + 5));
  ::kill(pid, SIGKILL);  // in case mpirun left it stopped
  ASSERT_GE(status, 0) << "the job did not end within the bound";
  EXPECT_EQ(status, 8);
  ExpectWholeLinesOfAnUnfinishedRun();
  const std::string said = ReadFile(errors_);
  EXPECT_NE(said.find("plenzor: rank " + std::to_string(rank) + " on host "),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace plenzor::e2e

#endif  // PLENZOR_MPI_BINARY
