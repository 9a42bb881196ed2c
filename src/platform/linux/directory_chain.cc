#include "platform/linux/directory_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/dos_path.h"
#include "platform/linux/below_root.h"
#include "platform/linux/host_errors.h"
#include "platform/linux/shared_names.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// Every chain there is; the program runs its platform on one thread.
std::vector<DirectoryChain*>& AllChains() {
  static std::vector<DirectoryChain*> chains;
  return chains;
}

// Serials are never given twice in the process: a place (ChainPlace) of a
// chain that went, at whose address another was made, names nothing there.
uint64_t NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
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
      ahead_(other.ahead_),
      moves_(std::move(other.moves_)),
      moves_from_(std::move(other.moves_from_)),
      watched_(std::move(other.watched_)),
      whole_file_system_(other.whole_file_system_),
      first_unsure_(other.first_unsure_),
      watching_(other.watching_),
      unread_own_(other.unread_own_) {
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
  ahead_ = other.ahead_;
  moves_ = std::move(other.moves_);
  moves_from_ = std::move(other.moves_from_);
  watched_ = std::move(other.watched_);
  whole_file_system_ = other.whole_file_system_;
  first_unsure_ = other.first_unsure_;
  watching_ = other.watching_;
  unread_own_ = other.unread_own_;
  return *this;
}

void DirectoryChain::LetGoEverywhere() {
  // The directory a chain resolved last is the one its caller may be using.
  for (DirectoryChain* chain : AllChains()) {
    chain->LetGoOfAllBut(chain->steps_.empty() ? 0 : chain->steps_.size() - 1);
  }
}

UniqueFd DirectoryChain::ReachedByAWalk(std::string_view root,
                                        std::string_view host_path,
                                        ChainPlace& place) {
  place = {};
  for (DirectoryChain* chain : AllChains()) {
    if (chain->ahead_ == nullptr || chain->steps_.empty() ||
        !Held(chain->steps_.back()) || chain->root() != root ||
        chain->host_path_ != host_path) {
      continue;
    }
    const int fd = FdOfHeld(chain->steps_.back());
    UniqueFd reached(
        OpenWithDescriptors([&] { return openat(fd, ".", kDirectoryFlags); }));
    if (reached.valid()) place = chain->PlaceOfLast();
    return reached;
  }
  return UniqueFd();
}

bool DirectoryChain::HostPathAt(const ChainPlace& place,
                                std::string_view& path) {
  if (place.chain == nullptr) return false;
  // The chain is looked for among those there are before it is read.
  for (const DirectoryChain* chain : AllChains()) {
    if (chain != place.chain) continue;
    if (place.depth >= chain->steps_.size() ||
        chain->steps_[place.depth].serial != place.serial) {
      return false;
    }
    path = std::string_view(chain->host_path_)
               .substr(0, chain->steps_[place.depth].host_path_end);
    return true;
  }
  return false;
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

namespace {

// Gives text room for `room` bytes and no more: reserve() on a full string
// doubles it, which for the roots of a deep walk's temporary handles (one
// every few levels, each the whole path down to it) was as much again.
void ReserveExactly(std::string& text, size_t room) {
  if (text.capacity() >= room) return;
  std::string roomy;
  roomy.reserve(room);
  roomy.append(text);
  text = std::move(roomy);
}

}  // namespace

DirectoryChain::Step& DirectoryChain::PushRoot(UniqueFd fd) {
  Step& root = steps_.emplace_back();
  // Room for a request's path below the root at once: a chain made on a
  // deep directory (a temporary handle's, one every few levels of a deep
  // walk) then never doubles its two texts as long as that root, going
  // down only that far. Its root is kept only as the start of its host
  // path, and it keeps no walk key.
  constexpr size_t kRequestPath = 256;
  host_path_.resize(root_size_);
  ReserveExactly(host_path_, root_size_ + kRequestPath);
  if (keyed_) {
    ReserveExactly(key_, root_size_ + kRequestPath);
    key_.assign(host_path_, 0, root_size_);
  }
  dos_path_.clear();
  root.host_path_end = host_path_.size();
  root.key_end = key_.size();
  root.dos_path_end = 0;
  root.serial = NextSerial();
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

size_t DirectoryChain::SharedSteps(std::string_view text, size_t& rest) const {
  rest = 0;
  if (steps_.empty()) return 0;
  // The steps in dos_path_ come first; the ones after (kNotInDosPath, that
  // is SIZE_MAX) are never shared.
  const size_t shared =
      SharedNames(text, dos_path_, steps_.size() - 1,
                  [&](size_t i) { return steps_[i].dos_path_end; });
  rest = steps_[shared].dos_path_end;
  return shared;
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
  Child child;
  if (const DosError error = ReachChild(parent, dos_name, host_name, child);
      error != DosError::kNone) {
    return error;
  }
  // A directory that is one of those above it (a bind mount of an
  // ancestor, on a kernel that does not mark mount roots): a cycle.
  if (identities_.contains(child.identity)) return DosError::kPathNotFound;
  KeepSeenSubdirectories(parent);
  PushStep(dos_name, std::move(host_name), std::move(child));
  return DosError::kNone;
}

DosError DirectoryChain::ReachChild(size_t parent, std::string_view dos_name,
                                    std::string& host_name, Child& child) {
  int parent_fd = -1;
  if (const DosError error = FdOf(parent, parent_fd);
      error != DosError::kNone) {
    return error;
  }
  SeenEntry seen = SeenAt(parent, host_name);
  // Its listing could not stat it: entering it fails as that stat did.
  if (seen.stat_error != 0) return DirectoryError(seen.stat_error);
  if (seen.identity != nullptr && ahead_ != nullptr) {
    // The child's key made in place, not copied (a copy is as long as the
    // path), and taken off again: it is added once the step is pushed.
    const size_t parent_key_end = key_.size();
    key_.push_back('\0');
    key_.append(host_name);
    child.shared = ahead_->Opened(key_, *seen.identity, child.searchable);
    key_.resize(parent_key_end);
    if (child.shared != nullptr) {
      child.identity = *seen.identity;
      return DosError::kNone;
    }
  }
  // Opened here; still the directory listed ahead as searchable if it has
  // the identity the parent's listing saw (checked below).
  // Opened for reading only when the walk may list it itself: a listing
  // made ahead is taken as it is, and on a file system of round trips
  // (FUSE, NFS) each open for reading is one more, on the walk's thread.
  int fd = OpenChild(parent, host_name,
                     child.searchable ? nullptr : &child.readable);
  if (fd < 0 && errno == ENOENT) {
    if (!ResolveHostName(parent_fd, dos_name, host_name)) {
      return OutOfDescriptors(errno) ? DosError::kTooManyOpenFiles
                                     : DosError::kPathNotFound;
    }
    fd = OpenChild(parent, host_name, &child.readable);
    seen = SeenAt(parent, host_name);
    child.searchable = false;  // another name than the one listed ahead
  }
  if (fd < 0) return DirectoryError(errno);
  child.fd.Reset(fd);
  if (seen.stat_error != 0) return DirectoryError(seen.stat_error);
  // The one fstat of the level: its identity, and the listing's own stat
  // when the listing reads through this descriptor (TakeUnreadLast).
  if (fstat(child.fd.get(), &child.own) != 0) {
    child.own = {};
    child.readable = false;
  }
  child.identity = IdentityOf(child.own);
  if (seen.identity != nullptr && !(*seen.identity == child.identity)) {
    // Replaced since the parent was listed: not the directory the walk
    // means to enter.
    return DosError::kPathNotFound;
  }
  return DosError::kNone;
}

void DirectoryChain::KeepSeenSubdirectories(size_t parent) {
  Step& above = steps_[parent];
  if (above.listing == nullptr) return;
  above.seen.clear();
  above.seen.reserve(static_cast<size_t>(
      std::count_if(above.listing->entries.begin(),
                    above.listing->entries.end(), [](const HostEntry& entry) {
                      return (entry.attribute & kAttrDirectory) != 0;
                    })));
  for (const HostEntry& entry : above.listing->entries) {
    if ((entry.attribute & kAttrDirectory) != 0) {
      above.seen.push_back(
          {std::string(entry.host_name()), entry.identity, entry.stat_error()});
    }
  }
  above.listing.reset();
}

void DirectoryChain::PushStep(std::string_view dos_name, std::string host_name,
                              Child child) {
  const size_t parent_dos_end = steps_.back().dos_path_end;
  // unread_own_ is the new deepest step's from here on.
  steps_.back().unread = false;
  Step& step = steps_.emplace_back();
  step.dos_name.assign(dos_name);
  AppendHostName(host_path_, host_name);
  step.host_path_end = host_path_.size();
  if (keyed_) {
    key_.push_back('\0');
    key_.append(host_name);
  }
  step.key_end = key_.size();
  if (parent_dos_end != kNotInDosPath && IsPlainName(dos_name)) {
    dos_path_.push_back('\\');
    dos_path_.append(dos_name);
    step.dos_path_end = dos_path_.size();
  } else {
    step.dos_path_end = kNotInDosPath;
  }
  step.serial = NextSerial();
  step.host_name = std::move(host_name);
  step.identity = child.identity;
  step.searchable = child.searchable;
  step.unread = child.readable && child.fd.valid();
  if (step.unread) unread_own_ = child.own;
  step.fd = std::move(child.fd);
  step.shared_fd = std::move(child.shared);
  identities_.insert(child.identity);
  if (watching_ && steps_.size() - 1 >= kClimbed) {
    Watch(steps_.size() - 1, FdOfHeld(step));
  }
  LetGoOfShallowest();
}

int DirectoryChain::OpenChild(size_t parent, const std::string& host_name,
                              bool* readable) {
  const auto open = [&] {
    // A walk's chain opens for reading, so that the walk's listing of it
    // reads through this very descriptor: one open a level, not two. A
    // directory that may be searched but not read is reached all the same.
    const int dir_fd = FdOfHeld(steps_[parent]);
    if (ahead_ == nullptr || readable == nullptr) {
      if (readable != nullptr) *readable = false;
      return openat(dir_fd, host_name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    }
    int fd = openat(dir_fd, host_name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (readable != nullptr) *readable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
      fd = openat(dir_fd, host_name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    }
    return fd;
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

bool DirectoryChain::TakeUnreadLast(int& fd, struct stat& own) {
  if (steps_.empty() || !steps_.back().unread) return false;
  Step& last = steps_.back();
  last.unread = false;
  fd = last.fd.get();
  own = unread_own_;
  return true;
}

void DirectoryChain::ExpectSubdirectories(
    std::shared_ptr<const HostListing> listing) {
  if (steps_.empty() || !(steps_.back().identity == listing->identity)) return;
  // Kept whole (its entries are sorted by host name): nothing is copied.
  steps_.back().seen.clear();
  steps_.back().listing = std::move(listing);
}

}  // namespace plenzor::platform
