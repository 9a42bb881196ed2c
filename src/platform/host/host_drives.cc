#include "platform/host/host_drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/ascii_case.h"
#include "platform/dos.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

dev_t DeviceOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The process's working directory as escaped components below "/".
std::vector<std::string> WorkingDirectoryComponents() {
  std::vector<std::string> components;
  std::string buffer(PATH_MAX, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return components;
    buffer.resize(buffer.size() * 2);
  }
  const std::string_view cwd(buffer.c_str());
  size_t start = 0;
  while (start < cwd.size()) {
    size_t end = cwd.find('/', start);
    if (end == std::string_view::npos) end = cwd.size();
    if (end > start) components.push_back(EscapeName(cwd.substr(start, end - start)));
    start = end + 1;
  }
  return components;
}

// One directory name below parent_path: 0, 3 or 5 as ResolveDirectories.
DosError ResolveDirectory(const std::string& parent_path, const std::string& dos_name,
                          std::string& host_name, std::string& child_path) {
  if (HasWildcard(dos_name)) return DosError::kPathNotFound;
  // The common case costs one stat: the name exists as given.
  host_name = UnescapeName(dos_name);
  child_path = JoinHostPath(parent_path, host_name);
  struct stat st;
  if (stat(child_path.c_str(), &st) != 0) {
    if (errno == EACCES) return DosError::kAccessDenied;
    if (!ResolveHostName(parent_path, dos_name, host_name)) {
      return DosError::kPathNotFound;
    }
    child_path = JoinHostPath(parent_path, host_name);
    if (stat(child_path.c_str(), &st) != 0) {
      return errno == EACCES ? DosError::kAccessDenied : DosError::kPathNotFound;
    }
  }
  return S_ISDIR(st.st_mode) ? DosError::kNone : DosError::kPathNotFound;
}

}  // namespace

HostDrives::HostDrives(const DriveMap& map) {
  HostDrive local;
  local.letter = 'C';
  // assign, not = "/": GCC 12 gives a false -Wrestrict here with sanitizers.
  local.root.assign(1, '/');
  local.root_device = DeviceOf(local.root);
  local.current = WorkingDirectoryComponents();
  drives_.push_back(std::move(local));
  for (const NetworkDrive& network : map.drives()) {
    HostDrive drive;
    drive.letter = network.letter;
    drive.root = network.host_dir;
    drive.root_device = DeviceOf(drive.root);
    drives_.push_back(std::move(drive));
  }
}

HostDrive* HostDrives::Find(char letter) {
  if (letter == 0) return &drives_.front();
  for (HostDrive& drive : drives_) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

DosError HostDrives::Locate(std::string_view path, LocatedPath& located) {
  const DosPath parsed = ParseDosPath(path);
  located.drive = Find(parsed.drive);
  if (located.drive == nullptr) return DosError::kInvalidDrive;
  located.components.clear();
  if (!parsed.absolute) located.components = located.drive->current;
  ApplyComponents(located.components, parsed.components);
  located.has_wildcard = parsed.has_wildcard;
  located.ends_with_name = !parsed.components.empty() &&
                           parsed.components.back() != ".." &&
                           !located.components.empty();
  return DosError::kNone;
}

DosError ResolveDirectories(HostDrive& drive,
                            const std::vector<std::string>& components,
                            size_t count, std::string& host_path,
                            std::vector<std::string>* spelled) {
  const std::vector<std::string_view> names(components.begin(),
                                            components.begin() + count);
  return drive.memo.Resolve(
      drive.root, names,
      [](const std::string& parent, std::string_view dos_name,
         std::string& host_name, std::string& child_path) {
        return ResolveDirectory(parent, std::string(dos_name), host_name,
                                child_path);
      },
      host_path, spelled);
}

bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name) {
  host_name = UnescapeName(dos_name);
  struct stat st;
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
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

DosError PathMemo::Resolve(const std::string& root,
                           const std::vector<std::string_view>& names,
                           const ResolveOne& resolve_one, std::string& host_path,
                           std::vector<std::string>* spelled) {
  if (root != root_) {
    root_ = root;
    steps_.clear();
  }
  size_t known = 0;
  while (known < steps_.size() && known < names.size() &&
         steps_[known].dos_name == names[known]) {
    ++known;
  }
  steps_.resize(known);

  if (spelled != nullptr) {
    spelled->clear();
    for (const Step& step : steps_) spelled->push_back(step.spelled);
  }
  host_path = known == 0 ? root_ : steps_.back().host_path;
  std::string host_name;
  std::string child_path;
  for (size_t i = known; i < names.size(); ++i) {
    if (const DosError error =
            resolve_one(host_path, names[i], host_name, child_path); error != DosError::kNone) {
      return error;
    }
    host_path = child_path;
    steps_.push_back(Step{std::string(names[i]), EscapeName(host_name), child_path});
    if (spelled != nullptr) spelled->push_back(steps_.back().spelled);
  }
  return DosError::kNone;
}

}  // namespace plenzor::platform
