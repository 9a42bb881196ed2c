// The latency file system: a read-only passthrough of a source directory
// that answers every request a fixed delay after it came, as a network file
// system's server would, so that a walk can be measured as it would be on
// one. The delay holds no thread: each request's real call is made at once
// and its reply is queued with its due time for one reply thread, so N
// callers at a time have N requests in flight.
//
//   latency_fs SOURCE MOUNTPOINT [--delay-us=N] [--entry-timeout=S]
//              [--attr-timeout=S] [--stats-file=PATH] [--foreground]
//              [--entries=TOTAL:FREE]
//
// Delayed: lookup, getattr, readlink, access, statfs, opendir, readdir,
// releasedir, open, read, release (every request that has a reply; forget
// has none). No readdirplus: a listing gives names only, and each name is
// then looked up, one round trip per name. Entries and attributes are
// cached by the kernel for 1 s by default (settable, 0 for none): a fresh
// mount has nothing cached, so a run on a fresh mount pays one lookup for
// each name it meets and nothing twice for a name it meets again at once
// (a stat of a directory, then its open), as the client of a network file
// system does. With 0 and 0 every stat is a lookup plus a getattr.
//
// Inode numbers, link counts, owners, sizes, blocks and types are the
// source's own; the kernel checks each caller's rights by the source's
// modes (default_permissions), and as root the mount is open to every user
// (allow_other). statfs is the source's, but with --entries its counts of
// inodes (total, free and free to users) are the ones given: a volume as
// large as a test of a bound on them needs. With an attribute timeout of 0 that
// check costs a getattr of the directory for each name looked up in it. At
// unmount the requests are counted by kind, one "kind count" line each, on
// standard error and in the stats file when given; "in_flight_peak" is the most
// replies that were waiting at once, "waited_in_flight_peak" the most of
// those a caller waits for (every reply but a close's).
#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Kind : size_t {
  kLookup,
  kGetattr,
  kReadlink,
  kAccess,
  kStatfs,
  kOpendir,
  kReaddir,
  kReleasedir,
  kOpen,
  kRead,
  kRelease,
  kForget,
  kKinds
};

constexpr std::array<const char*, kKinds> kKindNames = {
    "lookup",  "getattr",    "readlink", "access", "statfs",  "opendir",
    "readdir", "releasedir", "open",     "read",   "release", "forget"};

// Replies waiting for their due time, sent by one thread of their own.
class ReplyQueue {
 public:
  explicit ReplyQueue(std::chrono::microseconds delay) : delay_(delay) {}

  // Sends the reply at arrival + delay (at once without a delay). A close
  // (releasedir, release) is not waited for by the caller that made it:
  // its reply counts in the peak of all, not in the peak of lookups.
  void Send(Clock::time_point arrival, std::function<void()> reply,
            bool close = false) {
    if (delay_.count() == 0) {
      reply();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      pending_.push(
          Pending{arrival + delay_, sequence_++, std::move(reply), close});
      peak_ = std::max(peak_, pending_.size());
      if (!close) waited_peak_ = std::max(waited_peak_, ++waited_);
    }
    changed_.notify_one();
  }

  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  // Sends what still waits, without waiting for its time, and ends the
  // thread.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      thread_.request_stop();
    }
    changed_.notify_one();
    thread_.join();
  }

  size_t Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  // The most replies waiting at once that a caller waits for: closes left
  // out.
  size_t WaitedPeak() {
    std::lock_guard lock(mutex_);
    return waited_peak_;
  }

 private:
  struct Pending {
    Clock::time_point due;
    uint64_t sequence;  // equal due times keep their arrival order
    std::function<void()> reply;
    bool close;
    bool operator>(const Pending& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  void Run(std::stop_token stop) {
    // The default slack of 50 us would be a quarter of a 200 us delay.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<std::function<void()>> due;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        if (stop.stop_requested()) return;
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (pending_.top().due > now && !stop.stop_requested()) {
        // A copy: a push while this waits may move the heap.
        const Clock::time_point next = pending_.top().due;
        changed_.wait_until(lock, next);
        continue;
      }
      while (!pending_.empty() &&
             (pending_.top().due <= now || stop.stop_requested())) {
        if (!pending_.top().close) --waited_;
        due.push_back(std::move(const_cast<Pending&>(pending_.top()).reply));
        pending_.pop();
      }
      lock.unlock();
      for (auto& reply : due) reply();
      due.clear();
      lock.lock();
    }
  }

  const std::chrono::microseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>>
      pending_;
  uint64_t sequence_ = 0;
  size_t peak_ = 0;
  size_t waited_ = 0;
  size_t waited_peak_ = 0;
  std::jthread thread_;
};

// One inode the kernel knows: the source path it was first met at (every
// name of a file with several links is the same inode) and its identity,
// checked again at every use, so that a changed tree gives ESTALE rather
// than another file's attributes.
struct Node {
  std::string path;  // relative to the source; "." for its root
  dev_t dev;
  ino_t ino;
  uint64_t lookups;  // the kernel's references, less its forgets
};

struct NameEntry {
  std::string name;
  ino_t ino;
  unsigned char type;
};

struct Settings {
  std::string source;
  std::string mountpoint;
  std::chrono::microseconds delay{1000};
  double entry_timeout = 1.0;
  double attr_timeout = 1.0;
  std::string stats_file;
  bool foreground = false;
  bool entries_given = false;
  uint64_t total_entries = 0;
  uint64_t free_entries = 0;
};

class LatencyFs {
 public:
  LatencyFs(const Settings& settings, int source_fd)
      : settings_(settings), source_fd_(source_fd), replies_(settings.delay) {}

  ~LatencyFs() {
    for (auto& [identity, node] : nodes_) {
      if (node != &root_) delete node;
    }
  }

  ReplyQueue& replies() { return replies_; }

  bool InitRoot() {
    struct stat st;
    if (fstat(source_fd_, &st) != 0) return false;
    root_ = Node{".", st.st_dev, st.st_ino, 1};
    nodes_[{st.st_dev, st.st_ino}] = &root_;
    return true;
  }

  // Every handler starts here. A request comes after the replies it
  // depends on (a lookup's reply before the getattr of its node, an
  // opendir's before its readdir), an order the kernel keeps and the thread
  // sanitizer cannot see: each handler acquires what the handlers before it
  // left, and each reply is released after what its handler made.
  void Begin(Kind kind) {
    counts_[kind].fetch_add(1, std::memory_order_relaxed);
    handoff_.load(std::memory_order_acquire);
  }

  void Reply(Clock::time_point arrival, std::function<void()> reply,
             bool close = false) {
    handoff_.fetch_add(1, std::memory_order_acq_rel);
    replies_.Send(arrival, std::move(reply), close);
  }

  std::string Stats() {
    std::string text;
    for (size_t kind = 0; kind < kKinds; ++kind) {
      text += std::string(kKindNames[kind]) + " " +
              std::to_string(counts_[kind].load()) + "\n";
    }
    text += "in_flight_peak " + std::to_string(replies_.Peak()) + "\n";
    text +=
        "waited_in_flight_peak " + std::to_string(replies_.WaitedPeak()) + "\n";
    return text;
  }

  static LatencyFs& Of(fuse_req_t req) {
    return *static_cast<LatencyFs*>(fuse_req_userdata(req));
  }

  Node* NodeOf(fuse_ino_t ino) {
    return ino == FUSE_ROOT_ID ? &root_ : reinterpret_cast<Node*>(ino);
  }

  fuse_ino_t IdOf(Node* node) {
    return node == &root_ ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(node);
  }

  // The source's attributes of the node, or an errno.
  int Stat(const Node& node, struct stat* st) {
    if (fstatat(source_fd_, node.path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    return st->st_dev == node.dev && st->st_ino == node.ino ? 0 : ESTALE;
  }

  // Opens the node's source file without following a link anywhere on its
  // path and checks it is the node's; -errno on failure.
  int Open(const Node& node, uint64_t flags) {
    open_how how{};
    how.flags = flags | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const int fd = static_cast<int>(
        syscall(SYS_openat2, source_fd_, node.path.c_str(), &how, sizeof how));
    if (fd < 0) return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != node.dev || st.st_ino != node.ino) {
      close(fd);
      return -ESTALE;
    }
    return fd;
  }

  // The node of a name just stat'ed, with one more kernel reference.
  Node* Reference(const Node& parent, const char* name, const struct stat& st) {
    std::lock_guard lock(mutex_);
    Node*& node = nodes_[{st.st_dev, st.st_ino}];
    if (node == nullptr) {
      node = new Node{ChildPath(parent, name), st.st_dev, st.st_ino, 0};
    }
    ++node->lookups;
    return node;
  }

  void Forget(Node* node, uint64_t count) {
    std::lock_guard lock(mutex_);
    node->lookups -= std::min(count, node->lookups);
    if (node->lookups == 0 && node != &root_) {
      nodes_.erase({node->dev, node->ino});
      delete node;
    }
  }

  std::string ChildPath(const Node& parent, const char* name) const {
    return parent.path == "." ? std::string(name) : parent.path + "/" + name;
  }

  int source_fd() const { return source_fd_; }
  const Settings& settings() const { return settings_; }

 private:
  const Settings settings_;
  const int source_fd_;
  ReplyQueue replies_;
  std::array<std::atomic<uint64_t>, kKinds> counts_{};
  std::atomic<uint64_t> handoff_{0};
  std::mutex mutex_;
  Node root_{};
  std::map<std::pair<dev_t, ino_t>, Node*> nodes_;
};

void Init(void* userdata, fuse_conn_info* conn) {
  (void)userdata;
  // Lookups in one directory run side by side, as on a server.
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) {
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  }
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  // Releases are background requests: enough of them in flight that their
  // delay never queues them in the kernel.
  conn->max_background = 1024;
  conn->congestion_threshold = 768;
}

void ReplyError(fuse_req_t req, Clock::time_point arrival, int error) {
  LatencyFs::Of(req).Reply(arrival,
                           [req, error] { fuse_reply_err(req, error); });
}

void Lookup(fuse_req_t req, fuse_ino_t parent_id, const char* name) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kLookup);
  const Node& parent = *fs.NodeOf(parent_id);
  const std::string path = fs.ChildPath(parent, name);
  fuse_entry_param entry{};
  if (fstatat(fs.source_fd(), path.c_str(), &entry.attr, AT_SYMLINK_NOFOLLOW) !=
      0) {
    ReplyError(req, arrival, errno);
    return;
  }
  Node* node = fs.Reference(parent, name, entry.attr);
  entry.ino = fs.IdOf(node);
  entry.attr_timeout = fs.settings().attr_timeout;
  entry.entry_timeout = fs.settings().entry_timeout;
  fs.Reply(arrival, [req, entry, node, &fs] {
    // A request the kernel gave up on takes no reference.
    if (fuse_reply_entry(req, &entry) != 0) fs.Forget(node, 1);
  });
}

void ForgetOne(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kForget);
  fs.Forget(fs.NodeOf(ino), count);
  fuse_reply_none(req);
}

void ForgetMany(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kForget);
  for (size_t i = 0; i < count; ++i) {
    fs.Forget(fs.NodeOf(forgets[i].ino), forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kGetattr);
  struct stat st;
  if (const int error = fs.Stat(*fs.NodeOf(ino), &st); error != 0) {
    ReplyError(req, arrival, error);
    return;
  }
  const double timeout = fs.settings().attr_timeout;
  fs.Reply(arrival, [req, st, timeout] { fuse_reply_attr(req, &st, timeout); });
}

void Readlink(fuse_req_t req, fuse_ino_t ino) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kReadlink);
  std::string target(PATH_MAX, '\0');
  const ssize_t length =
      readlinkat(fs.source_fd(), fs.NodeOf(ino)->path.c_str(), target.data(),
                 target.size());
  if (length < 0) {
    ReplyError(req, arrival, errno);
    return;
  }
  target.resize(static_cast<size_t>(length));
  fs.Reply(arrival, [req, target = std::move(target)] {
    fuse_reply_readlink(req, target.c_str());
  });
}

void Access(fuse_req_t req, fuse_ino_t ino, int mask) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kAccess);
  const int error = faccessat(fs.source_fd(), fs.NodeOf(ino)->path.c_str(),
                              mask, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
                        ? 0
                        : errno;
  ReplyError(req, arrival, error);
}

void Statfs(fuse_req_t req, fuse_ino_t) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kStatfs);
  struct statvfs st;
  if (fstatvfs(fs.source_fd(), &st) != 0) {
    ReplyError(req, arrival, errno);
    return;
  }
  if (fs.settings().entries_given) {
    st.f_files = fs.settings().total_entries;
    st.f_ffree = st.f_favail = fs.settings().free_entries;
  }
  fs.Reply(arrival, [req, st] { fuse_reply_statfs(req, &st); });
}

// A directory's entries, read whole when it is opened; readdir hands them
// out by index (an entry's offset is its index + 1).
using Listing = std::vector<NameEntry>;

void Opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kOpendir);
  const int fd = fs.Open(*fs.NodeOf(ino), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    ReplyError(req, arrival, -fd);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    ReplyError(req, arrival, error);
    return;
  }
  auto listing = std::make_unique<Listing>();
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    listing->push_back({entry->d_name, entry->d_ino, entry->d_type});
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    ReplyError(req, arrival, error);
    return;
  }
  fuse_file_info open = *fi;
  open.fh = reinterpret_cast<uint64_t>(listing.release());
  fs.Reply(arrival, [req, open] {
    if (fuse_reply_open(req, &open) != 0) {
      delete reinterpret_cast<Listing*>(open.fh);
    }
  });
}

void Readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
             fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kReaddir);
  const Listing& listing = *reinterpret_cast<const Listing*>(fi->fh);
  std::string buffer(size, '\0');
  size_t used = 0;
  for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0));
       i < listing.size(); ++i) {
    struct stat st {};
    st.st_ino = listing[i].ino;
    st.st_mode = DTTOIF(listing[i].type);
    const size_t length = fuse_add_direntry(
        req, buffer.data() + used, size - used, listing[i].name.c_str(), &st,
        static_cast<off_t>(i + 1));
    if (length > size - used) break;
    used += length;
  }
  buffer.resize(used);
  fs.Reply(arrival, [req, buffer = std::move(buffer)] {
    fuse_reply_buf(req, buffer.data(), buffer.size());
  });
}

void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kReleasedir);
  delete reinterpret_cast<Listing*>(fi->fh);
  fs.Reply(
      arrival, [req] { fuse_reply_err(req, 0); }, true);
}

void OpenFile(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    ReplyError(req, arrival, EROFS);
    return;
  }
  const int fd = fs.Open(*fs.NodeOf(ino), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    ReplyError(req, arrival, -fd);
    return;
  }
  fuse_file_info open = *fi;
  open.fh = static_cast<uint64_t>(fd);
  fs.Reply(arrival, [req, open] {
    if (fuse_reply_open(req, &open) != 0) close(static_cast<int>(open.fh));
  });
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
          fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kRead);
  std::string data(size, '\0');
  const ssize_t got =
      pread(static_cast<int>(fi->fh), data.data(), data.size(), offset);
  if (got < 0) {
    ReplyError(req, arrival, errno);
    return;
  }
  data.resize(static_cast<size_t>(got));
  fs.Reply(arrival, [req, data = std::move(data)] {
    fuse_reply_buf(req, data.data(), data.size());
  });
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  const Clock::time_point arrival = Clock::now();
  LatencyFs& fs = LatencyFs::Of(req);
  fs.Begin(kRelease);
  close(static_cast<int>(fi->fh));
  fs.Reply(
      arrival, [req] { fuse_reply_err(req, 0); }, true);
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "latency_fs: %s\n"
               "usage: latency_fs SOURCE MOUNTPOINT [--delay-us=N] "
               "[--entry-timeout=S] [--attr-timeout=S] [--stats-file=PATH] "
               "[--foreground] [--entries=TOTAL:FREE]\n",
               why);
  std::exit(2);
}

double Seconds(std::string_view text) {
  char* end = nullptr;
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || *end != '\0' || !(value >= 0)) {
    Usage("a timeout is a number of seconds, 0 or more");
  }
  return value;
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg.substr(0, name.size()) != name) return std::nullopt;
      return arg.substr(name.size());
    };
    if (auto v = value("--delay-us=")) {
      const std::string copy(*v);
      char* end = nullptr;
      const unsigned long long us = std::strtoull(copy.c_str(), &end, 10);
      if (copy.empty() || *end != '\0' || copy[0] == '-') {
        Usage("--delay-us takes a whole number of microseconds");
      }
      settings.delay = std::chrono::microseconds(us);
    } else if (auto v = value("--entry-timeout=")) {
      settings.entry_timeout = Seconds(*v);
    } else if (auto v = value("--attr-timeout=")) {
      settings.attr_timeout = Seconds(*v);
    } else if (auto v = value("--stats-file=")) {
      // Absolute: a daemon leaves its working directory.
      settings.stats_file = std::filesystem::absolute(std::string(*v));
    } else if (auto v = value("--entries=")) {
      const std::string copy(*v);
      char* end = nullptr;
      settings.total_entries = std::strtoull(copy.c_str(), &end, 10);
      if (copy.empty() || copy[0] == '-' || *end != ':' || end[1] == '-') {
        Usage("--entries takes TOTAL:FREE, two whole numbers");
      }
      const char* free_text = end + 1;
      settings.free_entries = std::strtoull(free_text, &end, 10);
      if (*free_text == '\0' || *end != '\0') {
        Usage("--entries takes TOTAL:FREE, two whole numbers");
      }
      settings.entries_given = true;
    } else if (arg == "--foreground") {
      settings.foreground = true;
    } else if (arg.substr(0, 1) == "-") {
      Usage("unknown option");
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.size() != 2) Usage("needs SOURCE and MOUNTPOINT");
  settings.source = paths[0];
  settings.mountpoint = paths[1];
  return settings;
}

void WriteStats(const std::string& path, const std::string& stats) {
  const std::string temporary = path + ".tmp";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr || std::fputs(stats.c_str(), out) < 0 ||
      std::fclose(out) != 0 || std::rename(temporary.c_str(), path.c_str())) {
    std::fprintf(stderr, "latency_fs: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = Parse(argc, argv);
  const int source_fd =
      open(settings.source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", settings.source.c_str(),
                 std::strerror(errno));
    return 1;
  }
  LatencyFs fs(settings, source_fd);
  if (!fs.InitRoot()) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", settings.source.c_str(),
                 std::strerror(errno));
    return 1;
  }

  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = ForgetOne;
  ops.forget_multi = ForgetMany;
  ops.getattr = Getattr;
  ops.readlink = Readlink;
  ops.access = Access;
  ops.statfs = Statfs;
  ops.opendir = Opendir;
  ops.readdir = Readdir;
  ops.releasedir = Releasedir;
  ops.open = OpenFile;
  ops.read = Read;
  ops.release = Release;

  char program[] = "latency_fs";
  char option[] = "-o";
  // The kernel checks each caller's rights by the source's modes, as a
  // server checks its clients'; as root the mount is open to every user.
  std::string options =
      "ro,default_permissions,fsname=latency_fs,"
      "subtype=latency_fs";
  if (geteuid() == 0) options += ",allow_other";
  char* fuse_argv[] = {program, option, options.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &fs);
  fuse_opt_free_args(&args);
  if (session == nullptr) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, settings.mountpoint.c_str()) == 0) {
      if (fuse_daemonize(settings.foreground ? 1 : 0) == 0) {
        fs.replies().Start();
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(config, 1);
        fuse_loop_cfg_set_max_threads(config, 16);
        status = fuse_session_loop_mt(session, config) == 0 ? 0 : 1;
        fuse_loop_cfg_destroy(config);
        fs.replies().Stop();
      }
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  const std::string stats = fs.Stats();
  std::fputs(stats.c_str(), stderr);
  if (!settings.stats_file.empty()) WriteStats(settings.stats_file, stats);
  close(source_fd);
  return status;
}
