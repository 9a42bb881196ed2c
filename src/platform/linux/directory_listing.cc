#include "platform/linux/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/dos.h"
#include "platform/linux/directory_chain.h"
#include "platform/linux/host_files.h"
#include "platform/linux/mount_roots.h"
#include "platform/linux/quiet_threads.h"
#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// What the listing reads of an entry's statx: its type and permission bits,
// device, and whether it is the root of a mount.
struct EntryKind {
  mode_t mode = 0;
  dev_t device = 0;
  bool mount_root = false;
};

// statx of `name` in dir_fd without following a link (of dir_fd itself
// when name is empty); errno on failure.
int StatxEntry(int dir_fd, const char* name, struct statx& sx) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT |
                    (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  return statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0
             ? errno
             : 0;
}

// The device of a statx, where most are on `usual`: its numbers compared,
// not made again (makedev was a sixth of the instructions of an entry's).
dev_t DeviceOf(const struct statx& sx, dev_t usual) {
  return sx.stx_dev_major == major(usual) && sx.stx_dev_minor == minor(usual)
             ? usual
             : makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

EntryKind KindOf(const struct statx& sx, dev_t usual_device) {
  EntryKind kind;
  kind.mode = sx.stx_mode;
  kind.device = DeviceOf(sx, usual_device);
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    kind.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else if (S_ISDIR(kind.mode)) {
    // A kernel whose statx does not say: the mount table does.
    kind.mount_root = IsMountRootByTable(IdentityOf(kind.device, sx));
  }
  return kind;
}

uint8_t AttributeOf(const EntryKind& kind, dev_t root_device) {
  const mode_t mode = kind.mode;
  if (S_ISLNK(mode)) return kAttrArchive;
  if (S_ISREG(mode)) {
    // The host's form of a read-only file (IsReadOnly).
    return IsReadOnly(mode) ? static_cast<uint8_t>(kAttrArchive | kAttrReadOnly)
                            : kAttrArchive;
  }
  // Devices, FIFOs and sockets hold no data of their own: system entries,
  // so no scan counts them and no report file replaces one.
  if (!S_ISDIR(mode)) {
    return static_cast<uint8_t>(kAttrArchive | kAttrSystem);
  }
  // A directory on another file system, or the root of any mount (a bind
  // mount of the same file system too), carries the system bit, so the
  // walk, which takes plain 10h directories only, stays on the drive root's
  // file system and never counts a directory twice.
  return kind.device == root_device && !kind.mount_root
             ? kAttrDirectory
             : static_cast<uint8_t>(kAttrDirectory | kAttrSystem);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Two 64-bit values mixed into 32 bits (the finalizer of SplitMix64).
uint32_t Mix(uint64_t a, uint64_t b) {
  uint64_t x = a * 0x9E3779B97F4A7C15u ^ b;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return static_cast<uint32_t>(x ^ (x >> 32));
}

uint64_t Nanoseconds(const struct statx_timestamp& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

}  // namespace

uint32_t BirthStamp(const struct statx& sx) {
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    return Mix(Nanoseconds(sx.stx_btime), 1);
  }
  return Mix(Nanoseconds(sx.stx_ctime), uint64_t{sx.stx_nlink} << 1);
}

HostEntry& HostListing::Add(std::string_view host_name) {
  if (host_name.size() > kLongestName) {
    throw std::length_error("host name longer than NAME_MAX");
  }
  const size_t host_size = host_name.size();
  const size_t dos_size = EscapedSize(host_name);
  char* names =
      names_.Allocate(host_size + 1 + (dos_size == host_size ? 0 : dos_size));
  std::copy(host_name.begin(), host_name.end(), names);
  names[host_size] = '\0';
  if (dos_size != host_size) WriteEscapedName(names + host_size + 1, host_name);
  HostEntry& entry = entries.emplace_back();
  entry.names_ = names;
  entry.host_size_ = static_cast<uint8_t>(host_size);
  entry.dos_size_ = static_cast<uint16_t>(dos_size);
  return entry;
}

namespace {

// The 512-byte blocks a file of this size fills.
uint64_t BlocksOfSize(uint64_t size) { return size / 512 + (size % 512 != 0); }

bool IdentityBefore(const FileIdentity& a, const FileIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

}  // namespace

bool HostListing::SetBlocks(HostEntry& entry, uint64_t blocks) {
  const uint64_t filled = BlocksOfSize(entry.size);
  constexpr uint64_t kNearest = INT16_MAX;
  if (blocks >= filled && blocks - filled <= kNearest) {
    entry.blocks_over_size_ = static_cast<int16_t>(blocks - filled);
    return true;
  }
  if (blocks < filled && filled - blocks <= kNearest) {
    entry.blocks_over_size_ = static_cast<int16_t>(-int64_t(filled - blocks));
    return true;
  }
  entry.blocks_over_size_ = HostEntry::kBlocksElsewhere;
  return false;
}

void HostListing::MarkUnread(HostEntry& entry, int error) {
  entry.size = 0;
  entry.uid = 0;
  entry.identity = {};
  entry.links = 0;
  entry.stamp = static_cast<uint32_t>(error);
  entry.blocks_over_size_ = 0;
}

void HostListing::KeepFarBlocks(const std::vector<FarBlocks>& far) {
  far_blocks_.insert(far_blocks_.end(), far.begin(), far.end());
  std::sort(far_blocks_.begin(), far_blocks_.end(),
            [](const FarBlocks& a, const FarBlocks& b) {
              return IdentityBefore(a.identity, b.identity);
            });
}

uint64_t HostListing::Blocks(const HostEntry& entry) const {
  if (entry.blocks_over_size_ != HostEntry::kBlocksElsewhere) {
    return BlocksOfSize(entry.size) +
           static_cast<uint64_t>(int64_t{entry.blocks_over_size_});
  }
  const auto found =
      std::lower_bound(far_blocks_.begin(), far_blocks_.end(), entry.identity,
                       [](const FarBlocks& far, const FileIdentity& identity) {
                         return IdentityBefore(far.identity, identity);
                       });
  return found != far_blocks_.end() && found->identity == entry.identity
             ? found->blocks
             : 0;
}

void HostListing::FindSubDirectories() {
  sub_directories_.clear();
  // Counted first: one allocation of their number, none as it grows.
  sub_directories_.reserve(static_cast<size_t>(std::count_if(
      entries.begin(), entries.end(),
      [](const HostEntry& e) { return e.attribute == kAttrDirectory; })));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].attribute == kAttrDirectory) {
      sub_directories_.push_back(static_cast<uint32_t>(i));
    }
  }
  sub_directories_found_ = true;
}

const std::vector<uint32_t>& HostListing::SubDirectories() const {
  if (!sub_directories_found_ && !entries.empty()) {
    throw std::logic_error("a listing's sub-directories were not found");
  }
  return sub_directories_;
}

size_t HostListing::Bytes() const {
  // Room reserved past the entries counts while it is small; a large
  // reserve (a huge directory's, by its size) is pages never touched.
  constexpr size_t kCountedRoom = 1024;
  const size_t counted =
      entries.capacity() <= kCountedRoom ? entries.capacity() : entries.size();
  return sizeof *this + host_dir.capacity() + counted * sizeof(HostEntry) +
         names_.Bytes() + far_blocks_.capacity() * sizeof(FarBlocks) +
         sub_directories_.capacity() * sizeof(uint32_t);
}

namespace {

// Past this many entries, a listing's statx calls are shared among threads.
constexpr size_t kShareStatsFrom = 4096;
constexpr size_t kStatSlice = 1024;
// A directory whose own size says it holds more than a few thousand entries
// has room for them reserved at once: none is ever copied as the listing
// grows, and the pages reserved beyond the entries are never touched. (An
// entry takes at least 12 bytes of a directory on the usual file systems.)
constexpr off_t kReserveBySizeFrom = 64 << 10;
constexpr off_t kLeastBytesAnEntry = 12;
constexpr size_t kMostReserved = size_t{1} << 24;

// Calls take(name, d_type) for each entry of the directory open for reading
// as fd, from its current offset, but "." and "..", after room(count) with
// the number of records read at once (a bound on the names that follow).
// Returns 0 or the errno.
template <typename Room, typename Take>
int ReadNames(int fd, Room&& room, Take&& take) {
  alignas(dirent64) char buffer[32 << 10];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (got == 0) return 0;
    size_t records = 0;
    for (ssize_t at = 0; at < got; ++records) {
      at += reinterpret_cast<const dirent64*>(buffer + at)->d_reclen;
    }
    room(records);
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!IsDotOrDotDot(entry->d_name)) take(entry->d_name, entry->d_type);
    }
  }
}

// What an entry is taken for until its statx says, and when that fails: a
// directory when the directory's record says so or does not say (so that
// the walk names it when it cannot enter it), else a file.
uint8_t AttributeOfType(unsigned char d_type) {
  return d_type == DT_DIR || d_type == DT_UNKNOWN ? kAttrDirectory
                                                  : kAttrArchive;
}

// Fills the entries in [begin, end) from their statx; an entry removed
// since it was read is marked with attribute 0, one whose statx failed
// otherwise with its errno (MarkUnread); blocks an entry cannot hold go to
// far; mount_root is set when an entry is the root of a mount.
void StatEntries(int fd, std::vector<HostEntry>& entries, size_t begin,
                 size_t end, dev_t root_device,
                 std::vector<HostListing::FarBlocks>& far, bool& mount_root) {
  for (size_t i = begin; i < end; ++i) {
    HostEntry& entry = entries[i];
    // Each entry filled from its statx as it is: no struct stat between.
    struct statx sx;
    if (const int error = StatxEntry(fd, entry.host_c_str(), sx); error != 0) {
      if (error == ENOENT) {
        entry.attribute = 0;  // removed since it was read
      } else {
        HostListing::MarkUnread(entry, error);
      }
      continue;
    }
    const EntryKind kind = KindOf(sx, root_device);
    mount_root = mount_root || kind.mount_root;
    entry.attribute = AttributeOf(kind, root_device);
    entry.size = sx.stx_size;
    entry.uid = sx.stx_uid;
    entry.identity = IdentityOf(kind.device, sx);
    entry.links =
        static_cast<uint16_t>(std::min<uint64_t>(sx.stx_nlink, UINT16_MAX));
    entry.stamp = sx.stx_nlink > 1 && !S_ISDIR(kind.mode) ? BirthStamp(sx) : 0;
    if (!HostListing::SetBlocks(entry, sx.stx_blocks)) {
      far.push_back({entry.identity, sx.stx_blocks});
    }
  }
}

// The first eight bytes of a name as a number that orders as the bytes do
// (unsigned, high first; a shorter name's missing bytes as zeros, which no
// name holds).
uint64_t OrderingPrefix(std::string_view name) {
  if (name.size() >= 8) {
    // Most names: one load, in the bytes' order.
    uint64_t bytes;
    std::memcpy(&bytes, name.data(), 8);
    return std::endian::native == std::endian::big ? bytes
                                                   : __builtin_bswap64(bytes);
  }
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 |
             (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

// Sorts entries by host name. Up to kMostKeyed entries, the comparisons
// are of each name's prefix, the names themselves only where those are
// equal, and the entries are moved once each: sorting the entries with a
// memcmp of their names per comparison was a tenth of the instructions of
// making a listing. A larger directory is sorted in place: its keys would
// be a third more than its entries (200,000 entries: 3 MiB at the run's
// peak).
void SortByHostName(std::span<HostEntry> entries) {
  constexpr size_t kMostKeyed = 4096;
  if (entries.size() > kMostKeyed) {
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) {
                return a.host_name() < b.host_name();
              });
    return;
  }
  struct Key {
    uint64_t prefix;
    uint32_t index;
  };
  // A small directory's keys on the stack: no allocation for them.
  constexpr size_t kKeysOnTheStack = 128;
  Key on_stack[kKeysOnTheStack];
  std::unique_ptr<Key[]> on_heap;
  if (entries.size() > kKeysOnTheStack) {
    on_heap = std::make_unique_for_overwrite<Key[]>(entries.size());
  }
  const std::span<Key> keys(on_heap ? on_heap.get() : on_stack, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys[i] = {OrderingPrefix(entries[i].host_name()),
               static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return entries[a.index].host_name() < entries[b.index].host_name();
  });
  // Entry keys[i].index belongs at i: each cycle of that permutation is
  // followed once, a position done once its index says itself.
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    HostEntry held = entries[start];
    size_t at = start;
    while (keys[at].index != start) {
      const size_t from = keys[at].index;
      entries[at] = entries[from];
      keys[at].index = static_cast<uint32_t>(at);
      at = from;
    }
    entries[at] = held;
    keys[at].index = static_cast<uint32_t>(at);
  }
}

// Lists the directory open for reading as fd (its own descriptor, read from
// the start), whose fstat is own; tells found of its sub-directories first.
void ReadListing(int fd, const struct stat& own, dev_t root_device,
                 size_t stat_threads, HostListing& listing,
                 const SubDirectoriesFound& found) {
  listing.identity = IdentityOf(own);
  std::vector<HostEntry>& entries = listing.entries;
  if (own.st_size >= kReserveBySizeFrom) {
    entries.reserve(std::min(
        static_cast<size_t>(own.st_size / kLeastBytesAnEntry), kMostReserved));
  }
  // Else room for what each read brought: most directories come in one
  // read, and then take one allocation of their exact size (a guess of 64
  // entries, 3 KiB, was a large request to malloc, which sorts its freed
  // chunks first: 1% of the CPU time on 2 CPUs).
  const auto room = [&](size_t records) {
    const size_t wanted = entries.size() + records;
    if (wanted > entries.capacity()) {
      entries.reserve(std::max(wanted, 2 * entries.capacity()));
    }
  };
  size_t maybe_directories = 0;
  if (const int error =
          ReadNames(fd, room,
                    [&](const char* name, unsigned char d_type) {
                      const uint8_t attribute = AttributeOfType(d_type);
                      listing.Add(name).attribute = attribute;
                      maybe_directories += attribute == kAttrDirectory;
                    });
      error != 0) {
    listing.error = error;
    listing.FindSubDirectories();
    return;
  }

  // Each entry's statx is relative to the directory's descriptor: no joined
  // path per entry. An entry whose statx fails costs that entry only.
  std::vector<HostListing::FarBlocks> far;
  bool mount_root = false;
  const auto stat_entries = [&](size_t begin, size_t end) {
    if (end - begin < kShareStatsFrom || stat_threads <= 1) {
      StatEntries(fd, entries, begin, end, root_device, far, mount_root);
      return;
    }
    struct {
      Mutex mutex;
      std::vector<HostListing::FarBlocks> far GUARDED_BY(mutex);
      bool mount_root GUARDED_BY(mutex) = false;
    } slices;
    ForEachSlice(end - begin, kStatSlice, stat_threads,
                 [&](size_t slice_begin, size_t slice_end) {
                   std::vector<HostListing::FarBlocks> slice_far;
                   bool slice_mount_root = false;
                   StatEntries(fd, entries, begin + slice_begin,
                               begin + slice_end, root_device, slice_far,
                               slice_mount_root);
                   MutexLock lock(slices.mutex);
                   slices.far.insert(slices.far.end(), slice_far.begin(),
                                     slice_far.end());
                   slices.mount_root = slices.mount_root || slice_mount_root;
                 });
    MutexLock lock(slices.mutex);  // the helpers are joined: uncontended
    far.insert(far.end(), slices.far.begin(), slices.far.end());
    mount_root = mount_root || slices.mount_root;
  };
  // For whoever is to be told, what may be a directory (by its directory
  // record) is stat'ed first: the sub-directories are then known, and can
  // be listed (their blocks read, from a cold cache) while the rest of
  // this one is stat'ed.
  const size_t first = found ? maybe_directories : 0;
  if (first != 0 && first != entries.size()) {
    std::partition(entries.begin(), entries.end(), [](const HostEntry& entry) {
      return entry.attribute == kAttrDirectory;
    });
  }
  stat_entries(0, first);
  if (first != 0) {
    SortByHostName(std::span(entries).first(first));
    // A few dozen places on the stack: no allocation for them.
    constexpr size_t kPlacesOnTheStack = 64;
    uint32_t on_stack[kPlacesOnTheStack];
    std::unique_ptr<uint32_t[]> on_heap;
    if (first > kPlacesOnTheStack) {
      on_heap = std::make_unique_for_overwrite<uint32_t[]>(first);
    }
    uint32_t* const places = on_heap ? on_heap.get() : on_stack;
    size_t count = 0;
    for (size_t i = 0; i < first; ++i) {
      if (entries[i].attribute == kAttrDirectory) {
        places[count++] = static_cast<uint32_t>(i);
      }
    }
    if (count != 0) found(listing, std::span<const uint32_t>(places, count));
  }
  stat_entries(first, entries.size());
  listing.has_mount_root = mount_root;
  if (!far.empty()) listing.KeepFarBlocks(far);
  std::erase_if(entries,
                [](const HostEntry& entry) { return entry.attribute == 0; });
  SortByHostName(entries);
  listing.FindSubDirectories();
}

}  // namespace

std::shared_ptr<const HostListing> ListHostDirectory(
    int dir_fd, const std::string& host_dir, dev_t root_device,
    size_t stat_threads) {
  auto listing = std::make_shared<HostListing>();
  listing->host_dir = host_dir;
  // A descriptor of its own to read through: dir_fd may be O_PATH, and the
  // listing must not move the caller's offset.
  const UniqueFd fd(OpenWithDescriptors(
      [&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat own;
  if (!fd.valid() || fstat(fd.get(), &own) != 0) {
    listing->error = errno;
    return listing;
  }
  ListOwnDirectory(fd.get(), own, root_device, stat_threads, *listing);
  return listing;
}

void ListOwnDirectory(int fd, const struct stat& own, dev_t root_device,
                      size_t stat_threads, HostListing& listing,
                      const SubDirectoriesFound& found) {
  ReadListing(fd, own, root_device, stat_threads, listing, found);
  // A listing that could not be read to the end is no listing.
  if (listing.error != 0) listing.entries.clear();
}

int StatDirectory(int fd, struct stat& st, bool& mount_root) {
  struct statx sx;
  if (const int error = StatxEntry(fd, "", sx); error != 0) return error;
  const EntryKind kind = KindOf(sx, /*usual_device=*/0);
  st = {};
  st.st_mode = kind.mode;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_uid = sx.stx_uid;
  st.st_nlink = sx.stx_nlink;
  st.st_ino = sx.stx_ino;
  st.st_dev = kind.device;
  mount_root = kind.mount_root;
  return 0;
}

int HostAttributeAt(int dir_fd, const std::string& name, dev_t root_device,
                    uint8_t& attribute) {
  struct statx sx;
  if (const int error = StatxEntry(dir_fd, name.c_str(), sx); error != 0) {
    return error;
  }
  attribute = AttributeOf(KindOf(sx, root_device), root_device);
  return 0;
}

}  // namespace plenzor::platform
