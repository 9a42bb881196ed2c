// The drives of HostDos: C: over the host's "/" and the network drives of
// the DriveMap, each with its own current directory; and the resolution of
// DOS names and paths to host paths: each name's host entry (the exact name
// first, then a case-insensitive match), with a memo of the directories
// resolved last so that a walk looks up only the names that changed.
#pragma once

#include "platform/dos.h"
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drive_map.h"
#include "platform/dos_path.h"

namespace plenzor::platform {

// Finds the host entry in host_dir for one DOS name: the unescaped name if it
// exists, else the first entry (in byte order) equal to it when both are
// upper-cased (ASCII). Returns false when there is none; then host_name is
// the unescaped name, for a create.
bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name);

// Joins a host directory and a name.
std::string JoinHostPath(const std::string& dir, std::string_view name);

// Remembers how the components of the last directory path resolved below a
// root map to host paths, so that a walk going one level down, or on to a
// sibling, looks up only the names that changed, not the whole path again.
class PathMemo {
 public:
  // Finds one DOS name below the host directory parent: sets host_name and
  // child_path and returns 0, or returns the caller's error code.
  using ResolveOne =
      std::function<DosError(const std::string& parent, std::string_view dos_name,
                             std::string& host_name, std::string& child_path)>;

  // Resolves names below root. host_path becomes the host path of the last
  // one (root when there are none); spelled, when given, the escaped host
  // spelling of each. On an error the names before the failing one stay
  // remembered.
  DosError Resolve(const std::string& root,
                   const std::vector<std::string_view>& names,
                   const ResolveOne& resolve_one, std::string& host_path,
                   std::vector<std::string>* spelled);

 private:
  struct Step {
    std::string dos_name;
    std::string spelled;
    std::string host_path;
  };
  std::string root_;
  std::vector<Step> steps_;
};

struct HostDrive {
  char letter = 0;
  std::string root;  // host directory of the drive root
  dev_t root_device = 0;
  // The current directory below the root, each name escaped and spelled as
  // the host spells it. Kept here: the process's own working directory is
  // never changed.
  std::vector<std::string> current;
  // The directories resolved last: a walk costs one lookup per level.
  PathMemo memo;
};

// A DOS path taken apart: its drive and its components from the drive root,
// with the current directory put in front of a relative path and ".." done.
struct LocatedPath {
  HostDrive* drive = nullptr;
  std::vector<std::string> components;
  bool has_wildcard = false;
  // The path ends in a name (not in a separator, "..", or only a drive), so
  // components.back() is the entry it names.
  bool ends_with_name = false;
};

class HostDrives {
 public:
  explicit HostDrives(const DriveMap& map);

  // The drive for a letter ('A'..'Z'); 0 gives the current drive, C:.
  // nullptr for a letter with no drive.
  HostDrive* Find(char letter);

  // Returns 0, or 15 for a drive that does not exist.
  DosError Locate(std::string_view path, LocatedPath& located);

 private:
  std::vector<HostDrive> drives_;  // C: first
};

// Walks the first `count` components of a located path down from the drive
// root; each must be a directory that exists (exact name first, then
// without regard to ASCII case). host_path becomes its host path; spelled,
// when given, the names as the host spells them (escaped). Returns 0, 3 for
// a missing name or one that is no directory, 5 when a directory on the way
// may not be searched.
DosError ResolveDirectories(HostDrive& drive,
                            const std::vector<std::string>& components,
                            size_t count, std::string& host_path,
                            std::vector<std::string>* spelled);


}  // namespace plenzor::platform
