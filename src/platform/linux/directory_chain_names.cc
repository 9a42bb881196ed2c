// The host names of DOS names: how one DOS name finds its entry in an open
// directory, and the joining of host paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/ascii_case.h"
#include "platform/linux/directory_chain.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

bool IsEntryName(std::string_view host_name) {
  if (host_name.empty() || host_name == "." || host_name == "..") return false;
  // One pass (find_first_of looks up each byte among the two).
  return std::none_of(host_name.begin(), host_name.end(),
                      [](char c) { return c == '/' || c == '\0'; });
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
  if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }

  // No entry of exactly that name: take the first entry, in byte order, that
  // equals it without regard to ASCII case.
  const int fd = OpenWithDescriptors(
      [&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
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
    if (!found || candidate < std::string_view(best)) {
      best.assign(candidate);
      found = true;
    }
  }
  closedir(dir);
  if (found) {
    host_name = std::move(best);
  } else {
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
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A kernel without faccessat2: through the descriptor's own name.
  const std::string self = "/proc/self/fd/" + std::to_string(directory.fd);
  return faccessat(AT_FDCWD, self.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace plenzor::platform
