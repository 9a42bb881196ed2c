// Which file or directory the host means: its device and inode, made from a
// stat or a statx in this one place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace plenzor::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The same from a statx, on the device the caller made of its
// stx_dev_major and stx_dev_minor.
inline FileIdentity IdentityOf(dev_t device, const struct statx& sx) {
  return {static_cast<uint64_t>(device), static_cast<uint64_t>(sx.stx_ino)};
}

// The identity of what fd is open on; {} when fstat fails.
inline FileIdentity IdentityOfFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  return IdentityOf(st);
}

// The device of what a host path names, links followed (a drive's root is
// the administrator's path, taken as given); 0 when it cannot be reached.
inline dev_t DeviceOfPath(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_dev : dev_t{0};
}

// For sets and maps of identities.
struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const {
    return std::hash<uint64_t>{}(id.inode * 1000003u ^ id.device);
  }
};

}  // namespace plenzor::platform
