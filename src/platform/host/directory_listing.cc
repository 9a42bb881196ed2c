#include "platform/host/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/dos.h"
#include "platform/host/host_drives.h"
#include "platform/host/host_files.h"
#include "platform/host/mount_roots.h"
#include "platform/host/read_ahead.h"
#include "platform/host/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// What the listing needs of an entry, from statx: its stat fields and
// whether it is the root of a mount.
struct EntryStat {
  struct stat st {};
  bool mount_root = false;
};

// statx of `name` in dir_fd without following a link; errno on failure.
int StatEntry(int dir_fd, const char* name, EntryStat& out) {
  struct statx sx;
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS, &sx) != 0) {
    return errno;
  }
  struct stat& st = out.st;
  st.st_mode = sx.stx_mode;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_uid = sx.stx_uid;
  st.st_nlink = sx.stx_nlink;
  st.st_ino = sx.stx_ino;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else if (S_ISDIR(st.st_mode)) {
    // A kernel whose statx does not say: the mount table does.
    out.mount_root = IsMountRootByTable(
        {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
  return 0;
}

uint8_t AttributeOf(const EntryStat& entry, dev_t root_device) {
  const struct stat& st = entry.st;
  if (S_ISLNK(st.st_mode)) return kAttrArchive;
  if (S_ISREG(st.st_mode)) {
    // The host's form of a read-only file (IsReadOnly).
    return IsReadOnly(st) ? static_cast<uint8_t>(kAttrArchive | kAttrReadOnly)
                          : kAttrArchive;
  }
  // Devices, FIFOs and sockets hold no data of their own: system entries,
  // so no scan counts them and no report file replaces one.
  if (!S_ISDIR(st.st_mode)) {
    return static_cast<uint8_t>(kAttrArchive | kAttrSystem);
  }
  // A directory on another file system, or the root of any mount (a bind
  // mount of the same file system too), carries the system bit, so the
  // walk, which takes plain 10h directories only, stays on the drive root's
  // file system and never counts a directory twice.
  return st.st_dev == root_device && !entry.mount_root
             ? kAttrDirectory
             : static_cast<uint8_t>(kAttrDirectory | kAttrSystem);
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

HostEntry& HostListing::Add(std::string_view host_name) {
  if (host_name.size() > kLongestName) {
    throw std::length_error("host name longer than NAME_MAX");
  }
  const size_t host_size = host_name.size();
  const size_t dos_size = EscapedSize(host_name);
  char* names =
      names_.Allocate(dos_size == host_size ? host_size : host_size + dos_size);
  std::copy(host_name.begin(), host_name.end(), names);
  if (dos_size != host_size) WriteEscapedName(names + host_size, host_name);
  HostEntry& entry = entries.emplace_back();
  entry.names_ = names;
  entry.host_size_ = static_cast<uint16_t>(host_size);
  entry.dos_size_ = static_cast<uint16_t>(dos_size);
  return entry;
}

size_t HostListing::Bytes() const {
  return sizeof *this + host_dir.capacity() +
         entries.capacity() * sizeof(HostEntry) + names_.Bytes();
}

std::shared_ptr<const HostListing> ListHostDirectory(
    int dir_fd, const std::string& host_dir, dev_t root_device) {
  auto listing = std::make_shared<HostListing>();
  listing->host_dir = host_dir;

  // A descriptor of its own to read through: dir_fd may be O_PATH, and the
  // listing must not move the caller's offset.
  const int fd = OpenWithDescriptors(
      [&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    listing->error = errno;
    return listing;
  }
  struct stat own;
  if (fstat(fd, &own) != 0) {
    listing->error = errno;
    close(fd);
    return listing;
  }
  listing->identity = IdentityOf(own);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    listing->error = errno;
    close(fd);
    return listing;
  }

  std::vector<HostEntry>& entries = listing->entries;
  entries.reserve(64);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) listing->error = errno;
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    // Relative to the directory's descriptor: no joined path per entry.
    EntryStat entry_stat;
    if (const int error = StatEntry(fd, entry->d_name, entry_stat);
        error != 0) {
      if (error == ENOENT) continue;  // removed since readdir saw it
      listing->error = error;
      break;
    }
    const struct stat& st = entry_stat.st;
    HostEntry& added = listing->Add(entry->d_name);
    added.attribute = AttributeOf(entry_stat, root_device);
    added.size = static_cast<uint64_t>(st.st_size);
    added.uid = static_cast<uint32_t>(st.st_uid);
    added.identity = IdentityOf(st);
    added.links =
        static_cast<uint32_t>(std::min<uint64_t>(st.st_nlink, UINT32_MAX));
  }
  closedir(dir);  // closes fd as well

  if (listing->error != 0) {
    // A listing that could not be read to the end is no listing.
    entries.clear();
    return listing;
  }
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) {
              return a.host_name() < b.host_name();
            });
  return listing;
}

std::shared_ptr<const HostListing> ListHostDirectory(
    const std::string& host_dir, dev_t root_device) {
  const UniqueFd fd(open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    auto failed = std::make_shared<HostListing>();
    failed->host_dir = host_dir;
    failed->error = errno;
    return failed;
  }
  return ListHostDirectory(fd.get(), host_dir, root_device);
}

int HostAttributeAt(int dir_fd, const std::string& name, dev_t root_device,
                    uint8_t& attribute) {
  EntryStat entry;
  if (const int error = StatEntry(dir_fd, name.c_str(), entry); error != 0) {
    return error;
  }
  attribute = AttributeOf(entry, root_device);
  return 0;
}

namespace {

// Workers hold directories open; under a tight limit on open files (ulimit
// -n), the walk's own descriptors come first and nothing is read ahead.
bool EnoughDescriptorsToReadAhead() {
  static const bool enough = [] {
    rlimit files{};
    return getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= 64;
  }();
  return enough;
}

}  // namespace

DirectoryListings::DirectoryListings(size_t read_ahead_workers,
                                     size_t window_bytes)
    : read_ahead_workers_(read_ahead_workers), window_bytes_(window_bytes) {}

DirectoryListings::~DirectoryListings() = default;

std::shared_ptr<const HostListing> DirectoryListings::ForWalk(
    int dir_fd, const std::string& host_dir, dev_t root_device,
    const WalkKey& key, const FileIdentity& identity) {
  if (read_ahead_workers_ <= 1 || !EnoughDescriptorsToReadAhead()) {
    return Fresh(dir_fd, host_dir, root_device);
  }
  if (read_ahead_ == nullptr) {
    read_ahead_ =
        std::make_unique<ReadAhead>(read_ahead_workers_, window_bytes_);
    for (const FileIdentity& gone : forgotten_) read_ahead_->Forget(gone);
  }
  if (auto made = read_ahead_->Take(key, identity)) {
    Keep(made);
    return made;
  }
  auto listing = Fresh(dir_fd, host_dir, root_device);
  if (listing->error == 0) {
    read_ahead_->Plan(dir_fd, key, *listing, root_device);
  }
  return listing;
}

std::shared_ptr<const UniqueFd> DirectoryListings::Opened(
    const WalkKey& key, const FileIdentity& identity) {
  if (read_ahead_ == nullptr) return nullptr;
  return read_ahead_->Opened(key, identity);
}

void DirectoryListings::Forget(const FileIdentity& identity) {
  if (read_ahead_ != nullptr) read_ahead_->Forget(identity);
  forgotten_.push_back(identity);
}

std::shared_ptr<const HostListing> DirectoryListings::Fresh(
    int dir_fd, const std::string& host_dir, dev_t root_device) {
  auto listing = ListHostDirectory(dir_fd, host_dir, root_device);
  if (listing->error == 0) Keep(listing);
  return listing;
}

std::shared_ptr<const HostListing> DirectoryListings::Shared(
    int dir_fd, const std::string& host_dir, const FileIdentity& identity,
    dev_t root_device) {
  if (auto kept = Kept(host_dir)) {
    if (kept->identity == identity) return kept;
    auto replaced = std::make_shared<HostListing>();
    replaced->host_dir = host_dir;
    replaced->error = ESTALE;
    return replaced;
  }
  return Fresh(dir_fd, host_dir, root_device);
}

void DirectoryListings::Keep(std::shared_ptr<const HostListing> listing) {
  kept_ = std::move(listing);
}

std::shared_ptr<const HostListing> DirectoryListings::Kept(
    const std::string& host_dir) const {
  if (kept_ != nullptr && kept_->host_dir == host_dir) return kept_;
  return nullptr;
}

void DirectoryListings::Release(const std::string& host_dir) {
  if (Kept(host_dir) != nullptr) kept_.reset();
}

}  // namespace plenzor::platform
