#include "platform/listings/keyed_directories.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

namespace plenzor::platform {

std::shared_ptr<const UniqueFd> KeyedDirectories::KeptAt(const WalkKey& key) {
  MutexLock lock(mutex_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  // Moves the entry to the front without invalidating iterators, so the index by key stays right.
  recent_.splice(recent_.begin(), recent_, found->second);
  // The caller shares ownership, so the descriptor stays open even if the entry is dropped
  // meanwhile.
  return found->second->second;
}

void KeyedDirectories::Keep(const WalkKey& key,
                            std::shared_ptr<const UniqueFd> fd) {
  MutexLock lock(mutex_);
  // Another thread may have kept this key first; its entry stays, and the caller's own descriptor
  // still works.
  if (by_key_.count(key) != 0 || kept_ == 0) return;
  recent_.emplace_front(key, std::move(fd));
  by_key_[key] = recent_.begin();
  if (recent_.size() > kept_) {
    // The index entry goes first, as its key is read from the list entry.
    by_key_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

std::shared_ptr<const UniqueFd> KeyedDirectories::Reach(const WalkKey& key) {
  // The nearest directory kept at the key or above it.
  size_t end = key.size();
  std::shared_ptr<const UniqueFd> from;
  for (;;) {
    from = KeptAt(key.substr(0, end));
    if (from != nullptr) break;
    // Searches before the current end, so each round drops one name: root, "a", "b" is tried
    // whole, then as root and "a", then as the root alone.
    const size_t cut = key.rfind('\0', end == 0 ? 0 : end - 1);
    if (cut == key.npos || end == 0) break;
    end = cut;
  }
  if (from == nullptr) {
    // The root: the administrator's path, taken as given.
    end = key.find('\0');
    if (end == key.npos) end = key.size();
    const std::string root = key.substr(0, end);
    auto fd = std::make_shared<UniqueFd>(
        open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd->valid()) return nullptr;
    Keep(root, fd);
    from = std::move(fd);
  }
  // Here end is at the NUL before the next name, or at the end of the key when nothing is left to
  // open.
  while (end < key.size()) {
    const size_t next = key.find('\0', end + 1);
    const size_t stop = next == key.npos ? key.size() : next;
    const std::string name = key.substr(end + 1, stop - end - 1);
    // Only reached, not read: no open for reading, which a network file
    // system answers with a round trip of its own.
    auto fd = std::make_shared<UniqueFd>(
        openat(from->get(), name.c_str(),
               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd->valid()) return nullptr;
    end = stop;
    Keep(key.substr(0, end), fd);
    from = std::move(fd);
  }
  return from;
}

std::shared_ptr<const HostListing> KeyedDirectories::List(
    const WalkKey& key, uint64_t inode, size_t stat_threads,
    uint64_t& root_device) {
  const size_t root_end = key.find('\0');
  const size_t cut = key.rfind('\0');
  // The walk lists its drive roots itself.
  if (root_end == key.npos) return nullptr;
  if (!RootDevice(key.substr(0, root_end), root_device)) return nullptr;
  const auto parent = Reach(key.substr(0, cut));
  if (parent == nullptr) return nullptr;
  const std::string name = key.substr(cut + 1);
  // Opened for reading and read through this one descriptor, then kept
  // for what is below it.
  auto fd = std::make_shared<UniqueFd>(
      openat(parent->get(), name.c_str(),
             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  bool mount_root = false;
  if (!fd->valid() || StatDirectory(fd->get(), st, mount_root) != 0 ||
      st.st_ino != inode || st.st_dev != root_device || mount_root) {
    return nullptr;
  }
  auto listing = std::make_shared<HostListing>();
  ListOwnDirectory(fd->get(), st, static_cast<dev_t>(root_device), stat_threads,
                   *listing);
  // A mount here that the asker may not have (a file or directory mounted
  // over on this machine only): what this listing shows of it is not
  // theirs to count.
  if (listing->error != 0 || listing->has_mount_root) return nullptr;
  Keep(key, std::move(fd));
  return listing;
}

bool KeyedDirectories::RootDevice(const std::string& root, uint64_t& device) {
  {
    // Released before Reach, which takes the same mutex in KeptAt and Keep.
    MutexLock lock(mutex_);
    if (const auto found = root_devices_.find(root);
        found != root_devices_.end()) {
      device = found->second;
      return true;
    }
  }
  const auto fd = Reach(root);
  struct stat st;
  // A failure is not recorded, so the next call tries the root again.
  if (fd == nullptr || fstat(fd->get(), &st) != 0) return false;
  device = st.st_dev;
  MutexLock lock(mutex_);
  root_devices_[root] = device;
  return true;
}

}  // namespace plenzor::platform
