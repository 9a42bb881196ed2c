// Listings of host directories: every entry's name, DOS attribute, size and
// owner, read once (readdir, then lstat of each entry) and sorted in byte
// order of the host names. DirectoryListings is their one owner: the DOS
// directory search and the emulated file server both ask it, so a directory
// that the walk visits is listed once for both.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plenzor::platform {

struct HostEntry {
  std::string host_name;  // the bytes as the host has them
  std::string dos_name;   // EscapeName(host_name)
  // 10h for a directory, 14h (directory and system) for a directory on
  // another file system than the drive root's; 20h for a file or a symbolic
  // link (never followed: a link is a file entry); 24h (archive and system)
  // for a device, FIFO or socket.
  uint8_t attribute = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  int64_t mtime = 0;  // seconds since the epoch
};

struct HostListing {
  std::string host_dir;
  int error = 0;  // errno of opening or reading the directory; 0 when listed
  std::vector<HostEntry> entries;  // without "." and ".."
};

// Lists host_dir. Directories whose device differs from root_device carry
// the system bit. Entries that vanish before their lstat are left out.
std::shared_ptr<const HostListing> ListHostDirectory(const std::string& host_dir,
                                                     dev_t root_device);

// The attribute of one host path (lstat), with the same rules.
// Returns 0 and sets attribute, or the errno.
int HostAttribute(const std::string& host_path, dev_t root_device,
                  uint8_t& attribute);

// Where the DOS search and the file server get their listings. The walk
// searches a directory with the DOS search and then scans its files with
// the server, so the last listing made is kept for the server's scan.
class DirectoryListings {
 public:
  // A new listing of host_dir, kept for the next Shared of the same
  // directory when it could be read.
  std::shared_ptr<const HostListing> Fresh(const std::string& host_dir,
                                           dev_t root_device);
  // The kept listing of host_dir, or else a new one (kept as Fresh keeps it).
  std::shared_ptr<const HostListing> Shared(const std::string& host_dir,
                                            dev_t root_device);
  // The scan of host_dir is over: its listing is no longer kept.
  void Release(const std::string& host_dir);

  // A listing made elsewhere, kept as Fresh keeps its own; and the listing
  // kept for host_dir, if any.
  void Keep(std::shared_ptr<const HostListing> listing);
  std::shared_ptr<const HostListing> Kept(const std::string& host_dir) const;

 private:
  std::shared_ptr<const HostListing> kept_;
};

}  // namespace plenzor::platform
