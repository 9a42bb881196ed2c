/*
 * Turns DOS paths into open host directories. HostDrives::Locate splits a path into a drive and
 * components; ResolveDirectories passes the leading components to that drive's DirectoryChain,
 * which keeps the steps shared with its previous walk and opens the rest one name at a time from
 * the parent's descriptor. Chains register themselves in one process-wide list, so that an open
 * that runs out of descriptors can make them close what they can reopen by name. A reopened
 * directory must have the same device and inode as before. Descriptors handed out stay owned by
 * the chain.
 */
#include "platform/host/host_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/ascii_case.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// O_PATH needs no read permission on the directory and serves as a base for openat, but its
// entries cannot be read through it.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Gives 0 when the path cannot be examined, so a drive can be set up while its directory is
// missing.
dev_t DeviceOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The process's working directory as escaped components below "/".
std::vector<std::string> WorkingDirectoryComponents() {
  std::vector<std::string> components;
  std::string buffer(PATH_MAX, '\0');
  // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 bytes and so on.
  // Another failure, such as a deleted working directory, gives an empty list, which stands for
  // the root.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return components;
    buffer.resize(buffer.size() * 2);
  }
  for (const std::string_view part :
       SplitNonEmpty(std::string_view(buffer.c_str()), "/")) {
    components.push_back(EscapeName(part));
  }
  return components;
}

FileIdentity IdentityOfFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Other errors, a missing name and a non-directory among them, become "path not found", because
// these opens are for directories.
DosError OpenError(int error) {
  if (error == EACCES || error == EPERM) return DosError::kAccessDenied;
  if (OutOfDescriptors(error)) return DosError::kTooManyOpenFiles;
  return DosError::kPathNotFound;
}

}  // namespace

bool IsEntryName(std::string_view host_name) {
  // The explicit length 2 keeps the NUL byte in the search set; a view made from the bare literal
  // would end before it.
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
  // A symbolic link counts as an entry itself, even if its target is missing.
  if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }

  // No entry of exactly that name: take the first entry, in byte order, that
  // equals it without regard to ASCII case.
  const int fd = OpenWithDescriptors(
      [&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  // From here the stream owns fd and closedir closes it; just a failed fdopendir leaves it to be
  // closed by hand.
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
    // Keeping the smallest name makes the choice independent of the order readdir gives: for
    // "Readme", "README" wins over "readme" because 'R' sorts before 'r'.
    if (!found || candidate < std::string_view(best)) {
      best.assign(candidate);
      found = true;
    }
  }
  closedir(dir);
  if (found) {
    host_name = std::move(best);
  } else {
    // Set explicitly because reaching the end of a directory does not set errno, and Descend reads
    // it to tell a missing name from a lack of descriptors.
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

// Adds a separator just where one is lacking: "/" and "usr" give "/usr", "/srv" and "a" give
// "/srv/a". An empty name leaves the path as it is.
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
  // These two errors say that the check itself is unsupported; any other is the real answer.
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

DirectoryChain::DirectoryChain(std::string root) : root_(std::move(root)) {
  AllChains().push_back(this);
}

DirectoryChain::~DirectoryChain() { std::erase(AllChains(), this); }

// The list holds addresses, so the new object registers its own. The moved-from chain stays
// listed, without steps, until it is destroyed.
DirectoryChain::DirectoryChain(DirectoryChain&& other) noexcept
    : root_(std::move(other.root_)),
      steps_(std::move(other.steps_)),
      ahead_(other.ahead_) {
  AllChains().push_back(this);
}

// Both objects are already registered, so the list does not change. The steps held before are
// destroyed, which closes their descriptors.
DirectoryChain& DirectoryChain::operator=(DirectoryChain&& other) noexcept {
  root_ = std::move(other.root_);
  steps_ = std::move(other.steps_);
  ahead_ = other.ahead_;
  return *this;
}

void DirectoryChain::LetGoEverywhere() {
  // The directory a chain resolved last is the one its caller may be using.
  for (DirectoryChain* chain : AllChains()) {
    chain->LetGoOfAllBut(chain->steps_.empty() ? 0 : chain->steps_.size() - 1);
  }
}

// Starts at 1 because the root has no parent step to be reopened from; FdOf relies on the root
// staying held.
void DirectoryChain::LetGoOfAllBut(size_t keep) {
  for (size_t i = 1; i < steps_.size(); ++i) {
    if (i != keep) LetGo(steps_[i]);
  }
}

// The callable may run twice, so it must be repeatable. If the second try fails too, its errno is
// what the caller sees.
int OpenWithDescriptors(const std::function<int()>& open) {
  const int fd = open();
  if (fd >= 0 || !OutOfDescriptors(errno)) return fd;
  DirectoryChain::LetGoEverywhere();
  return open();
}

DirectoryChain::DirectoryChain(std::string host_path, UniqueFd root)
    : root_(std::move(host_path)) {
  AllChains().push_back(this);
  Step& step = steps_.emplace_back();
  step.host_path = root_;
  // Must come before root is moved into the step.
  step.identity = IdentityOfFd(root.get());
  step.fd = std::move(root);
}

// On failure steps_ stays empty, so the next Resolve tries the root again.
DosError DirectoryChain::OpenRoot() {
  // The root itself is the administrator's path, taken as given.
  UniqueFd fd(open(root_.c_str(), kDirectoryFlags));
  if (!fd.valid()) return OpenError(errno);
  Step& root = steps_.emplace_back();
  root.host_path = root_;
  root.identity = IdentityOfFd(fd.get());
  root.fd = std::move(fd);
  return DosError::kNone;
}

DosError DirectoryChain::Resolve(const std::vector<std::string_view>& names,
                                 OpenDirectory& out,
                                 std::vector<std::string>* spelled) {
  if (steps_.empty()) {
    if (const DosError error = OpenRoot(); error != DosError::kNone) {
      return error;
    }
  }
  size_t known = 0;
  // Counts the leading names that match the last walk. With steps root, A, B, C and names A, B, D,
  // known becomes 2, C is dropped and D alone is opened. The match is on the exact DOS spelling,
  // so "a" after "A" is walked afresh.
  while (known + 1 < steps_.size() && known < names.size() &&
         steps_[known + 1].dos_name == names[known]) {
    ++known;
  }
  steps_.resize(known + 1);
  for (size_t i = known; i < names.size(); ++i) {
    if (const DosError error = Descend(names[i]); error != DosError::kNone) {
      return error;
    }
  }
  int fd = -1;
  // The last step may have been let go earlier: after a walk 30 levels deep, steps 1 to 6 are
  // closed, and resolving just the first 3 names reopens them from the root.
  if (const DosError error = FdOf(steps_.size() - 1, fd);
      error != DosError::kNone) {
    return error;
  }
  out.fd = fd;
  out.host_path = steps_.back().host_path;
  out.identity = steps_.back().identity;
  out.searchable = steps_.back().searchable;
  if (spelled != nullptr) {
    spelled->clear();
    spelled->reserve(steps_.size() - 1);
    for (size_t i = 1; i < steps_.size(); ++i) {
      spelled->push_back(EscapeName(steps_[i].host_name));
    }
  }
  return DosError::kNone;
}

// Adds one step below the last, or none on an error. The listing, when there is one, supplies the
// identity the child must have.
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

  // What the parent's listing saw at this name, if it was listed.
  const HostListing* seen_by = steps_[parent].listing.get();
  // The binary search needs the entries sorted by host name. The result points into the listing,
  // which the parent step keeps alive; it is null when there is no listing or no directory of that
  // name in it.
  const auto seen_at = [&](const std::string& name) -> const FileIdentity* {
    if (seen_by == nullptr) return nullptr;
    const auto& entries = seen_by->entries;
    const auto seen =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const HostEntry& entry, const std::string& wanted) {
                           return entry.host_name() < std::string_view(wanted);
                         });
    return seen != entries.end() && seen->host_name() == name &&
                   (seen->attribute & kAttrDirectory) != 0
               ? &seen->identity
               : nullptr;
  };

  UniqueFd child;
  std::shared_ptr<const UniqueFd> shared;
  FileIdentity identity;
  const FileIdentity* seen = seen_at(host_name);
  // A directory opened ahead spares the open here, and its identity comes from the listing instead
  // of fstat.
  if (seen != nullptr && ahead_ != nullptr) {
    shared = ahead_->Opened(ChildKey(KeyOfLast(), host_name), *seen);
    if (shared != nullptr) identity = *seen;
  }
  if (shared == nullptr) {
    int fd = OpenChild(parent, host_name);
    // Just a missing name leads to the search without regard to case. A file or link of that exact
    // name fails with another error and ends the walk.
    if (fd < 0 && errno == ENOENT) {
      if (!ResolveHostName(parent_fd, dos_name, host_name)) {
        return OutOfDescriptors(errno) ? DosError::kTooManyOpenFiles
                                       : DosError::kPathNotFound;
      }
      fd = OpenChild(parent, host_name);
      // host_name now has the spelling on disk, so the listing must be asked again.
      seen = seen_at(host_name);
    }
    if (fd < 0) return OpenError(errno);
    child.Reset(fd);
    identity = IdentityOfFd(child.get());
    if (seen != nullptr && !(*seen == identity)) {
      // Replaced since the parent was listed: not the directory the walk
      // means to enter.
      return DosError::kPathNotFound;
    }
  }

  // A directory that is one of those above it (a bind mount of an
  // ancestor, on a kernel that does not mark mount roots): a cycle.
  for (const Step& above : steps_) {
    if (above.identity == identity) return DosError::kPathNotFound;
  }

  // This may reallocate steps_, so the parent is reached by index and not through an earlier
  // reference.
  Step& step = steps_.emplace_back();
  step.dos_name.assign(dos_name);
  // Reads host_name before the next line moves it away; likewise searchable is set before shared
  // is moved.
  step.host_path = JoinHostPath(steps_[parent].host_path, host_name);
  step.host_name = std::move(host_name);
  step.identity = identity;
  step.searchable = shared != nullptr;
  step.fd = std::move(child);
  step.shared_fd = std::move(shared);
  LetGoOfShallowest();
  return DosError::kNone;
}

int DirectoryChain::OpenChild(size_t parent, const std::string& host_name) {
  const auto open = [&] {
    return openat(FdOfHeld(steps_[parent]), host_name.c_str(),
                  kDirectoryFlags | O_NOFOLLOW);
  };
  int fd = open();
  // OpenWithDescriptors would not do here: it spares the last step of each chain, while FdOf may
  // be opening from a parent higher up, which has to stay open for the second try.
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

// Goes up from step i to the nearest held one, then reopens downwards by the stored host names. If
// steps 1 to 3 were let go, asking for 3 starts at the root and opens 1, 2 and 3.
DosError DirectoryChain::FdOf(size_t i, int& fd) {
  size_t held = i;
  while (!Held(steps_[held])) --held;  // the root is always held
  for (size_t k = held + 1; k <= i; ++k) {
    UniqueFd reopened(OpenChild(k - 1, steps_[k].host_name));
    if (!reopened.valid() ||
        !(IdentityOfFd(reopened.get()) == steps_[k].identity)) {
      // The directory at that name is no longer the one resolved.
      const DosError error = reopened.valid() || errno == ENOENT ||
                                     errno == ENOTDIR || errno == ELOOP
                                 ? DosError::kPathNotFound
                                 : OpenError(errno);
      // Step k and those below it no longer lead anywhere known. The error is worked out first,
      // since closing descriptors can change errno.
      steps_.resize(k);
      return error;
    }
    steps_[k].fd = std::move(reopened);
  }
  // Both callers ask for the last step, which is counted first and so keeps its descriptor.
  LetGoOfShallowest();
  fd = FdOfHeld(steps_[i]);
  return DosError::kNone;
}

void DirectoryChain::LetGoOfShallowest() {
  size_t held = 0;
  // Counts from the deepest step and leaves out the root: with steps 1 to 26 held, 26 down to 3
  // make 24, and 2 and 1 are closed.
  for (size_t i = steps_.size(); i-- > 1;) {
    if (!Held(steps_[i])) continue;
    if (++held > kMaxHeld) LetGo(steps_[i]);
  }
}

WalkKey DirectoryChain::KeyOfLast() const {
  WalkKey key = root_;
  for (size_t i = 1; i < steps_.size(); ++i) {
    // A NUL cannot occur in a host name, so "a" then "b" never gives the same key as "ab".
    key.push_back('\0');
    key.append(steps_[i].host_name);
  }
  return key;
}

void DirectoryChain::ExpectSubdirectories(
    std::shared_ptr<const HostListing> listing) {
  // A listing of some other directory is ignored, as its identities would be checked against the
  // wrong children. Once a directory is resolved, listing must not be null.
  if (steps_.empty() || !(steps_.back().identity == listing->identity)) return;
  // Kept whole (its entries are sorted by host name): nothing is copied.
  steps_.back().listing = std::move(listing);
}

// C: goes in first because Find returns the front element for letter 0. No chain opens its root
// here; that waits for the first Resolve.
HostDrives::HostDrives(const DriveMap& map) {
  HostDrive local;
  local.letter = 'C';
  // assign, not = "/": GCC 12 gives a false -Wrestrict here with sanitizers.
  local.root.assign(1, '/');
  local.root_device = DeviceOf(local.root);
  local.current = WorkingDirectoryComponents();
  local.chain = DirectoryChain(local.root);
  drives_.push_back(std::move(local));
  for (const NetworkDrive& network : map.drives()) {
    HostDrive drive;
    drive.letter = network.letter;
    drive.root = network.host_dir;
    drive.root_device = DeviceOf(drive.root);
    drive.chain = DirectoryChain(drive.root);
    drives_.push_back(std::move(drive));
  }
}

// The chains keep the bare pointer, so ahead must outlive their use of it; null turns the lookup
// off.
void HostDrives::OpenAheadFrom(OpenedAhead* ahead) {
  for (HostDrive& drive : drives_) drive.chain.OpenAheadFrom(ahead);
}

HostDrive* HostDrives::Find(char letter) {
  if (letter == 0) return &drives_.front();
  for (HostDrive& drive : drives_) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

// With the current directory work\src, the path ..\doc gives the components work and doc. For an
// unknown drive the other fields of located keep their old values.
DosError HostDrives::Locate(std::string_view path, LocatedPath& located) {
  const DosPath parsed = ParseDosPath(path);
  located.drive = Find(parsed.drive);
  if (located.drive == nullptr) return DosError::kInvalidDrive;
  located.components.clear();
  located.components.reserve(
      (parsed.absolute ? 0 : located.drive->current.size()) +
      parsed.components.size());
  if (!parsed.absolute) {
    located.components.assign(located.drive->current.begin(),
                              located.drive->current.end());
  }
  ApplyComponents(located.components, parsed.components);
  located.has_wildcard = parsed.has_wildcard;
  // After ".." the last component is a directory that was already there, not a name the path gave;
  // an empty list has no last component at all.
  located.ends_with_name = !parsed.components.empty() &&
                           parsed.components.back() != ".." &&
                           !located.components.empty();
  return DosError::kNone;
}

// count must not exceed components.size(); one less than the size gives the directory that holds
// the last entry. The views in names need to live just for this call, as the chain copies what it
// keeps.
DosError ResolveDirectories(HostDrive& drive,
                            const std::vector<std::string>& components,
                            size_t count, OpenDirectory& out,
                            std::vector<std::string>* spelled) {
  const std::vector<std::string_view> names(components.begin(),
                                            components.begin() + count);
  return drive.chain.Resolve(names, out, spelled);
}

}  // namespace plenzor::platform
