// Listing ahead of the walk changes nothing a run shows: the same console,
// report and export for every number of workers and every window.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace plenzor::e2e {
namespace {

class ReadAheadTest : public EdgeTreeTest {
 protected:
  // The console and the report of one run, times masked.
  std::string Outputs(const std::string& threads, const std::string& window,
                      const std::vector<std::string>& args) {
    Environment env = Env();
    env["PLENZOR_THREADS"] = threads;
    env["PLENZOR_READ_AHEAD_BYTES"] = window;
    const RunResult run = RunPlenzor(args, env, tree_.Path("work"));
    EXPECT_EQ(run.status, 0) << threads << " " << window << run.err;
    return MaskTimes(run.out) + "\n--report--\n" + MaskTimes(Report());
  }
};

TEST_F(ReadAheadTest, OutputsAreTheSameForEveryWorkerCountAndWindow) {
  BuildEdgeTree();
  // As root every directory can be entered: the runs are made as another
  // user, for whom the work directory is writable.
  RunLimits limits;
  if (RunningAsRoot()) {
    ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
    limits.run_as = 61996;  // an ID no process runs under
  }
  const auto outputs = [&](const std::string& threads,
                           const std::string& window, bool csv) {
    Environment env = Env();
    env["PLENZOR_THREADS"] = threads;
    if (!window.empty()) env["PLENZOR_READ_AHEAD_BYTES"] = window;
    const Shown shown = RunAndShow(csv, [&](const auto& args) {
      return RunPlenzor(args, env, tree_.Path("work"), limits);
    });
    return shown.err + shown.outputs;
  };
  // One thread lists nothing ahead: what every other run must show.
  const std::string echoed = outputs("1", "", true);
  const std::string silent = outputs("1", "", false);
  ASSERT_NE(echoed.find("Analysis Completed"), std::string::npos) << echoed;
  ASSERT_NE(echoed.find("Skipped F:\\beta\\d1\\SECRET\\"), std::string::npos)
      << echoed;
  ASSERT_NE(silent.find("\"totals\""), std::string::npos) << silent;
  if (RunningAsRoot()) {
    ASSERT_NE(echoed.find("Owner no longer exists"), std::string::npos);
    ASSERT_NE(echoed.find("JOE"), std::string::npos);
  }
  // A window of one byte makes the walk wait for, or list before, the
  // workers at every turn; "" leaves the default.
  for (const char* threads : {"1", "2", "4", "8", "32"}) {
    for (const char* window : {"1", "4096", ""}) {
      SCOPED_TRACE(std::string(threads) + " threads, window " +
                   (*window != 0 ? window : "default"));
      EXPECT_EQ(outputs(threads, window, true), echoed);
      EXPECT_EQ(outputs(threads, window, false), silent);
    }
  }
}

TEST_F(ReadAheadTest, AReportMadeInABlockListedAheadIsCountedAsWithOneWorker) {
  // The report goes into the first block. The root's many files keep the
  // walk busy while workers list that block, before the report exists.
  BuildTree();
  for (int i = 0; i < 3000; ++i) File("r" + std::to_string(i), 1);
  Dir("AAA");
  File("AAA/z", 3);
  const std::vector<std::string> args = {"F:", "/s", "/o:f:\\AAA\\r.dat"};
  const std::string report = tree_.Path("vol/AAA/R.DAT");
  Environment env = Env();
  env["PLENZOR_THREADS"] = "1";
  ASSERT_EQ(RunPlenzor(args, env, tree_.Path("work")).status, 0);
  const std::string sequential =
      MaskTimes(ReadFile(tree_.Path("vol/AAA/R.DAT")));
  // The report counts itself as it was when its block was counted.
  ASSERT_EQ(ReportLine(sequential, "AAA").substr(29, 6), "     2")
      << sequential;
  for (int round = 0; round < 5; ++round) {
    // No report of an earlier run for a listing made ahead to find.
    std::filesystem::remove(report);
    env["PLENZOR_THREADS"] = "8";
    ASSERT_EQ(RunPlenzor(args, env, tree_.Path("work")).status, 0);
    EXPECT_EQ(MaskTimes(ReadFile(tree_.Path("vol/AAA/R.DAT"))), sequential);
  }
}

TEST_F(ReadAheadTest, NoThreadsToBeHadStillCountsEverything) {
  // A user who may run no process beyond the run's own: no worker, and no
  // helper for a huge directory, can be started. The run lists everything
  // on its own thread and reports the same.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  BuildTree();
  Dir("HUGE");
  for (int i = 0; i < 4500; ++i) File("HUGE/f" + std::to_string(i), 1);
  ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
  // An ID no other process runs under, so that the limit leaves exactly one.
  RunLimits one_process;
  one_process.limits = {{RLIMIT_NPROC, 1}};
  one_process.run_as = kLoneUser;
  Environment env = Env();
  env["PLENZOR_THREADS"] = "8";
  // LeakSanitizer needs a thread of its own at the end: none to be had here.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  const RunResult limited =
      RunPlenzor({"F:", "/S"}, env, tree_.Path("work"), one_process);
  ASSERT_EQ(limited.status, 0) << limited.err;
  const std::string limited_report = MaskTimes(Report());
  std::filesystem::remove(tree_.Path("work/PLENZOR.DAT"));

  const std::string normal = Outputs("8", "4194304", {"F:", "/S"});
  const std::string marker = "--report--\n";
  EXPECT_EQ(normal.substr(normal.find(marker) + marker.size()), limited_report);
  EXPECT_NE(limited_report.find("HUGE"), std::string::npos) << limited_report;
}

TEST_F(ReadAheadTest, SigtermEndsTheRunWhenNoThreadCanBeStarted) {
  // Every thread the run tries to start fails (one process allowed); each
  // try must leave the run's own thread taking termination requests.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  BuildTree();
  Dir("ZZZ");
  for (int i = 0; i < 20000; ++i) File("ZZZ/f" + std::to_string(i), 1);
  ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
  PtyOptions options;
  options.limits.limits = {{RLIMIT_NPROC, 1}};
  options.limits.run_as = kLoneUser;
  // Sent while the last block is counted: every block before it has tried
  // to start its workers.
  options.signal_when = [](const std::string& out) {
    return out.find("F:\\ZZZ\\") != std::string::npos ? SIGTERM : 0;
  };
  Environment env = Env();
  env["PLENZOR_THREADS"] = "8";
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  const PtyResult run = RunPlenzorInPty(
      {"F:"}, env, tree_.Path("work"),
      [](const std::string&) { return std::string(); }, "", options);
  EXPECT_EQ(run.status, 128 + SIGTERM)
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  EXPECT_TRUE(run.terminal_restored);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLENZOR_LIMITS_ADDRESS_SPACE 0  // they reserve terabytes of it
#else
#define PLENZOR_LIMITS_ADDRESS_SPACE 1
#endif

TEST_F(ReadAheadTest, OutOfMemoryWithWorkersIsErrorSevenNeverAnAbort) {
#if PLENZOR_LIMITS_ADDRESS_SPACE
  // Eight workers under a limit on the address space, a mebibyte more at
  // each run: each thread's stack and memory take part of it, so as the
  // limit grows, runs fail in a worker, in the walk, or not at all (here
  // just below each multiple of 8 MiB, a thread's stack). Every run ends as
  // error 7 or completes, its console written and its terminal restored.
  for (const char* block : {"A", "B", "C", "D", "E", "F"}) {
    for (int d = 0; d < 10; ++d) {
      const std::string dir = std::string(block) + "/d" + std::to_string(d);
      Dir(dir);
      for (int f = 0; f < 20; ++f) File(dir + "/f" + std::to_string(f), 1);
    }
  }
  Environment env = Env();
  env["PLENZOR_THREADS"] = "8";
  int out_of_memory = 0;
  for (unsigned long mib = 40; mib <= 80; ++mib) {
    std::filesystem::remove(tree_.Path("work/PLENZOR.DAT"));
    PtyOptions options;
    options.limits.limits = {{RLIMIT_AS, mib << 20}, {RLIMIT_CORE, 0}};
    const PtyResult run = RunPlenzorInPty(
        {"F:"}, env, tree_.Path("work"),
        [](const std::string&) { return std::string(); }, "", options);
    const std::string tail =
        run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
    if (run.status == 6) {
      ++out_of_memory;
      EXPECT_TRUE(run.out.ends_with("\r\nError 7\r\n")) << mib << tail;
    } else {
      EXPECT_EQ(run.status, 0) << mib << " MiB: " << tail;
      EXPECT_TRUE(run.out.ends_with("Analysis Completed\r\n")) << mib << tail;
    }
    EXPECT_TRUE(run.out.starts_with("Plenzor 1.00 started at ")) << mib;
    EXPECT_TRUE(run.terminal_restored) << mib;
    const std::string report = Report();
    EXPECT_TRUE(report.empty() || report.ends_with("\r\n")) << mib;
  }
  // On this kind of machine some of these limits do run out.
  EXPECT_GT(out_of_memory, 0);
#else
  GTEST_SKIP() << "a sanitizer's address space does not fit a limit";
#endif
}

}  // namespace
}  // namespace plenzor::e2e
