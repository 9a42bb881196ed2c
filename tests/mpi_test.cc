// The MPI build: a run on the ranks of a job shows what one process shows,
// and a rank that dies ends the run with whole lines and no hang.
#ifdef PLENZOR_MPI_BINARY

#include <signal.h>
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
  std::string Outputs(int ranks, bool csv, const RunLimits& limits) {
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
                        return RunPlenzorUnder(MpiRun(ranks), args, env,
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

// The process IDs of the program's ranks other than 0 (their environment
// says their rank).
std::vector<pid_t> OtherRanks(const std::string& binary) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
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
    if (at != std::string::npos &&
        all.compare(at + rank.size(), 2, std::string("0\0", 2)) != 0) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

TEST_F(MpiTest, ARankKilledMidRunEndsTheRunWithWholeLinesAndNoHang) {
  // A small first block, then one big enough that the run is still on it
  // when the rank is killed.
  Dir("AAA");
  File("AAA/first", 10);
  for (int d = 0; d < 400; ++d) {
    for (int e = 0; e < 40; ++e) {
      Dir("ZZZ/d" + std::to_string(d) + "/e" + std::to_string(e));
      File("ZZZ/d" + std::to_string(d) + "/e" + std::to_string(e) + "/f", 1);
    }
  }
  const std::string console = tree_.Path("work/console.txt");
  const std::string errors = tree_.Path("work/errors.txt");
  std::ofstream(console).close();
  std::ofstream(errors).close();
  Environment env = Env();
  env["HOME"] = tree_.Path("work");
  const pid_t job = StartPlenzor({"F:"}, env, tree_.Path("work"), console,
                                 MpiRun(3), errors, PLENZOR_MPI_BINARY);
  // The first block's line is in the report: the walk is in the big block.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::vector<pid_t> ranks;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(tree_.Path("work/PLENZOR.DAT")).find("AAA") !=
        std::string::npos) {
      ranks = OtherRanks(PLENZOR_MPI_BINARY);
      if (!ranks.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ranks.empty()) << ReadFile(console) << ReadFile(errors);
  ASSERT_EQ(::kill(ranks.front(), SIGKILL), 0);
  // Bounded: a job that hangs is killed, and the test fails.
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(job, &raw, WNOHANG) == job) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status < 0) {
    ::kill(job, SIGKILL);
    WaitForPlenzor(job);
    FAIL() << "the job did not end";
  }
  EXPECT_NE(status, 0);
  const std::string report = ReadFile(tree_.Path("work/PLENZOR.DAT"));
  EXPECT_NE(report.find("AAA"), std::string::npos);
  EXPECT_EQ(report.find("Analysis Completed"), std::string::npos);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n') << report;  // whole lines only
  // mpirun says which rank ended and where; rank 0 ended as a request to
  // stop ends a run, after the whole lines it had.
  const std::string said = ReadFile(errors);
  EXPECT_NE(said.find("rank 1"), std::string::npos) << said;
  EXPECT_NE(ReadFile(console).find("AAA"), std::string::npos);
}

}  // namespace
}  // namespace plenzor::e2e

#endif  // PLENZOR_MPI_BINARY
