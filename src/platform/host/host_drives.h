// The drives of HostDos: C: over the host's "/" and the network drives of
// the DriveMap, each with its own current directory; and how DOS names and
// paths reach host directories: one name at a time from an open parent,
// never through a symbolic link, each directory's identity checked against
// what a listing of its parent saw.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/host/directory_listing.h"
#include "platform/host/drive_map.h"
#include "platform/host/unique_fd.h"

namespace plenzor::platform {

// False when a host name cannot name an entry of a directory: empty, "." or
// "..", or holding "/" or a NUL byte. A DOS name that decodes (name_escape.h)
// to such a name is no name: it is never looked up nor created.
bool IsEntryName(std::string_view host_name);

// Finds the host entry of one DOS name in the open directory dir_fd: the
// unescaped name if it exists, else the first entry (in byte order) equal
// to it when both are upper-cased (ASCII). Returns false when there is
// none; then host_name is the unescaped name, for a create, and errno is
// ENOENT, or why the directory could not be read (EMFILE: out of
// descriptors). Always false, and host_name empty, for a name that is no
// name (IsEntryName).
bool ResolveHostName(int dir_fd, std::string_view dos_name,
                     std::string& host_name);
// The same in a directory named by its host path.
bool ResolveHostName(const std::string& host_dir, std::string_view dos_name,
                     std::string& host_name);

// Joins a host directory and a name; AppendHostName does it in place.
std::string JoinHostPath(const std::string& dir, std::string_view name);
void AppendHostName(std::string& path, std::string_view name);

// A directory a DirectoryChain reached. fd is valid until the chain's next
// Resolve.
struct OpenDirectory {
  int fd = -1;
  std::string host_path;
  FileIdentity identity;
  // Already found searchable when it was opened (see OpenedAhead).
  bool searchable = false;
};

// The directories from a root down to the one resolved last, held open, so
// that a walk going one level down, or on to a sibling, opens only the
// names that changed. Each name is opened relative to its parent with
// O_NOFOLLOW, so no symbolic link is ever followed below the root; and when
// a listing of the parent was recorded (ExpectSubdirectories), the
// directory opened must be the one that listing saw. Only the deepest
// kMaxHeld descriptors stay open; a shallower one is opened again from its
// parent when needed, and checked to be the same directory.
class DirectoryChain {
 public:
  static constexpr size_t kMaxHeld = 24;

  explicit DirectoryChain(std::string root);
  // A chain whose root is a directory already open (and reached safely),
  // known as host_path.
  DirectoryChain(std::string host_path, UniqueFd root);
  ~DirectoryChain();
  DirectoryChain(DirectoryChain&& other) noexcept;
  DirectoryChain& operator=(DirectoryChain&& other) noexcept;

  // Every chain of the process lets go of the descriptors below its root
  // that it can open again, all but the directory it resolved last (which
  // its caller may be using): for an open that found the process out of
  // descriptors (see OpenWithDescriptors).
  static void LetGoEverywhere();

  const std::string& root() const { return root_; }

  // Where directories opened ahead of the walk come from, if anywhere.
  void OpenAheadFrom(OpenedAhead* ahead) { ahead_ = ahead; }

  // Resolves DOS names one after the other below the root; each must be a
  // directory (exact name first, then without regard to ASCII case).
  // spelled, when given, becomes the escaped host spelling of each. Returns
  // 0, 3 for a name that is missing, no directory, a link, no name, not the
  // directory its parent's listing saw, or one of the directories above it
  // (a cycle), 5 when a directory on the way may not be searched. On an error
  // the names before the failing one stay.
  DosError Resolve(const std::vector<std::string_view>& names,
                   OpenDirectory& out, std::vector<std::string>* spelled);

  // The walk key of the directory resolved last: the root, then the host
  // names down to it.
  WalkKey KeyOfLast() const;

  // The sub-directories a listing of the directory resolved last saw; when
  // the walk then enters one of them, it must be that very directory.
  void ExpectSubdirectories(std::shared_ptr<const HostListing> listing);

 private:
  struct Step {
    std::string dos_name;
    std::string host_name;
    std::string host_path;
    FileIdentity identity;
    // Held open by this chain, or shared with the thread that opened it
    // ahead; neither when let go (see kMaxHeld).
    UniqueFd fd;
    std::shared_ptr<const UniqueFd> shared_fd;
    bool searchable = false;  // found so when opened ahead
    // The last listing of this directory: the sub-directories it saw.
    std::shared_ptr<const HostListing> listing;
  };

  DosError OpenRoot();
  DosError Descend(std::string_view dos_name);
  // openat of host_name below step parent (held), never through a link.
  int OpenChild(size_t parent, const std::string& host_name);
  // The descriptor of step i, opened again from its parents if let go.
  DosError FdOf(size_t i, int& fd);
  void LetGoOfShallowest();
  void LetGoOfAllBut(size_t keep);

  static bool Held(const Step& step) {
    return step.fd.valid() || step.shared_fd != nullptr;
  }
  static int FdOfHeld(const Step& step) {
    return step.shared_fd != nullptr ? step.shared_fd->get() : step.fd.get();
  }
  static void LetGo(Step& step) {
    step.fd.Reset();
    step.shared_fd.reset();
  }

  std::string root_;
  std::vector<Step> steps_;  // steps_[0] is the root
  OpenedAhead* ahead_ = nullptr;
};

struct HostDrive {
  char letter = 0;
  std::string root;  // host directory of the drive root
  dev_t root_device = 0;
  // The current directory below the root, each name escaped and spelled as
  // the host spells it. Kept here: the process's own working directory is
  // never changed.
  std::vector<std::string> current;
  DirectoryChain chain{""};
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

// Runs an open (anything that gives a descriptor or -1 and errno); when the
// process is out of descriptors, the chains let go of theirs and the open
// is tried once more.
int OpenWithDescriptors(const std::function<int()>& open);

// Whether the process may enter (search) the open directory.
bool CanEnter(const OpenDirectory& directory);

}  // namespace plenzor::platform
