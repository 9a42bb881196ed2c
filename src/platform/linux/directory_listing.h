// Listings of host directories: every entry's name, DOS attribute, size,
// allocated blocks, owner and identity, read once (readdir, then an fstatat
// of each entry that follows no link) and sorted in byte order of the host
// names. A directory is listed through a descriptor the caller reached it
// by, never by a path resolved again. DirectoryListings (platform/listings)
// is their one owner.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_identity.h"
#include "platform/linux/name_block.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class HostListing;

// One entry of a listing: 48 bytes, and no allocation of its own. Its names
// live in the listing's name block (HostListing makes entries, with Add);
// the other fields are the caller's to fill.
class HostEntry {
 public:
  // The bytes as the host has them.
  std::string_view host_name() const { return {names_, host_size_}; }
  // The same, ended by a NUL: for the host's calls that take a name.
  const char* host_c_str() const { return names_; }
  // EscapeName(host_name()): kept after the host name's NUL only when the
  // two differ, which makes it longer (EscapedSize); else the same bytes.
  std::string_view dos_name() const {
    return {dos_size_ == host_size_ ? names_ : names_ + host_size_ + 1,
            dos_size_};
  }
  // The errno of the entry's own stat when it failed (HostListing::
  // MarkUnread), else 0. Such an entry costs itself only: it is kept so that
  // the walk and the scan can say it was left out, and is counted nowhere.
  int stat_error() const { return links == 0 ? static_cast<int>(stamp) : 0; }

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
  // device, FIFO or socket. An entry whose stat failed has 10h when the
  // directory's own record says it is a directory or does not say, else 20h.
  uint8_t attribute = 0;

 private:
  friend class HostListing;
  // A host name is at most NAME_MAX (255) bytes, its DOS form three times
  // that: both fit.
  uint8_t host_size_ = 0;
  uint16_t dos_size_ = 0;
  // The 512-byte blocks the file system allocated (st_blocks) less those its
  // size fills, which tells them exactly for every file but one far sparser
  // or more preallocated than that; kBlocksElsewhere for such a file, whose
  // count its listing keeps beside the entries (HostListing::Blocks).
  int16_t blocks_over_size_ = 0;
  static constexpr int16_t kBlocksElsewhere = INT16_MIN;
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

  // The 512-byte blocks the file system allocated for an entry of the
  // listing (st_blocks).
  uint64_t Blocks(const HostEntry& entry) const;
  // Sets an entry's blocks; false when they are too far from its size for
  // the entry to hold, and the caller keeps them with KeepFarBlocks (apart,
  // so that threads filling entries side by side need no lock).
  static bool SetBlocks(HostEntry& entry, uint64_t blocks);
  // Marks an entry whose stat failed with errno `error`: no size, blocks,
  // owner or identity, links 0 and the errno kept in its stamp (stat_error).
  static void MarkUnread(HostEntry& entry, int error);
  struct FarBlocks {
    FileIdentity identity;
    uint64_t blocks = 0;
  };
  void KeepFarBlocks(const std::vector<FarBlocks>& far);

  std::string host_dir;
  FileIdentity identity;  // of the directory listed
  int error = 0;  // errno of opening or reading the directory; 0 when listed
  // An entry (of any kind: a file bind-mounted over too) is the root of a
  // mount. Where statx does not mark mount roots, only directories are
  // looked up in the mount table.
  bool has_mount_root = false;
  std::vector<HostEntry> entries;  // without "." and ".."; made by Add

  // Finds the places in entries of the plain sub-directories (attribute
  // exactly 10h), once the entries are final: whoever makes the listing
  // (a worker, ahead of the walk), before it is shared, so that neither
  // the read-ahead's planning nor the walk's search goes through every
  // entry again.
  void FindSubDirectories();
  // Those places, in order; throws std::logic_error when they were not
  // found in a listing with entries.
  const std::vector<uint32_t>& SubDirectories() const;

 private:
  NameBlock names_;
  bool sub_directories_found_ = false;
  std::vector<uint32_t> sub_directories_;
  // The blocks SetBlocks could not hold, by identity (a file's links share
  // them), in order.
  std::vector<FarBlocks> far_blocks_;
};

// Lists the directory open as dir_fd (an O_PATH descriptor will do), known
// as host_dir. Directories whose device differs from root_device carry the
// system bit. Entries that vanish before their fstatat are left out; an
// entry whose fstatat fails otherwise is kept, marked (stat_error). A
// directory of thousands of entries has its entries' statx shared among
// stat_threads threads (the caller's among them); the listing is the same
// for any number.
std::shared_ptr<const HostListing> ListHostDirectory(
    int dir_fd, const std::string& host_dir, dev_t root_device,
    size_t stat_threads = 1);
// Told of a listing's plain sub-directories (their places in its entries,
// in name order) as soon as their own statx says what they are, before the
// other entries are stat'ed, so that what is below them can be listed
// meanwhile. The places and the entries' order hold during the call only;
// the names (in the listing's name block) and what the sub-directories'
// entries say stay as they are. A sub-directory whose directory record
// called it a file is not told (it is in the listing made all the same).
using SubDirectoriesFound = std::function<void(
    const HostListing& listing, std::span<const uint32_t> places)>;

// The same, into listing (its host_dir set by the caller), for a directory
// the caller opened for reading as fd and nobody has read through yet,
// whose fstat is own: read through fd itself. found, when set, is told of
// the sub-directories first (never when there are none).
void ListOwnDirectory(int fd, const struct stat& own, dev_t root_device,
                      size_t stat_threads, HostListing& listing,
                      const SubDirectoriesFound& found = {});

// The stat of the open directory fd (an O_PATH descriptor will do), the
// fields a listing reads filled, and whether it is the root of a mount, by
// the same rule as its entries'. Returns 0, or the errno.
int StatDirectory(int fd, struct stat& st, bool& mount_root);

// The attribute of the entry `name` of the open directory dir_fd (AT_FDCWD:
// name is a path), with the same rules; a link is never followed. Returns 0
// and sets attribute, or the errno.
int HostAttributeAt(int dir_fd, const std::string& name, dev_t root_device,
                    uint8_t& attribute);

}  // namespace plenzor::platform
