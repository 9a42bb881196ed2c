// How a DirectoryChain tells that the directory it resolved last is still
// below its root: the kernel's climb down to kClimbed levels, and past
// them the moves its watches saw.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/linux/below_root.h"
#include "platform/linux/directory_chain.h"

namespace plenzor::platform {

void DirectoryChain::OpenMoves() {
  // One mark on the root's whole file system sees every directory moved on
  // it (a directory can leave the volume only by a rename on it): nothing
  // to add, nor to resolve, per step. It needs the right to watch a file
  // system (root) and a file system whose objects fanotify can name.
  // (One chain of 20,000 levels: each inotify watch, added through a /proc
  // name, cost about 4.5 us and its removal at the end 1.5 us.)
  moves_.Reset(fanotify_init(
      FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY));
  if (moves_.valid() &&
      fanotify_mark(moves_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                    FAN_MOVE_SELF | FAN_ONDIR, FdOfHeld(steps_[0]), ".") == 0) {
    whole_file_system_ = true;
    // What a moved directory's handle is opened from (not O_PATH).
    moves_from_.Reset(
        openat(FdOfHeld(steps_[0]), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return;
  }
  moves_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

bool DirectoryChain::WatchStep(size_t step, int fd) {
  if (!moves_.valid()) OpenMoves();
  if (whole_file_system_) {
    // Seen by the root's mark while it is on the root's file system.
    if (!(steps_[step].identity.device == steps_[0].identity.device)) {
      return false;
    }
    steps_[step].watch = kMarkedWithRoot;
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int watch = moves_.valid()
                        ? inotify_add_watch(moves_.get(), self.c_str(),
                                            IN_MOVE_SELF | IN_DELETE_SELF)
                        : -1;
  if (watch < 0) return false;
  steps_[step].watch = watch;
  watched_[watch] = step;
  return true;
}

void DirectoryChain::Watch(size_t step, int fd) {
  // Watched first, its ".." checked after: a move before the watch began
  // is seen by the check, one after it by the watch.
  struct stat parent;
  const bool watched = WatchStep(step, fd);
  const bool looked_up = fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) == 0;
  if (!watched || !looked_up ||
      !(IdentityOf(parent) == steps_[step - 1].identity)) {
    first_unsure_ = std::min(first_unsure_, step);
  }
  // The lookup of ".." through fd passed the very check CanEnter asks for
  // (search permission by the effective ids, ACLs and security modules
  // included): no faccessat2 for this level.
  if (looked_up) steps_[step].searchable = true;
  if (step != kClimbed) return;
  // The chain has just gone past kClimbed levels: the steps above are
  // watched too, each reached from the one below it by "..", so that no
  // level of the chain is climbed again while nothing moves.
  UniqueFd below;
  int below_fd = fd;
  for (size_t above = step - 1; above > 0 && steps_[above].watch < 0; --above) {
    UniqueFd parent_fd(
        openat(below_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid() ||
        !(IdentityOfFd(parent_fd.get()) == steps_[above].identity) ||
        !WatchStep(above, parent_fd.get())) {
      first_unsure_ = std::min(first_unsure_, above);
      return;
    }
    if (fstatat(parent_fd.get(), "..", &parent, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(IdentityOf(parent) == steps_[above - 1].identity)) {
      first_unsure_ = std::min(first_unsure_, above);
    }
    below = std::move(parent_fd);
    below_fd = below.get();
  }
}

void DirectoryChain::Unwatch(Step& step) {
  if (step.watch < 0) return;
  if (whole_file_system_) {
    step.watch = -1;
    return;
  }
  inotify_rm_watch(moves_.get(), step.watch);
  watched_.erase(step.watch);
  step.watch = -1;
}

void DirectoryChain::ReadMoves() {
  if (whole_file_system_) {
    ReadFileSystemMoves();
    return;
  }
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(moves_.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Lost events may be any step's.
        first_unsure_ = std::min<size_t>(first_unsure_, 1);
        continue;
      }
      const auto found = watched_.find(event->wd);
      if (found != watched_.end()) {
        first_unsure_ = std::min(first_unsure_, found->second);
      }
    }
  }
}

void DirectoryChain::ReadFileSystemMoves() {
  // Files moved are no step; each directory moved is looked up among the
  // steps (the volume is written while the walk runs: a directory moved
  // elsewhere on it must not make every step unsure).
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    const ssize_t got = read(moves_.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0;
         at + static_cast<ssize_t>(FAN_EVENT_METADATA_LEN) <= got;) {
      // Events follow one another unaligned (each as long as its handle).
      const char* const bytes = buffer + at;
      fanotify_event_metadata event;
      std::memcpy(&event, bytes, sizeof event);
      if (event.event_len < FAN_EVENT_METADATA_LEN ||
          at + static_cast<ssize_t>(event.event_len) > got) {
        first_unsure_ = std::min<size_t>(first_unsure_, 1);
        return;
      }
      at += event.event_len;
      if (event.fd >= 0) close(event.fd);
      if ((event.mask & FAN_Q_OVERFLOW) != 0) {
        // Lost events may be any step's.
        first_unsure_ = std::min<size_t>(first_unsure_, 1);
      } else if ((event.mask & FAN_ONDIR) != 0) {
        first_unsure_ = std::min(first_unsure_, StepMoved(bytes, event));
      }
    }
  }
}

size_t DirectoryChain::StepMoved(const char* bytes,
                                 const fanotify_event_metadata& event) const {
  const char* info = bytes + event.metadata_len;
  const char* const end = bytes + event.event_len;
  while (static_cast<size_t>(end - info) >= sizeof(fanotify_event_info_fid)) {
    fanotify_event_info_fid fid;
    std::memcpy(&fid, info, sizeof fid);
    const size_t size = fid.hdr.len;
    if (size < sizeof fid || size > static_cast<size_t>(end - info)) break;
    if (fid.hdr.info_type != FAN_EVENT_INFO_TYPE_FID) {
      info += size;
      continue;
    }
    // The handle of the directory moved, opened to be told by its identity
    // (from the root: the same file system).
    union {
      file_handle handle;
      char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } moved;
    const size_t handle_size = size - sizeof fid;
    if (handle_size < sizeof(file_handle) || handle_size > sizeof moved.bytes) {
      break;
    }
    std::memcpy(moved.bytes, info + sizeof fid, handle_size);
    if (sizeof(file_handle) + moved.handle.handle_bytes > handle_size) break;
    const UniqueFd fd(open_by_handle_at(moves_from_.get(), &moved.handle,
                                        O_PATH | O_CLOEXEC));
    if (!fd.valid()) return StepGone(errno);
    const FileIdentity identity = IdentityOfFd(fd.get());
    if (!identities_.contains(identity)) return SIZE_MAX;
    // One of the chain's (rare: found by a scan). The root, as given, is
    // where the volume is wherever it is.
    for (size_t i = 1; i < steps_.size(); ++i) {
      if (steps_[i].identity == identity) return i;
    }
    return SIZE_MAX;
  }
  return 1;
}

size_t DirectoryChain::StepGone(int error) const {
  // A directory moved and then removed (ESTALE: it is no more): never an
  // ancestor of the deepest step, which the chain holds open, keeps
  // connected to the steps above it and so can be opened by handle. A
  // step removed was emptied first: the steps below it moved out of it,
  // each such move an event of its own, or were removed in turn, down to
  // the deepest, whose removal its link count shows.
  struct stat deepest;
  if (error != ESTALE || fstat(FdOfHeld(steps_.back()), &deepest) != 0) {
    return 1;
  }
  return deepest.st_nlink == 0 ? steps_.size() - 1 : SIZE_MAX;
}

int DirectoryChain::BelowRoot() {
  // From the first check on, what the chain enters from kClimbed down is
  // watched, and then the steps above it too; a chain never asked (the
  // server's handles) watches nothing. Steps entered before the first
  // check are not watched: unsure until the chain is back above kClimbed.
  if (!watching_) {
    watching_ = true;
    if (depth() >= kClimbed) first_unsure_ = std::min(first_unsure_, kClimbed);
  }
  int fd = -1;
  if (const DosError error = FdOf(steps_.size() - 1, fd);
      error != DosError::kNone) {
    return ESTALE;
  }
  if (depth() >= kClimbed) {
    // Every step was watched and then found its parent's child; a
    // directory's ".." changes only when it is moved (or removed), which
    // its watch reports. No event since: the chain still reaches the root.
    const size_t unsure_before = first_unsure_;
    ReadMoves();
    if (first_unsure_ == SIZE_MAX) return 0;
    // Told of a move that may be the chain's, or of one it cannot put to a
    // step (an event lost, a handle the kernel would not open): checked
    // once. Still whole, the chain is sure again, and the levels it enters
    // below climb nothing for that news (else, deep, every one climbs all).
    if (first_unsure_ < unsure_before) {
      if (WholeFrom(first_unsure_, fd)) {
        first_unsure_ = SIZE_MAX;
        return 0;
      }
    }
  }
  return BelowDriveRoot(fd, key_);
}

bool DirectoryChain::WholeFrom(size_t first, int deepest_fd) const {
  // Watched first, checked after, as on entry: a move before this check is
  // seen by it, one after it by the watch.
  for (size_t i = first; i < steps_.size(); ++i) {
    if (steps_[i].watch < 0) return false;
  }
  UniqueFd above;
  int from = deepest_fd;
  for (size_t i = steps_.size() - 1; i > first; --i) {
    UniqueFd parent(openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() ||
        !(IdentityOfFd(parent.get()) == steps_[i - 1].identity)) {
      return false;
    }
    above = std::move(parent);
    from = above.get();
  }
  struct stat parent;
  return fstatat(from, "..", &parent, AT_SYMLINK_NOFOLLOW) == 0 &&
         IdentityOf(parent) == steps_[first - 1].identity;
}

}  // namespace plenzor::platform
