// Listings of host directories: every entry's name, DOS attribute, size,
// owner and identity, read once (readdir, then an fstatat of each entry that
// follows no link) and sorted in byte order of the host names. A directory
// is listed through a descriptor the caller reached it by, never by a path
// resolved again. DirectoryListings is their one owner: the DOS
// directory search and the emulated file server both ask it, so a directory
// that the walk visits is listed once for both.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/file_identity.h"
#include "platform/host/name_block.h"
#include "platform/host/unique_fd.h"

namespace plenzor::platform {

class HostListing;

// One entry of a listing: 48 bytes, and no allocation of its own. Its names
// live in the listing's name block (HostListing makes entries, with Add);
// the other fields are the caller's to fill.
class HostEntry {
 public:
  // The bytes as the host has them.
  std::string_view host_name() const { return {names_, host_size_}; }
  // EscapeName(host_name()): kept after the host name only when the two
  // differ, which makes it longer (EscapedSize); else the same bytes.
  std::string_view dos_name() const {
    return {dos_size_ == host_size_ ? names_ : names_ + host_size_, dos_size_};
  }

 private:
  // (The fields are in this order so that none leaves a gap.)
  const char* names_ = nullptr;

 public:
  uint64_t size = 0;
  FileIdentity identity;
  uint32_t uid = 0;
  // For a file with several links (0 otherwise): which file of its device
  // and inode this is (BirthStamp), so that a new file that takes the inode
  // of a deleted one is not taken for it.
  uint32_t stamp = 0;
  uint16_t links = 1;  // hard links to the entry, 65535 for more
  // 10h for a directory, 14h (directory and system) for a directory on
  // another file system than the drive root's or the root of a mount; 20h
  // for a file or a symbolic link (never followed: a link is a file entry),
  // 21h for a file with no write bit; 24h (archive and system) for a
  // device, FIFO or socket.
  uint8_t attribute = 0;

 private:
  friend class HostListing;
  // A host name is at most NAME_MAX (255) bytes, its DOS form three times
  // that: both fit.
  uint16_t host_size_ = 0;
  uint16_t dos_size_ = 0;
};
static_assert(sizeof(HostEntry) <= 48);

// Which file of a device and inode a statx describes, as 32 bits: its birth
// time where the file system gives one, else its change time and link
// count (which change as links come and go: a file whose links change
// while the run counts it may then be counted at two names, never at none).
uint32_t BirthStamp(const struct statx& sx);

class HostListing {
 public:
  // The longest host name an entry may have.
  static constexpr size_t kLongestName = NAME_MAX;

  HostListing() = default;
  // Entries point into the listing's own name block: a copy's would not.
  // Listings are made with make_shared and shared as they are.
  HostListing(const HostListing&) = delete;
  HostListing& operator=(const HostListing&) = delete;

  // A new last entry named host_name (at most kLongestName bytes), with its
  // DOS name, for the caller to fill in.
  HostEntry& Add(std::string_view host_name);
  // The memory the listing holds: itself, its entries' room and its names.
  size_t Bytes() const;

  std::string host_dir;
  FileIdentity identity;  // of the directory listed
  int error = 0;  // errno of opening or reading the directory; 0 when listed
  std::vector<HostEntry> entries;  // without "." and ".."; made by Add

 private:
  NameBlock names_;
};

// Lists the directory open as dir_fd (an O_PATH descriptor will do), known
// as host_dir. Directories whose device differs from root_device carry the
// system bit. Entries that vanish before their fstatat are left out. A
// directory of thousands of entries has its entries' statx shared among
// stat_threads threads (the caller's among them); the listing is the same
// for any number.
std::shared_ptr<const HostListing> ListHostDirectory(
    int dir_fd, const std::string& host_dir, dev_t root_device,
    size_t stat_threads = 1);
// The same, into listing (its host_dir set by the caller), for a directory
// the caller opened for reading as fd and nobody has read through yet,
// whose fstat is own: read through fd itself.
void ListOwnDirectory(int fd, const struct stat& own, dev_t root_device,
                      size_t stat_threads, HostListing& listing);

// The attribute of the entry `name` of the open directory dir_fd (AT_FDCWD:
// name is a path), with the same rules; a link is never followed. Returns 0
// and sets attribute, or the errno.
int HostAttributeAt(int dir_fd, const std::string& name, dev_t root_device,
                    uint8_t& attribute);

// Where the DOS search and the file server get their listings. The walk
// searches a directory with the DOS search and then scans its files with
// the server, so the last listing made is kept for the server's scan.
class ListingSource;
// A directory's place in the walk: the drive root, then the host names down
// to it, each after a NUL. No name holds a NUL, so comparing keys as bytes
// orders directories as the walk visits them (depth first, names in byte
// order), and one comparison is one memcmp however deep the directory.
using WalkKey = std::string;

inline WalkKey ChildKey(const WalkKey& parent, std::string_view name) {
  WalkKey child;
  child.reserve(parent.size() + 1 + name.size());
  child.append(parent).push_back('\0');
  child.append(name);
  return child;
}

// Whether key is the key of a directory below the one at `above`.
inline bool IsBelow(std::string_view key, std::string_view above) {
  return key.size() > above.size() && key.starts_with(above) &&
         key[above.size()] == '\0';
}

// Directories opened ahead of the walk on other threads, each from its
// parent's descriptor without following a link, checked to be the
// directory its parent's listing saw and to be searchable.
class OpenedAhead {
 public:
  virtual ~OpenedAhead() = default;
  // The directory at key (its place in the walk) when it was opened ahead
  // and has this identity; nullptr when the chain must open it itself.
  virtual std::shared_ptr<const UniqueFd> Opened(
      const WalkKey& key, const FileIdentity& identity) = 0;
};

class DirectoryListings : public OpenedAhead {
 public:
  // read_ahead_workers > 1 lists ahead of the walk on that many threads
  // (ReadAhead), started at the first walk listing; window_bytes bounds the
  // listings made ahead and not yet taken.
  explicit DirectoryListings(size_t read_ahead_workers = 1,
                             size_t window_bytes = 4 << 20);
  ~DirectoryListings() override;

  // A new listing of the directory open as dir_fd, kept for the next Shared
  // of the same directory when it could be read.
  std::shared_ptr<const HostListing> Fresh(int dir_fd,
                                           const std::string& host_dir,
                                           dev_t root_device);
  // The same for the walk's listing of the directory at key (its place in
  // the walk) with this identity: made ahead by a worker when one did.
  std::shared_ptr<const HostListing> ForWalk(int dir_fd,
                                             const std::string& host_dir,
                                             dev_t root_device,
                                             const WalkKey& key,
                                             const FileIdentity& identity);
  // The directory at key as a worker opened it to list it ahead, if one
  // did and it is the one with this identity.
  std::shared_ptr<const UniqueFd> Opened(const WalkKey& key,
                                         const FileIdentity& identity) override;
  // The directory changed under the run: nothing listed ahead of it is
  // given out.
  void Forget(const FileIdentity& identity);
  // The kept listing of host_dir when it is a listing of this very
  // directory (same identity), or else a new one (kept as Fresh keeps it).
  // A kept listing of host_dir whose directory was replaced since gives a
  // listing with error ESTALE: the path no longer names what was listed.
  std::shared_ptr<const HostListing> Shared(int dir_fd,
                                            const std::string& host_dir,
                                            const FileIdentity& identity,
                                            dev_t root_device);
  // The scan of host_dir is over: its listing is no longer kept.
  void Release(const std::string& host_dir);

  // A listing made elsewhere, kept as Fresh keeps its own; and the listing
  // kept for host_dir, if any.
  void Keep(std::shared_ptr<const HostListing> listing);
  std::shared_ptr<const HostListing> Kept(const std::string& host_dir) const;

 private:
  std::shared_ptr<const HostListing> kept_;
  const size_t read_ahead_workers_;
  const size_t window_bytes_;
  std::unique_ptr<ListingSource> read_ahead_;
  std::vector<FileIdentity> forgotten_;  // for a read-ahead started later
};

}  // namespace plenzor::platform
