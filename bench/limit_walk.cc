// The limit walk: what the machine gives when a tree's directories are only
// listed and their entries only stat'ed, on N threads, with nothing else
// (no order, no names kept, no hard links counted once). The bench puts it
// beside the program and du as the floor a walk of the tree can reach.
//
//   limit_walk [--threads N] DIR     (default: every CPU the process may use)
//
// Prints "files F bytes B dirs D": the entries that are not directories,
// the sum of their st_size, and the directories below DIR. Exit status 1 on
// any failed call (the bench then takes the run as failed, not as a time).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The kernel's record of one entry, as getdents64 returns it.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Directories opened and not yet listed, taken last in first out (depth
// first keeps few descriptors open), and the count of directories still to
// finish, which ends the walk when it reaches zero.
class WorkStack {
 public:
  void Push(int fd) {
    {
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      ++unfinished_;
    }
    ready_.notify_one();
  }

  // The next directory, or -1 when every directory is done.
  int Take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !fds_.empty() || unfinished_ == 0; });
    if (fds_.empty()) return -1;
    const int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }

  void Finished() {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --unfinished_ == 0;
    }
    if (last) ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<int> fds_;
  long unfinished_ = 0;
};

struct Totals {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> dirs{0};
  std::atomic<bool> failed{false};
};

void Fail(Totals& totals, const char* call, const char* name) {
  std::fprintf(stderr, "limit_walk: %s %s: %s\n", call, name,
               std::strerror(errno));
  totals.failed = true;
}

// Lists one directory, stats each entry, and pushes the sub-directories.
void WalkOne(int dir_fd, WorkStack& work, Totals& totals) {
  alignas(LinuxDirent64) char buffer[64 * 1024];
  uint64_t files = 0;
  uint64_t bytes = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
    if (got < 0) {
      Fail(totals, "getdents64", "");
      break;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' &&
          (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
        continue;
      }
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Fail(totals, "fstatat", name);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        ++files;
        bytes += static_cast<uint64_t>(st.st_size);
        continue;
      }
      const int child = ::openat(
          dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        Fail(totals, "openat", name);
        continue;
      }
      totals.dirs.fetch_add(1, std::memory_order_relaxed);
      work.Push(child);
    }
  }
  ::close(dir_fd);
  totals.files.fetch_add(files, std::memory_order_relaxed);
  totals.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

int CpusAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

int Usage() {
  std::fprintf(stderr, "usage: limit_walk [--threads N] DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = CpusAvailable();
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--threads" || arg == "-j") && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      if (threads < 1) return Usage();
    } else if (root == nullptr && !arg.starts_with("-")) {
      root = argv[i];
    } else {
      return Usage();
    }
  }
  if (root == nullptr) return Usage();

  // Directories wait in the stack open: allow as many as the system lets.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  Totals totals;
  WorkStack work;
  const int root_fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    Fail(totals, "open", root);
    return 1;
  }
  work.Push(root_fd);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int fd; (fd = work.Take()) >= 0; work.Finished()) {
          WalkOne(fd, work, totals);
        }
      });
    }
  }
  std::printf("files %llu bytes %llu dirs %llu\n",
              static_cast<unsigned long long>(totals.files.load()),
              static_cast<unsigned long long>(totals.bytes.load()),
              static_cast<unsigned long long>(totals.dirs.load()));
  return totals.failed ? 1 : 0;
}
