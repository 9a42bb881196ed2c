#include "platform/linux/below_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

namespace {

// The drive roots the process has seen, few, each kept as first told:
// looked up once a listing, each thread first in the one it found last
// (a plain pointer: a thread-local with a destructor could fail to be
// registered when memory runs out).
struct KnownRoot {
  std::string path;
  FileIdentity identity;
};
struct KnownRoots {
  Mutex mutex;
  std::deque<KnownRoot> roots GUARDED_BY(mutex);  // never moved nor changed
};

KnownRoots& Roots() {
  static KnownRoots* roots = new KnownRoots;  // used by workers to the end
  return *roots;
}

const KnownRoot* Find(std::string_view root) {
  KnownRoots& known = Roots();
  MutexLock lock(known.mutex);
  for (const KnownRoot& kept : known.roots) {
    if (kept.path == root) return &kept;
  }
  return nullptr;
}

const KnownRoot* Remember(std::string_view root, const FileIdentity& identity) {
  KnownRoots& known = Roots();
  MutexLock lock(known.mutex);
  for (const KnownRoot& kept : known.roots) {
    if (kept.path == root) return &kept;
  }
  return &known.roots.emplace_back(KnownRoot{std::string(root), identity});
}

bool RootIdentity(std::string_view root, FileIdentity& identity) {
  thread_local const KnownRoot* last = nullptr;
  if (last == nullptr || last->path != root) {
    const KnownRoot* found = Find(root);
    if (found == nullptr) {
      const std::string path(root);
      const UniqueFd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid()) return false;
      found = Remember(root, IdentityOfFd(fd.get()));
    }
    last = found;
  }
  identity = last->identity;
  return true;
}

// "../" as many times as one path may hold: a climb of n levels is one
// open of the last n of them, a path's worth at a time.
constexpr size_t kMostLevelsAtOnce = (PATH_MAX - 1) / 3;
const std::string& Parents() {
  static const std::string parents = [] {
    std::string up;
    for (size_t i = 0; i < kMostLevelsAtOnce; ++i) up += "../";
    return up;
  }();
  return parents;
}

}  // namespace

void KnowDriveRoot(std::string_view root, const FileIdentity& identity) {
  Remember(root, identity);
}

int BelowDriveRoot(int dir_fd, const WalkKey& key) {
  const size_t root_end = key.find('\0');
  if (root_end == WalkKey::npos) return 0;  // the root itself
  FileIdentity root;
  if (!RootIdentity(std::string_view(key).substr(0, root_end), root)) {
    return errno;
  }
  // The kernel climbs: one ".." a name, never through a link, each within
  // the directory's own mount (the walk enters no mount root).
  size_t levels = static_cast<size_t>(std::count(
      key.begin() + static_cast<std::ptrdiff_t>(root_end), key.end(), '\0'));
  // The last path's worth is one stat (no descriptor to open and close);
  // only a climb longer than a path holds opens the levels on its way.
  const std::string& parents = Parents();
  UniqueFd above;
  int from = dir_fd;
  while (levels > kMostLevelsAtOnce) {
    above.Reset(
        openat(from, parents.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above.valid()) return errno;
    from = above.get();
    levels -= kMostLevelsAtOnce;
  }
  struct stat st;
  if (fstatat(from, parents.c_str() + 3 * (kMostLevelsAtOnce - levels), &st,
              AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0) {
    return errno;
  }
  return IdentityOf(st) == root ? 0 : ESTALE;
}

}  // namespace plenzor::platform
