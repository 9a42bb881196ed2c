#include "platform/linux/directory_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/linux/below_root.h"
#include "platform/linux/host_errors.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

bool IsEntryName(std::string_view host_name) {
  return !host_name.empty() && host_name != "." && host_name != ".." &&
         host_name.find_first_of(std::string_view("/\0", 2)) ==
             std::string_view::npos;
}

bool ResolveHostName(int dir_fd, std::string_view dos_name,
                     std::string& host_name) {
  host_name = UnescapeName(dos_name);
  if (!IsEntryName(host_name)) {
    host_name.clear();
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }

  // No entry of exactly that name: take the first entry, in byte order, that
  // equals it without regard to ASCII case.
  const int fd = OpenWithDescriptors(
      [&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!AsciiEqualIgnoringCase(candidate, host_name)) continue;
    if (!found || candidate < std::string_view(best)) {
      best.assign(candidate);
      found = true;
    }
  }
  closedir(dir);
  if (found) {
    host_name = std::move(best);
  } else {
    errno = ENOENT;
  }
  return found;
}

bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name) {
  const UniqueFd dir(open(host_dir.c_str(), kDirectoryFlags));
  if (!dir.valid()) {
    host_name = UnescapeName(dos_name);
    if (!IsEntryName(host_name)) host_name.clear();
    return false;
  }
  return ResolveHostName(dir.get(), dos_name, host_name);
}

void AppendHostName(std::string& path, std::string_view name) {
  if (name.empty()) return;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string JoinHostPath(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  AppendHostName(path, name);
  return path;
}

bool CanEnter(const OpenDirectory& directory) {
  if (directory.searchable) return true;
  if (faccessat(directory.fd, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A kernel without faccessat2: through the descriptor's own name.
  const std::string self = "/proc/self/fd/" + std::to_string(directory.fd);
  return faccessat(AT_FDCWD, self.c_str(), X_OK, AT_EACCESS) == 0;
}

namespace {

// Every chain there is; the program runs its platform on one thread.
std::vector<DirectoryChain*>& AllChains() {
  static std::vector<DirectoryChain*> chains;
  return chains;
}

}  // namespace

DirectoryChain::DirectoryChain(std::string root)
    : root_size_(root.size()), host_path_(std::move(root)), keyed_(true) {
  AllChains().push_back(this);
}

DirectoryChain::~DirectoryChain() { std::erase(AllChains(), this); }

DirectoryChain::DirectoryChain(DirectoryChain&& other) noexcept
    : root_size_(other.root_size_),
      steps_(std::move(other.steps_)),
      host_path_(std::move(other.host_path_)),
      key_(std::move(other.key_)),
      dos_path_(std::move(other.dos_path_)),
      keyed_(other.keyed_),
      identities_(std::move(other.identities_)),
      lowest_held_(other.lowest_held_),
      next_serial_(other.next_serial_),
      ahead_(other.ahead_),
      moves_(std::move(other.moves_)),
      moves_from_(std::move(other.moves_from_)),
      watched_(std::move(other.watched_)),
      whole_file_system_(other.whole_file_system_),
      first_unsure_(other.first_unsure_),
      watching_(other.watching_),
      climbs_(other.climbs_) {
  AllChains().push_back(this);
}

DirectoryChain& DirectoryChain::operator=(DirectoryChain&& other) noexcept {
  root_size_ = other.root_size_;
  keyed_ = other.keyed_;
  steps_ = std::move(other.steps_);
  host_path_ = std::move(other.host_path_);
  key_ = std::move(other.key_);
  dos_path_ = std::move(other.dos_path_);
  identities_ = std::move(other.identities_);
  lowest_held_ = other.lowest_held_;
  next_serial_ = other.next_serial_;
  ahead_ = other.ahead_;
  moves_ = std::move(other.moves_);
  moves_from_ = std::move(other.moves_from_);
  watched_ = std::move(other.watched_);
  whole_file_system_ = other.whole_file_system_;
  first_unsure_ = other.first_unsure_;
  watching_ = other.watching_;
  climbs_ = other.climbs_;
  return *this;
}

void DirectoryChain::LetGoEverywhere() {
  // The directory a chain resolved last is the one its caller may be using.
  for (DirectoryChain* chain : AllChains()) {
    chain->LetGoOfAllBut(chain->steps_.empty() ? 0 : chain->steps_.size() - 1);
  }
}

void DirectoryChain::LetGoOfAllBut(size_t keep) {
  for (size_t i = std::max<size_t>(lowest_held_, 1); i < steps_.size(); ++i) {
    if (i != keep) LetGo(steps_[i]);
  }
}

int OpenWithDescriptors(const std::function<int()>& open) {
  const int fd = open();
  if (fd >= 0 || !OutOfDescriptors(errno)) return fd;
  DirectoryChain::LetGoEverywhere();
  return open();
}

DirectoryChain::DirectoryChain(std::string host_path, UniqueFd root)
    : root_size_(host_path.size()), host_path_(std::move(host_path)) {
  AllChains().push_back(this);
  PushRoot(std::move(root));
}

DirectoryChain::Step& DirectoryChain::PushRoot(UniqueFd fd) {
  Step& root = steps_.emplace_back();
  // Room for a request's path below the root at once: a chain made on a
  // deep directory (a temporary handle's, one every few levels of a deep
  // walk) then never doubles its two texts as long as that root, going
  // down only that far. Its root is kept only as the start of its host
  // path, and it keeps no walk key.
  constexpr size_t kRequestPath = 256;
  host_path_.resize(root_size_);
  host_path_.reserve(root_size_ + kRequestPath);
  if (keyed_) {
    key_.reserve(root_size_ + kRequestPath);
    key_.assign(host_path_, 0, root_size_);
  }
  dos_path_.clear();
  root.host_path_end = host_path_.size();
  root.key_end = key_.size();
  root.dos_path_end = 0;
  root.serial = next_serial_++;
  root.identity = IdentityOfFd(fd.get());
  root.fd = std::move(fd);
  identities_.insert(root.identity);
  lowest_held_ = 1;
  return root;
}

DosError DirectoryChain::OpenRoot() {
  // The root itself is the administrator's path, taken as given: a drive's
  // root. (A chain made on a directory already open, a temporary handle's,
  // is no drive root, and its path, as long as the directory is deep, is
  // not kept for the process's life.)
  host_path_.resize(root_size_);
  UniqueFd fd(open(host_path_.c_str(), kDirectoryFlags));
  if (!fd.valid()) return DirectoryError(errno);
  const FileIdentity identity = PushRoot(std::move(fd)).identity;
  KnowDriveRoot(root(), identity);
  return DosError::kNone;
}

void DirectoryChain::TruncateTo(size_t count) {
  if (count >= steps_.size()) return;
  // Events of a watch removed here are read later, and find no step: inotify
  // gives watch numbers in turn, so none of them names a later step.
  for (size_t i = count; i < steps_.size(); ++i) {
    identities_.erase(steps_[i].identity);
    Unwatch(steps_[i]);
  }
  if (first_unsure_ >= count) first_unsure_ = SIZE_MAX;
  steps_.resize(count);
  lowest_held_ = std::min(lowest_held_, std::max<size_t>(count, 1));
  if (steps_.empty()) return;
  const Step& last = steps_.back();
  host_path_.resize(last.host_path_end);
  key_.resize(last.key_end);
  if (last.dos_path_end != kNotInDosPath) dos_path_.resize(last.dos_path_end);
}

DosError DirectoryChain::Resolve(const std::vector<std::string_view>& names,
                                 OpenDirectory& out,
                                 std::vector<std::string>* spelled) {
  if (const DosError error = ResolveBelow(0, names, out);
      error != DosError::kNone) {
    return error;
  }
  if (spelled != nullptr) {
    spelled->clear();
    spelled->reserve(steps_.size() - 1);
    for (size_t i = 1; i < steps_.size(); ++i) {
      SpellingOf(i, spelled->emplace_back());
    }
  }
  return DosError::kNone;
}

DosError DirectoryChain::ResolveBelow(
    size_t kept, const std::vector<std::string_view>& names, OpenDirectory& out,
    bool with_host_path) {
  if (steps_.empty()) {
    kept = 0;
    if (const DosError error = OpenRoot(); error != DosError::kNone) {
      return error;
    }
  }
  size_t known = std::min(kept, steps_.size() - 1);
  size_t next = 0;
  while (known + 1 < steps_.size() && next < names.size() &&
         steps_[known + 1].dos_name == names[next]) {
    ++known;
    ++next;
  }
  if (known + 1 < steps_.size()) HoldAgainFromBelow(known);
  TruncateTo(known + 1);
  for (; next < names.size(); ++next) {
    if (const DosError error = Descend(names[next]); error != DosError::kNone) {
      return error;
    }
  }
  return Finish(out, with_host_path);
}

void DirectoryChain::HoldAgainFromBelow(size_t step) {
  if (step == 0 || Held(steps_[step]) || !Held(steps_[step + 1])) return;
  // The walk going back up: the parent of the directory it leaves is its
  // ".." when that is the very directory resolved, so a walk back up a deep
  // chain opens one directory a level, not the chain from its top.
  UniqueFd parent(OpenWithDescriptors([&] {
    return openat(FdOfHeld(steps_[step + 1]), "..", kDirectoryFlags);
  }));
  if (!parent.valid() ||
      !(IdentityOfFd(parent.get()) == steps_[step].identity)) {
    return;
  }
  steps_[step].fd = std::move(parent);
  lowest_held_ = std::min(lowest_held_, step);
}

DosError DirectoryChain::Finish(OpenDirectory& out, bool with_host_path) {
  int fd = -1;
  if (const DosError error = FdOf(steps_.size() - 1, fd);
      error != DosError::kNone) {
    return error;
  }
  out.fd = fd;
  if (with_host_path) out.host_path = host_path_;
  out.identity = steps_.back().identity;
  out.searchable = steps_.back().searchable;
  return DosError::kNone;
}

namespace {

// The length of the longest common beginning of a and b, a block at a time.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  const size_t size = std::min(a.size(), b.size());
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= size &&
         std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) {
    i += kBlock;
  }
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

// A name that SplitPath gives back as the very same one component.
bool IsPlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\\') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

}  // namespace

size_t DirectoryChain::SharedSteps(std::string_view text, size_t& rest) const {
  rest = 0;
  if (steps_.empty()) return 0;
  const size_t common = CommonPrefix(text, dos_path_);
  // The deepest step whose DOS path lies within the common part (the steps
  // in dos_path_ come first, their ends increasing).
  size_t low = 0;
  size_t high = steps_.size() - 1;
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    const size_t end = steps_[middle].dos_path_end;
    if (end != kNotInDosPath && end <= common) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // Its last name must end there in the text too; if it does not, the one
  // above it does (its "\\" follows in both).
  const size_t end = steps_[low].dos_path_end;
  if (low > 0 && end < text.size() && !IsPathSeparator(text[end])) --low;
  rest = steps_[low].dos_path_end;
  return low;
}

void DirectoryChain::SpellingOf(size_t i, std::string& out) const {
  out.clear();
  AppendEscapedName(out, steps_[i].host_name);
}

DirectoryChain::SeenEntry DirectoryChain::SeenAt(
    size_t parent, const std::string& name) const {
  const Step& step = steps_[parent];
  if (const HostListing* listing = step.listing.get()) {
    const auto& entries = listing->entries;
    const auto seen =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const HostEntry& entry, const std::string& wanted) {
                           return entry.host_name() < std::string_view(wanted);
                         });
    if (seen != entries.end() && seen->host_name() == name &&
        (seen->attribute & kAttrDirectory) != 0) {
      return {&seen->identity, seen->stat_error()};
    }
    return {};
  }
  const auto seen =
      std::lower_bound(step.seen.begin(), step.seen.end(), name,
                       [](const Seen& entry, const std::string& wanted) {
                         return entry.host_name < wanted;
                       });
  if (seen != step.seen.end() && seen->host_name == name) {
    return {&seen->identity, seen->stat_error};
  }
  return {};
}

DosError DirectoryChain::Descend(std::string_view dos_name) {
  if (HasWildcard(dos_name)) return DosError::kPathNotFound;
  std::string host_name = UnescapeName(dos_name);
  if (!IsEntryName(host_name)) return DosError::kPathNotFound;
  const size_t parent = steps_.size() - 1;
  int parent_fd = -1;
  if (const DosError error = FdOf(parent, parent_fd);
      error != DosError::kNone) {
    return error;
  }

  UniqueFd child;
  std::shared_ptr<const UniqueFd> shared;
  FileIdentity identity;
  SeenEntry seen = SeenAt(parent, host_name);
  // Its listing could not stat it: entering it fails as that stat did.
  if (seen.stat_error != 0) return DirectoryError(seen.stat_error);
  if (seen.identity != nullptr && ahead_ != nullptr) {
    // The child's key made in place, not copied (a copy is as long as the
    // path), and taken off again: it is added once the step is pushed.
    const size_t parent_key_end = key_.size();
    key_.push_back('\0');
    key_.append(host_name);
    shared = ahead_->Opened(key_, *seen.identity);
    key_.resize(parent_key_end);
    if (shared != nullptr) identity = *seen.identity;
  }
  if (shared == nullptr) {
    int fd = OpenChild(parent, host_name);
    if (fd < 0 && errno == ENOENT) {
      if (!ResolveHostName(parent_fd, dos_name, host_name)) {
        return OutOfDescriptors(errno) ? DosError::kTooManyOpenFiles
                                       : DosError::kPathNotFound;
      }
      fd = OpenChild(parent, host_name);
      seen = SeenAt(parent, host_name);
    }
    if (fd < 0) return DirectoryError(errno);
    child.Reset(fd);
    if (seen.stat_error != 0) return DirectoryError(seen.stat_error);
    identity = IdentityOfFd(child.get());
    if (seen.identity != nullptr && !(*seen.identity == identity)) {
      // Replaced since the parent was listed: not the directory the walk
      // means to enter.
      return DosError::kPathNotFound;
    }
  }

  // A directory that is one of those above it (a bind mount of an
  // ancestor, on a kernel that does not mark mount roots): a cycle.
  if (identities_.contains(identity)) return DosError::kPathNotFound;

  // The parent is no longer the deepest: of its listing, only the
  // sub-directories are kept, for its other sub-directories to be checked.
  if (steps_[parent].listing != nullptr) {
    Step& above = steps_[parent];
    above.seen.clear();
    above.seen.reserve(static_cast<size_t>(
        std::count_if(above.listing->entries.begin(),
                      above.listing->entries.end(), [](const HostEntry& entry) {
                        return (entry.attribute & kAttrDirectory) != 0;
                      })));
    for (const HostEntry& entry : above.listing->entries) {
      if ((entry.attribute & kAttrDirectory) != 0) {
        above.seen.push_back({std::string(entry.host_name()), entry.identity,
                              entry.stat_error()});
      }
    }
    above.listing.reset();
  }

  const size_t parent_dos_end = steps_[parent].dos_path_end;
  Step& step = steps_.emplace_back();
  step.dos_name.assign(dos_name);
  AppendHostName(host_path_, host_name);
  step.host_path_end = host_path_.size();
  if (keyed_) {
    key_.push_back('\0');
    key_.append(host_name);
  }
  step.key_end = key_.size();
  if (parent_dos_end != kNotInDosPath && IsPlainComponent(dos_name)) {
    dos_path_.push_back('\\');
    dos_path_.append(dos_name);
    step.dos_path_end = dos_path_.size();
  } else {
    step.dos_path_end = kNotInDosPath;
  }
  step.serial = next_serial_++;
  step.host_name = std::move(host_name);
  step.identity = identity;
  step.searchable = shared != nullptr;
  step.fd = std::move(child);
  step.shared_fd = std::move(shared);
  identities_.insert(identity);
  if (watching_ && steps_.size() - 1 >= kClimbed) {
    Watch(steps_.size() - 1, FdOfHeld(step));
  }
  LetGoOfShallowest();
  return DosError::kNone;
}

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
  if (!WatchStep(step, fd) ||
      fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(IdentityOf(parent) == steps_[step - 1].identity)) {
    first_unsure_ = std::min(first_unsure_, step);
  }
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
      ++climbs_;
      if (WholeFrom(first_unsure_, fd)) {
        first_unsure_ = SIZE_MAX;
        return 0;
      }
    }
  }
  ++climbs_;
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

int DirectoryChain::OpenChild(size_t parent, const std::string& host_name) {
  const auto open = [&] {
    return openat(FdOfHeld(steps_[parent]), host_name.c_str(),
                  kDirectoryFlags | O_NOFOLLOW);
  };
  int fd = open();
  if (fd < 0 && OutOfDescriptors(errno)) {
    // Every chain lets go of what it can open again (this one keeps the
    // parent in use), and the open is tried once more.
    for (DirectoryChain* chain : AllChains()) {
      if (chain != this) {
        chain->LetGoOfAllBut(chain->steps_.empty() ? 0
                                                   : chain->steps_.size() - 1);
      }
    }
    LetGoOfAllBut(parent);
    fd = open();
  }
  return fd;
}

DosError DirectoryChain::FdOf(size_t i, int& fd) {
  size_t held = i;
  // The root is always held, and nothing between it and lowest_held_.
  while (held > 0 && !Held(steps_[held])) {
    held = held <= lowest_held_ ? 0 : held - 1;
  }
  lowest_held_ = std::min(lowest_held_, std::max<size_t>(held + 1, 1));
  for (size_t k = held + 1; k <= i; ++k) {
    UniqueFd reopened(OpenChild(k - 1, steps_[k].host_name));
    if (!reopened.valid() ||
        !(IdentityOfFd(reopened.get()) == steps_[k].identity)) {
      // The directory at that name is no longer the one resolved.
      const DosError error = reopened.valid() || errno == ENOENT ||
                                     errno == ENOTDIR || errno == ELOOP
                                 ? DosError::kPathNotFound
                                 : DirectoryError(errno);
      TruncateTo(k);
      return error;
    }
    steps_[k].fd = std::move(reopened);
  }
  LetGoOfShallowest();
  fd = FdOfHeld(steps_[i]);
  return DosError::kNone;
}

void DirectoryChain::LetGoOfShallowest() {
  // Too few steps to hold more than kMaxHeld: none is let go, and
  // lowest_held_ may stay where it is (no step above it is held).
  if (steps_.size() - std::max<size_t>(lowest_held_, 1) <= kMaxHeld) return;
  size_t held = 0;
  size_t shallowest = steps_.size();
  for (size_t i = steps_.size(); i-- > std::max<size_t>(lowest_held_, 1);) {
    if (!Held(steps_[i])) continue;
    if (++held > kMaxHeld) {
      LetGo(steps_[i]);
    } else {
      shallowest = i;
    }
  }
  lowest_held_ = shallowest;
}

void DirectoryChain::ExpectSubdirectories(
    std::shared_ptr<const HostListing> listing) {
  if (steps_.empty() || !(steps_.back().identity == listing->identity)) return;
  // Kept whole (its entries are sorted by host name): nothing is copied.
  steps_.back().seen.clear();
  steps_.back().listing = std::move(listing);
}

}  // namespace plenzor::platform
