/*
 * Looks a DOS name up with one lstat and reads the directory only when that fails, so an exact
 * match costs no scan.
 */
#include "platform/host/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/ascii_case.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name) {
  host_name = UnescapeName(dos_name);
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as an entry even when its target is
  // gone.
  if (lstat(JoinHostPath(host_dir, host_name).c_str(), &st) == 0) return true;

  // No entry of exactly that name: take the first entry, in byte order, that
  // equals it without regard to ASCII case.
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return false;
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!AsciiEqualIgnoringCase(candidate, host_name)) continue;
    // readdir gives no fixed order, so the smallest match is kept: for "foo", "FOO" wins over
    // "Foo" whichever comes first.
    if (!found || candidate < std::string_view(best)) {
      best.assign(candidate);
      found = true;
    }
  }
  closedir(dir);
  if (found) host_name = std::move(best);
  return found;
}

std::string JoinHostPath(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (name.empty()) return path;
  // A root of "/" gives "/a", not "//a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace plenzor::platform
