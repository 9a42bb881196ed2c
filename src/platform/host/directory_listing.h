// One listing of a host directory: every entry's name, DOS attribute, size
// and owner, read once (readdir, then lstat of each entry) and sorted in byte
// order of the host names. The DOS directory search and the emulated file
// server share the last listing through DirectoryCache, so a directory that
// the walk visits is listed once for both.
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

// Holds the last listing. The DOS search always lists anew (Put); the file
// server takes the listing of the same directory when there is one (Get) and
// drops it when its scan ends (Drop).
class DirectoryCache {
 public:
  void Put(std::shared_ptr<const HostListing> listing);
  std::shared_ptr<const HostListing> Get(const std::string& host_dir) const;
  void Drop(const std::string& host_dir);

 private:
  std::shared_ptr<const HostListing> last_;
};

}  // namespace plenzor::platform
