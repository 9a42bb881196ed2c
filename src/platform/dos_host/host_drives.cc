/*
 * Holds the table of drives and leads from a DOS path to an open host directory. A path first
 * becomes a drive and components, then the drive's DirectoryChain opens them. Locate with
 * ResolveDirectories takes the path whole; LocateOnChain with ResolveOnChain counts the
 * directories the chain already holds and hands on just the rest. That count is good only until
 * the chain resolves something else, so the two calls belong together.
 */
#include "platform/dos_host/host_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// The process's working directory as escaped components below "/".
std::vector<std::string> WorkingDirectoryComponents() {
  std::vector<std::string> components;
  std::string buffer(PATH_MAX, '\0');
  // A path longer than the buffer gives ERANGE, and the room is doubled. On another error the list
  // stays empty, which puts C: at its root.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return components;
    buffer.resize(buffer.size() * 2);
  }
  // c_str() ends the view at the terminating zero; the buffer itself is longer than the path.
  for (const std::string_view part :
       SplitNonEmpty(std::string_view(buffer.c_str()), "/")) {
    components.push_back(EscapeName(part));
  }
  return components;
}

}  // namespace

// C: goes in first, because Find(0) returns the front as the current drive. The working directory
// is read once, here; network drives start at their root. current_serials stays empty, so the
// first SetCurrentFromChain spells each name anew.
HostDrives::HostDrives(const DriveMap& map) {
  HostDrive local;
  local.letter = 'C';
  // assign, not = "/": GCC 12 gives a false -Wrestrict here with sanitizers.
  local.root.assign(1, '/');
  local.root_device = DeviceOfPath(local.root.c_str());
  local.current = WorkingDirectoryComponents();
  local.chain = DirectoryChain(local.root);
  drives_.push_back(std::move(local));
  for (const NetworkDrive& network : map.drives()) {
    HostDrive drive;
    drive.letter = network.letter;
    drive.root = network.host_dir;
    drive.root_device = DeviceOfPath(drive.root.c_str());
    drive.chain = DirectoryChain(drive.root);
    drives_.push_back(std::move(drive));
  }
}

void HostDrives::OpenAheadFrom(OpenedAhead* ahead) {
  for (HostDrive& drive : drives_) drive.chain.OpenAheadFrom(ahead);
}

// Letters are compared as they are, so a caller passes a capital.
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
  ResolveOnDrive(parsed, located.drive->current, located);
  return DosError::kNone;
}

DosError ResolveDirectories(HostDrive& drive,
                            const std::vector<std::string>& components,
                            size_t count, OpenDirectory& out,
                            std::vector<std::string>* spelled) {
  const std::vector<std::string_view> names(components.begin(),
                                            components.begin() + count);
  return drive.chain.Resolve(names, out, spelled);
}

std::string LinkWhereResolveStopped(HostDrive& drive,
                                    const std::vector<std::string>& components,
                                    size_t count) {
  // A failed resolve keeps the directories before the name it failed at.
  const size_t stopped = drive.chain.depth();
  // For F:\A\link\B with count 3 the chain stops at depth 1, so components[1], link, is the name
  // that failed. A depth of count or more means no name is left that could have failed.
  if (stopped >= count) return {};
  OpenDirectory parent;
  // With no names to add, this gives the last directory reached again, as the parent to look in.
  if (drive.chain.ResolveBelow(stopped, {}, parent) != DosError::kNone) {
    return {};
  }
  std::string host_name;
  ResolveHostName(parent.fd, components[stopped], host_name);
  struct stat st;
  // The entry itself is looked at, not what it points to: with the link followed, S_ISLNK would
  // never hold.
  if (host_name.empty() ||
      fstatat(parent.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode)) {
    return {};
  }
  return JoinHostPath(parent.host_path, host_name);
}

bool IsWholePathOnDrive(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2]) &&
         AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z';
}

DosError HostDrives::LocateOnChain(std::string_view path, ChainPath& located) {
  located.more.clear();
  located.shared = 0;
  if (!IsWholePathOnDrive(path)) {
    // Relative to a current directory: taken apart whole.
    LocatedPath whole;
    if (const DosError error = Locate(path, whole); error != DosError::kNone) {
      return error;
    }
    located.drive = whole.drive;
    located.more = std::move(whole.components);
    located.has_wildcard = whole.has_wildcard;
    located.ends_with_name = whole.ends_with_name;
    return DosError::kNone;
  }
  located.drive = Find(AsciiUpper(path[0]));
  if (located.drive == nullptr) return DosError::kInvalidDrive;

  // The names the chain holds are taken as they are; only the rest of the
  // text is taken apart, as Locate would take it apart.
  const std::string_view text = path.substr(2);
  // With A\B\C on the chain, F:\A\B\*.* shares 2 directories, and rest is where the text after
  // them begins.
  size_t rest = 0;
  const size_t shared = located.drive->chain.SharedSteps(text, rest);
  located.shared = shared;
  located.has_wildcard = false;
  bool any_part = false;
  bool last_is_up = false;
  // A ".." takes back a name of more first, and a shared directory once more is empty: with 4
  // shared, \..\..\C leaves 2 shared and C in more. At the root it does nothing.
  ForEachPathComponent(text.substr(rest), [&](std::string_view part) {
    any_part = true;
    last_is_up = part == "..";
    if (HasWildcard(part)) located.has_wildcard = true;
    if (!last_is_up) {
      located.more.emplace_back(part);
    } else if (!located.more.empty()) {
      located.more.pop_back();
    } else if (located.shared > 0) {
      --located.shared;
    }
  });
  located.ends_with_name = (any_part ? !last_is_up : shared > 0) &&
                           located.shared + located.more.size() > 0;
  return DosError::kNone;
}

DosError ResolveOnChain(ChainPath& located, bool all_but_last,
                        OpenDirectory& out, std::string* last) {
  DirectoryChain& chain = located.drive->chain;
  size_t shared = located.shared;
  std::vector<std::string_view>& names = located.names;
  // The views point into located.more, which must stay unchanged while they are in use.
  names.assign(located.more.begin(), located.more.end());
  // The root has no last name to leave out: it is resolved itself, and last keeps its old value.
  if (all_but_last) {
    if (!names.empty()) {
      if (last != nullptr) last->assign(names.back());
      names.pop_back();
    } else if (shared > 0) {
      // The whole path is on the chain: for F:\A\B, last becomes B and A is resolved. The name is
      // read before ResolveBelow can change the chain.
      if (last != nullptr) *last = chain.DosNameOf(shared);
      --shared;
    }
  }
  return chain.ResolveBelow(shared, names, out, false);
}

void SetCurrentFromChain(HostDrive& drive) {
  const DirectoryChain& chain = drive.chain;
  // The names of current that are still the chain's own directories (a
  // directory the chain still holds has all those above it, too).
  size_t low = 0;
  size_t high = std::min(
      {chain.depth(), drive.current.size(), drive.current_serials.size()});
  // The first low names are known to match. With A\B\C current and A\B\X on the chain, 2 matches
  // and 3 does not, so just X is spelled.
  while (low < high) {
    // Rounded up, so that low 2 and high 3 try 3; rounded down, a match at 2 would leave low where
    // it is and the loop would not end.
    const size_t middle = (low + high + 1) / 2;
    if (drive.current_serials[middle - 1] == chain.SerialOf(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // The names below them are spelled again, each in the room of the name
  // it replaces (a walk going on to a sibling makes no string anew).
  drive.current.resize(chain.depth());
  drive.current_serials.resize(chain.depth());
  for (size_t i = low + 1; i <= chain.depth(); ++i) {
    chain.SpellingOf(i, drive.current[i - 1]);
    drive.current_serials[i - 1] = chain.SerialOf(i);
  }
}

}  // namespace plenzor::platform
