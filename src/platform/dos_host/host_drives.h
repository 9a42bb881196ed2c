// The drives of HostDos: C: over the host's "/" and the network drives of
// the DriveMap, each with its own current directory and its DirectoryChain.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/drive_path.h"
#include "platform/linux/directory_chain.h"
#include "platform/volumes/drive_map.h"

namespace plenzor::platform {

struct HostDrive {
  char letter = 0;
  std::string root;  // host directory of the drive root
  dev_t root_device = 0;
  // The current directory below the root, each name escaped and spelled as
  // the host spells it. Kept here: the process's own working directory is
  // never changed.
  std::vector<std::string> current;
  // For each name of current set from the chain, the chain's serial of
  // that directory: what the chain still holds need not be spelled again.
  std::vector<uint64_t> current_serials;
  DirectoryChain chain{""};
};

// A DOS path taken apart: its drive, and its path on it (drive_path.h).
struct LocatedPath : DrivePath {
  HostDrive* drive = nullptr;
};

// A DOS path located on its drive's chain: the first `shared` directories
// below the root that the chain resolved last, then the components `more`
// ("." and ".." done). A path that goes one name deeper than the last one
// costs that name, however long the path is.
struct ChainPath {
  HostDrive* drive = nullptr;
  size_t shared = 0;
  std::vector<std::string> more;
  bool has_wildcard = false;
  // As LocatedPath's: the path's last component (the last of more, or else
  // the shared directory at depth `shared`) is the entry it names.
  bool ends_with_name = false;
  // ResolveOnChain's names, kept with their room for the next path.
  std::vector<std::string_view> names;
};

// Whether a DOS path is a whole path on a named drive ("F:\A\B"): its
// meaning depends on no current directory.
bool IsWholePathOnDrive(std::string_view path);

class HostDrives {
 public:
  explicit HostDrives(const DriveMap& map);

  // The drive for a letter ('A'..'Z'); 0 gives the current drive, C:.
  // nullptr for a letter with no drive.
  HostDrive* Find(char letter);

  // Returns 0, or 15 for a drive that does not exist.
  DosError Locate(std::string_view path, LocatedPath& located);
  // The same on the drive's chain (the components are those Locate gives).
  DosError LocateOnChain(std::string_view path, ChainPath& located);

  // Every drive's chain takes directories opened ahead from here.
  void OpenAheadFrom(OpenedAhead* ahead);

 private:
  std::vector<HostDrive> drives_;  // C: first
};

// Resolves the first `count` components of a located path on its drive's
// chain (DirectoryChain::Resolve).
DosError ResolveDirectories(HostDrive& drive,
                            const std::vector<std::string>& components,
                            size_t count, OpenDirectory& out,
                            std::vector<std::string>* spelled);

// After ResolveDirectories failed for the first `count` components: the
// host path of the entry it stopped at when that entry is a symbolic link
// (never followed, so no directory on the way); else empty.
std::string LinkWhereResolveStopped(HostDrive& drive,
                                    const std::vector<std::string>& components,
                                    size_t count);

// Resolves a path located on its drive's chain, every component or all but
// the last, on that chain; last, when given, becomes the one left out.
// out.host_path is left as it is: the chain's HostPathOfLast() is the
// directory's, not copied.
DosError ResolveOnChain(ChainPath& located, bool all_but_last,
                        OpenDirectory& out, std::string* last);

// Makes the directory the drive's chain resolved last its current
// directory.
void SetCurrentFromChain(HostDrive& drive);

}  // namespace plenzor::platform
