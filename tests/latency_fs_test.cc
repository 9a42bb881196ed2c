// The program over the bench's latency file system (bench/latency_fs): the
// same console, report and export as over the source directory itself,
// every name looked up through the delayed replies. Skipped where FUSE
// cannot be had (no /dev/fuse, no fusermount3, a mount refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

extern char** environ;

namespace plenzor::e2e {
namespace {

#ifdef PLENZOR_LATENCY_FS
constexpr const char* kLatencyFs = PLENZOR_LATENCY_FS;
#else
constexpr const char* kLatencyFs = nullptr;  // no libfuse3 to build it with
#endif

std::string FusermountPath() {
  for (const char* path : {"/usr/bin/fusermount3", "/bin/fusermount3"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Starts argv with standard input and output on /dev/null and standard
// error to err_path; -1 when it cannot be started.
pid_t Spawn(std::vector<std::string> argv, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, pointers[0], &actions, nullptr,
                                pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The exit status of pid once it has ended.
int WaitFor(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Whether pid has ended (and is reaped), its status in *status.
bool Ended(pid_t pid, int* status) {
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

// This process in a mount namespace of its own while it lives, where
// permitted (as root), and back in its own after. Another process that
// makes a namespace of its own while the mount is there (the tests that
// loop-mount do) copies every mount it sees; a copy of the FUSE mount
// would keep its file system, and latency_fs, alive after our unmount
// until that process ends. Made here, the mount is seen by no one else.
class PrivateMounts {
 public:
  PrivateMounts() {
    original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) return;
    if (::unshare(CLONE_NEWNS) != 0) {
      ::close(original_);
      original_ = -1;
      return;
    }
    // Nothing made here may reach the namespace left.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Leave();
    }
  }
  ~PrivateMounts() { Leave(); }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

 private:
  // Back in the namespace this process had; the private one, and what is
  // still mounted in it, ends with the last process in it.
  void Leave() {
    if (original_ < 0) return;
    ::setns(original_, CLONE_NEWNS);
    ::close(original_);
    original_ = -1;
  }

  int original_ = -1;
};

// latency_fs mounted over a source directory, in the foreground as a child
// of the test, and unmounted when it goes, whatever the test did.
class LatencyMount {
 public:
  // `more`: further options of latency_fs.
  LatencyMount(const std::string& source, const std::string& mountpoint,
               const std::string& scratch, int delay_us,
               const std::vector<std::string>& more = {})
      : mountpoint_(mountpoint),
        stats_path_(scratch + "/latency_fs.stats"),
        err_path_(scratch + "/latency_fs.err") {
    std::vector<std::string> argv = {kLatencyFs,
                                     source,
                                     mountpoint,
                                     "--delay-us=" + std::to_string(delay_us),
                                     "--stats-file=" + stats_path_,
                                     "--foreground"};
    argv.insert(argv.end(), more.begin(), more.end());
    pid_ = Spawn(argv, err_path_);
    if (pid_ < 0) {
      failure_ = "latency_fs could not be started";
      return;
    }
    // Mounted once the mount point is on a device of its own; a
    // latency_fs that cannot mount ends.
    while (!OnOwnDevice()) {
      int status = 0;
      if (Ended(pid_, &status)) {
        pid_ = -1;
        failure_ = "latency_fs ended without mounting: " + ReadFile(err_path_);
        if (StillMounted()) Fusermount("-uz");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mounted_ = true;
  }

  ~LatencyMount() { Unmount(); }
  LatencyMount(const LatencyMount&) = delete;
  LatencyMount& operator=(const LatencyMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

  // Unmounts and waits for latency_fs to end; its status, or -1 when the
  // mount could not be unmounted (still in use) and latency_fs was killed.
  int Unmount() {
    if (pid_ < 0) return -1;
    // A request of its own, answered only after latency_fs has read every
    // request sent before it (the kernel hands them out in order): the
    // releases the runs' last closes sent are counted, not cut off by the
    // unmount.
    struct statvfs barrier;
    ::statvfs(mountpoint_.c_str(), &barrier);
    int status = -1;
    if (Fusermount("-u") == 0) {
      // Nobody else has the mount (PrivateMounts): its file system ends
      // with it, and latency_fs sees that and ends.
      status = WaitFor(pid_);
    } else {
      // Killed first, so that nothing waits on it, then taken away.
      ::kill(pid_, SIGKILL);
      WaitFor(pid_);
    }
    if (StillMounted()) Fusermount("-uz");
    pid_ = -1;
    mounted_ = false;
    return status;
  }

  // The requests counted by kind, as latency_fs wrote them when it ended.
  std::map<std::string, uint64_t> Counts() const {
    std::map<std::string, uint64_t> counts;
    std::istringstream lines(ReadFile(stats_path_));
    std::string kind;
    uint64_t count = 0;
    while (lines >> kind >> count) counts[kind] = count;
    return counts;
  }

 private:
  // fusermount3's status (-1 when it cannot be run).
  int Fusermount(const char* how) const {
    const pid_t pid =
        Spawn({FusermountPath(), how, "-q", mountpoint_}, err_path_);
    return pid > 0 ? WaitFor(pid) : -1;
  }

  // Mounted, or the mount of a file system process that is gone.
  bool StillMounted() const {
    struct stat point;
    if (::stat(mountpoint_.c_str(), &point) != 0) return errno == ENOTCONN;
    return OnOwnDevice();
  }

  bool OnOwnDevice() const {
    struct stat point, parent;
    return ::stat(mountpoint_.c_str(), &point) == 0 &&
           ::stat((mountpoint_ + "/..").c_str(), &parent) == 0 &&
           point.st_dev != parent.st_dev;
  }

  PrivateMounts private_mounts_;  // first made, last gone
  std::string mountpoint_, stats_path_, err_path_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string failure_;
};

class LatencyFsTest : public VolumeRunTest {
 protected:
  // Blocks of a few levels, hard links across blocks, a symbolic link, a
  // FIFO, a socket, a device, owners met first in a later block and one no
  // user has (as root), a directory that cannot be entered, a directory
  // wide enough to have its stats shared among threads, and sparse files.
  void BuildTree() {
    File("root.txt", 10);
    for (const char* block : {"ALPHA", "beta", "Gamma"}) {
      for (int i = 0; i < 3; ++i) {
        const std::string dir = std::string(block) + "/d" + std::to_string(i);
        Dir(dir + "/deep");
        for (int f = 0; f < 8; ++f) {
          File(dir + "/f" + std::to_string(f), 1000 * f + i);
        }
        File(dir + "/deep/last", 70000);
      }
    }
    for (const char* name : {"Gamma/d1/hard", "beta/d2/deep/hard"}) {
      ASSERT_EQ(::link(tree_.Path("vol/ALPHA/d2/f7").c_str(),
                       tree_.Path("vol/" + std::string(name)).c_str()),
                0);
    }
    tree_.MakeSymlink("../ALPHA", "vol/beta/link");
    ASSERT_EQ(::mkfifo(tree_.Path("vol/Gamma/fifo").c_str(), 0644), 0);
    if (RunningAsRoot()) {
      SetOwners({{CurrentUid(), "SUPERVISOR"}, {4001, "JOE"}, {4002, "ANN"}});
      File("Gamma/d0/joe", 5000, 4001);
      File("Gamma/d2/deep/ann", 700, 4002);
      File("beta/d0/ann", 300, 4002);
      File("beta/d1/gone", 40, 4999);
      ASSERT_EQ(::mknod(tree_.Path("vol/ALPHA/null").c_str(), S_IFCHR | 0666,
                        makedev(1, 3)),
                0);
    }
    Dir("beta/d1/SECRET");
    File("beta/d1/SECRET/hidden", 1000);
    ASSERT_EQ(::chmod(tree_.Path("vol/beta/d1/SECRET").c_str(), 0), 0);
    Dir("WIDE");
    for (int i = 0; i < 4200; ++i) File("WIDE/w" + std::to_string(i), i % 7);
  }

  // Everything a run over the volume at `volume` shows, times masked,
  // its standard error too.
  std::string Outputs(const std::string& volume, bool echoed) {
    Environment env = Env();
    env["PLENZOR_VOLUMES"] = "SYS=" + volume;
    const Shown shown = RunAndShow(echoed, [&](const auto& args) {
      return RunPlenzor(args, env, tree_.Path("work"), limits_);
    });
    return shown.err + shown.outputs;
  }

  // The names and directories a run can reach: all but what the
  // directory that cannot be entered holds.
  void CountReachable(uint64_t* names, uint64_t* dirs) const {
    *names = 0;
    *dirs = 1;  // the volume's root
    std::filesystem::recursive_directory_iterator it(tree_.Path("vol"));
    for (; it != std::filesystem::recursive_directory_iterator(); ++it) {
      ++*names;
      if (it->is_directory() && !it->is_symlink()) {
        ++*dirs;
        if (it->path().filename() == "SECRET") {
          --*dirs;  // looked up, never opened
          it.disable_recursion_pending();
        }
      }
    }
  }

  RunLimits limits_;
};

TEST_F(LatencyFsTest, RunsOverTheMountShowWhatRunsOverTheSourceShow) {
  if (kLatencyFs == nullptr) {
    GTEST_SKIP() << "latency_fs not built: pkg-config found no fuse3";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no /dev/fuse to use";
  }
  if (FusermountPath().empty()) GTEST_SKIP() << "no fusermount3";
  // The source's mode 0 directory must stop the run: as root the runs are
  // made as another user, for whom the work directory is writable.
  ASSERT_NO_FATAL_FAILURE(BuildTree());
  if (RunningAsRoot()) {
    ASSERT_EQ(::chmod(tree_.Path("work").c_str(), 0777), 0);
    limits_.run_as = 61995;  // an ID no process runs under
  }
  const std::string direct_echoed = Outputs(tree_.Path("vol"), true);
  const std::string direct_silent = Outputs(tree_.Path("vol"), false);
  ASSERT_NE(direct_echoed.find("Analysis Completed"), std::string::npos)
      << direct_echoed;
  ASSERT_NE(direct_echoed.find("Skipped F:\\beta\\d1\\SECRET\\"),
            std::string::npos)
      << direct_echoed;
  ASSERT_NE(direct_silent.find("\"totals\""), std::string::npos)
      << direct_silent;

  tree_.MakeDir("mnt");
  LatencyMount mount(tree_.Path("vol"), tree_.Path("mnt"), tree_.Path(""),
                     1000);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount: " << mount.failure();
  EXPECT_EQ(Outputs(tree_.Path("mnt"), true), direct_echoed);
  EXPECT_EQ(Outputs(tree_.Path("mnt"), false), direct_silent);
  ASSERT_EQ(mount.Unmount(), 0);

  // A fresh mount has nothing cached: every name reached was looked up,
  // every directory entered was opened and listed, all through the
  // delayed replies.
  uint64_t names = 0, dirs = 0;
  CountReachable(&names, &dirs);
  const std::map<std::string, uint64_t> counts = mount.Counts();
  EXPECT_GE(counts.at("lookup"), names);
  EXPECT_GE(counts.at("opendir"), dirs);
  EXPECT_GE(counts.at("readdir"), dirs);
  EXPECT_EQ(counts.at("releasedir"), counts.at("opendir"));
}

class ReadersOnALatencyFsTest : public VolumeRunTest {};

TEST_F(ReadersOnALatencyFsTest, ListingsThatWaitGetMoreReadersInFlight) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Slowed down this much, the walk's own thread is what the run waits
  // for, not the replies: rightly, few readers are added for it.
  GTEST_SKIP() << "under a sanitizer the walk, not the replies, is slow";
#endif
  if (kLatencyFs == nullptr) {
    GTEST_SKIP() << "latency_fs not built: pkg-config found no fuse3";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no /dev/fuse to use";
  }
  if (FusermountPath().empty()) GTEST_SKIP() << "no fusermount3";
  // Many directories planned at once, each a few round trips to list, and
  // the run on two CPUs, where it starts with two workers. With the threads
  // fixed at two, only a few requests wait at once; left to itself the run
  // finds its listings waiting on the replies and starts more readers,
  // which keep many more requests in flight.
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  std::string two_cpus;
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    two_cpus += (found++ == 0 ? "" : ",") + std::to_string(cpu);
  }
  if (two_cpus.find(',') == std::string::npos) GTEST_SKIP() << "one CPU";
  const std::string taskset = "/usr/bin/taskset";
  if (::access(taskset.c_str(), X_OK) != 0) GTEST_SKIP() << "no taskset";
  for (int d = 0; d < 300; ++d) {
    const std::string dir = "WIDE/d" + std::to_string(d);
    Dir(dir);
    File(dir + "/f", 1);
  }
  tree_.MakeDir("mnt");
  std::map<std::string, uint64_t> peak;
  for (const char* threads : {"2", ""}) {
    LatencyMount mount(tree_.Path("vol"), tree_.Path("mnt"), tree_.Path(""),
                       1000);
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount: " << mount.failure();
    Environment env = Env();
    env["PLENZOR_VOLUMES"] = "SYS=" + tree_.Path("mnt");
    if (*threads != '\0') env["PLENZOR_THREADS"] = threads;
    const RunResult run = RunPlenzorUnder(
        {taskset, "-c", two_cpus}, {"F:", "/S"}, env, tree_.Path("work"));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(mount.Unmount(), 0);
    peak[threads] = mount.Counts().at("waited_in_flight_peak");
  }
  // Replies the run waits for: the closes a batch of freed directories
  // sends at once are left out, since nobody waits on them and their number
  // says nothing of the readers. (The peak still holds what the kernel
  // sends at once of its own, the same in both runs: the readers come on
  // top of that.)
  EXPECT_GT(peak[""], peak["2"] + 32) << "fixed at 2: " << peak["2"];
}

// Every open of a directory for reading is a round trip on a network or
// FUSE file system (an opendir), and the walk's are on its own thread.
// With few descriptors to hold open ahead, workers let go of most of the
// directories they listed, and the walk opens those again: only to reach
// them, since their listings are made. Each directory is opened for
// reading once, whether a worker or the walk listed it.
TEST_F(ReadersOnALatencyFsTest, EachDirectoryIsOpenedForReadingOnce) {
  if (kLatencyFs == nullptr) {
    GTEST_SKIP() << "latency_fs not built: pkg-config found no fuse3";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no /dev/fuse to use";
  }
  if (FusermountPath().empty()) GTEST_SKIP() << "no fusermount3";
  uint64_t dirs = 1;  // the root
  for (int b = 0; b < 6; ++b) {
    for (int d = 0; d < 20; ++d) {
      const std::string dir =
          "B" + std::to_string(b) + "/d" + std::to_string(d);
      Dir(dir);
      File(dir + "/f", 1);
      dirs += d == 0 ? 2 : 1;
    }
  }
  tree_.MakeDir("mnt");
  for (const char* threads : {"1", "8"}) {
    LatencyMount mount(tree_.Path("vol"), tree_.Path("mnt"), tree_.Path(""), 0);
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount: " << mount.failure();
    Environment env = Env();
    env["PLENZOR_VOLUMES"] = "SYS=" + tree_.Path("mnt");
    env["PLENZOR_THREADS"] = threads;
    // 96 descriptors: 12 held ahead at most, let go past 6.
    const RunResult run =
        RunPlenzor({"F:", "/S"}, env, tree_.Path("work"),
                   {{{RLIMIT_NOFILE, 96}}, "", std::nullopt, ""});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(mount.Unmount(), 0);
    EXPECT_EQ(mount.Counts().at("opendir"), dirs) << threads << " threads";
  }
}

// A volume on a file system that says it has 100,000,000 files and
// directories (of 150,000,000 entries): /d:3 with an export could keep up
// to 11,445 MiB, and the run is refused before the scan, writing nothing;
// /d:1 over the same mount is counted.
TEST_F(LatencyFsTest, ADepthTheVolumeCouldNotKeepIsRefusedBeforeTheScan) {
  if (kLatencyFs == nullptr) {
    GTEST_SKIP() << "latency_fs not built: pkg-config found no fuse3";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no /dev/fuse to use";
  }
  if (FusermountPath().empty()) GTEST_SKIP() << "no fusermount3";
  Dir("A/B");
  File("A/B/f", 5);
  tree_.MakeDir("mnt");
  LatencyMount mount(tree_.Path("vol"), tree_.Path("mnt"), tree_.Path(""), 0,
                     {"--entries=150000000:50000000"});
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount: " << mount.failure();
  Environment env = Env();
  env["PLENZOR_VOLUMES"] = "SYS=" + tree_.Path("mnt");
  const RunResult refused = RunPlenzor(
      {"F:", "/S", "/O:R.DAT", "/E:U.CSV", "/D:3"}, env, tree_.Path("work"));
  EXPECT_EQ(refused.status, 6) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Error 7 at pgm-ctr: 540\n/D:3 could keep up to "
                             "11445 MiB of directories here (100000000 files "
                             "and directories on the volume), more than "
                             "4096 MiB: give a smaller depth\n"),
            std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(tree_.ReadFile("work/R.DAT"), "<missing>");
  EXPECT_EQ(tree_.ReadFile("work/U.CSV"), "<missing>");
  const RunResult counted = RunPlenzor(
      {"F:", "/S", "/O:R.DAT", "/E:U.CSV", "/D:1"}, env, tree_.Path("work"));
  EXPECT_EQ(counted.status, 0) << counted.out << counted.err;
  EXPECT_NE(tree_.ReadFile("work/U.CSV").find("\r\nA,*,,1,5,"),
            std::string::npos);
  ASSERT_EQ(mount.Unmount(), 0);
}

}  // namespace
}  // namespace plenzor::e2e
