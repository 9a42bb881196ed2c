/*
 * Builds a DriveMap from two settings, one naming volumes and their host directories, the other
 * putting drive letters on directories of those volumes. Volumes are parsed first, because each
 * drive is looked up among them and its path is then resolved on the host below the volume's
 * directory. The first entry that breaks a rule ends the parse with a refusal naming the variable
 * and, where one is at fault, the entry. An unset variable gives a default, while one that is set
 * but holds no entries is refused. The lookups at the end search the finished lists.
 */
#include "platform/volumes/drive_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/linux/directory_chain.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

constexpr const char* kVolumesVar = "PLENZOR_VOLUMES";
constexpr const char* kDrivesVar = "PLENZOR_DRIVES";
// The refusal text in ParseVolumes spells this limit out as a number, so the two change together.
constexpr size_t kMaxVolumeName = 15;

// Gives, for example: PLENZOR_DRIVES: entry "C=SYS:" maps C, the local drive. The problem goes
// through ShowInMessage as well as the entry, since some callers quote part of the entry in it.
std::string EntryError(const char* variable, std::string_view entry,
                       std::string_view problem) {
  std::string line(variable);
  line += ": entry \"";
  line += ShowInMessage(entry);
  line += "\" ";
  line += ShowInMessage(problem);
  return line;
}

bool HoldsControlByte(std::string_view entry) {
  return std::any_of(entry.begin(), entry.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20, and names with non-ASCII
    // letters would be refused as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool IsVolumeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A host path the system can open by name: shorter than PATH_MAX.
constexpr size_t kLongestPath = PATH_MAX - 1;

std::string TooLong(size_t size) {
  return std::to_string(size) + " bytes, more than the " +
         std::to_string(kLongestPath) + " a path may have";
}

// The working directory is deeper than any path can name: a volume there
// could not be opened.
std::string WorkingDirectoryTooLong(const std::string& working_dir) {
  constexpr size_t kShown = 40;
  return "the working directory cannot be named: its path is " +
         TooLong(working_dir.size()) + " (" +
         ShowInMessage(std::string_view(working_dir).substr(0, kShown)) +
         "...)";
}

// A volume's directory that no path can name (see kLongestPath), said
// as the working directory's fault where it lies below it.
Checked<void> CheckPathLength(const char* variable, std::string_view entry,
                              std::string_view dir, const std::string& host_dir,
                              const std::string& working_dir) {
  // The normalized path is what counts: a relative entry with enough ".." can pass even from a
  // working directory that is itself too long.
  if (host_dir.size() <= kLongestPath) return {};
  const bool relative = dir.empty() || dir[0] != '/';
  return Refusal{
      relative && working_dir.size() > kLongestPath
          ? WorkingDirectoryTooLong(working_dir)
          : EntryError(variable, entry,
                       "names a path of " + TooLong(host_dir.size()))};
}

bool IsDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a directory passes. A failure for whatever reason,
  // lack of permission included, counts as no directory.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute host path with "." and ".." taken out and no doubled or
// trailing "/". ".." is taken by name, as the user wrote the path.
std::string NormalizeHostDir(std::string_view dir,
                             const std::string& working_dir) {
  std::string joined;
  if (dir.empty() || dir[0] != '/') {
    joined = working_dir;
    joined += '/';
  }
  joined += dir;

  // The parts are views into joined, which must stay unchanged until result is built. From
  // "/home/joe", the entry "../data//x/" is joined as "/home/joe/../data//x/" and comes out as
  // "/home/data/x".
  std::vector<std::string_view> parts;
  for (const std::string_view part : SplitNonEmpty(joined, "/")) {
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped, as the host itself treats "/..".
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  if (parts.empty()) return "/";
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result;
}

Checked<void> ParseVolumes(const char* value, const std::string& working_dir,
                           std::vector<Volume>& volumes) {
  // Unset, not empty: the working directory becomes the one volume, SYS.
  if (value == nullptr) {
    std::string host_dir = NormalizeHostDir(working_dir, working_dir);
    if (Checked<void> fits =
            CheckPathLength(kVolumesVar, "", "", host_dir, working_dir);
        !fits) {
      return fits;
    }
    volumes.push_back({"SYS", std::move(host_dir)});
    return {};
  }
  for (std::string_view entry : SplitNonEmpty(value, ";")) {
    if (HoldsControlByte(entry)) {
      return Refusal{EntryError(kVolumesVar, entry, "holds a control byte")};
    }
    // The first "=" divides the entry, so the directory may itself contain "=". It cannot contain
    // ";", which ends the entry.
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      return Refusal{EntryError(kVolumesVar, entry, "is not NAME=DIR")};
    }
    std::string name(entry.substr(0, equals));
    // Raised before the checks, so that "sys" is accepted and counts as a repeat of "SYS".
    for (char& c : name) c = AsciiUpper(c);
    bool valid = !name.empty() && name.size() <= kMaxVolumeName;
    for (char c : name) valid = valid && IsVolumeNameChar(c);
    if (!valid) {
      return Refusal{
          EntryError(kVolumesVar, entry,
                     "has a bad volume name (1 to 15 letters, digits or _)")};
    }
    for (const Volume& volume : volumes) {
      if (volume.name == name) {
        return Refusal{
            EntryError(kVolumesVar, entry, "repeats volume " + name)};
      }
    }
    const std::string_view dir = entry.substr(equals + 1);
    std::string host_dir = NormalizeHostDir(dir, working_dir);
    // An empty directory would normalize to the working directory. It skips the length check so
    // that it is refused below as naming no directory, not for the working directory's length.
    if (!dir.empty()) {
      // Comes before IsDirectory, where stat would fail on an overlong path and the message would
      // wrongly say that there is no such directory.
      if (Checked<void> fits =
              CheckPathLength(kVolumesVar, entry, dir, host_dir, working_dir);
          !fits) {
        return fits;
      }
    }
    if (dir.empty() || !IsDirectory(host_dir)) {
      return Refusal{EntryError(kVolumesVar, entry,
                                "names no directory " + std::string(dir))};
    }
    volumes.push_back({std::move(name), std::move(host_dir)});
  }
  if (volumes.empty()) {
    return Refusal{std::string(kVolumesVar) + ": names no volume"};
  }
  return {};
}

// Resolves the drive's path below the volume root one name at a time, as a
// DOS path is resolved: exact name first, then without regard to case.
Checked<void> ResolveDrivePath(const DriveMap& map, std::string_view entry,
                               NetworkDrive& drive,
                               std::string_view volume_name,
                               std::string_view path) {
  // The caller must have set drive.volume already.
  const Volume& volume = map.volumes()[drive.volume];
  // "/" or "\" between names; "." and ".." as in any DOS path.
  const std::vector<std::string_view> split = SplitPath(path);
  const std::vector<std::string> names(split.begin(), split.end());
  std::vector<std::string> components;
  ApplyComponents(components, names);

  // Both paths grow together, one found name at a time. With USERS and joe on the host under
  // /srv/sys, "SYS:users/joe" gives host_dir "/srv/sys/USERS/joe" and server_path "SYS:USERS/joe":
  // the host's spelling, not the entry's.
  drive.host_dir = volume.host_dir;
  drive.server_path = volume.name;
  drive.server_path += ':';
  std::string host_name;
  for (size_t i = 0; i < components.size(); ++i) {
    if (!ResolveHostName(drive.host_dir, components[i], host_name) ||
        !IsDirectory(JoinHostPath(drive.host_dir, host_name))) {
      return Refusal{EntryError(kDrivesVar, entry,
                                "names no directory " + std::string(path) +
                                    " on volume " + std::string(volume_name))};
    }
    drive.host_dir = JoinHostPath(drive.host_dir, host_name);
    // No separator before the first name, which follows the colon directly.
    if (i > 0) drive.server_path += '/';
    AppendEscapedName(drive.server_path, host_name);
  }
  return {};
}

Checked<void> ParseDrives(const char* value, DriveMap& map,
                          std::vector<NetworkDrive>& drives) {
  // Unset: F is the root of the first volume. front() relies on ParseVolumes having succeeded,
  // which leaves at least one volume.
  if (value == nullptr) {
    const Volume& first = map.volumes().front();
    drives.push_back({'F', 0, first.name + ":", first.host_dir});
    return {};
  }
  const std::vector<std::string_view> entries = SplitNonEmpty(value, ";");
  if (entries.empty()) {
    return Refusal{std::string(kDrivesVar) + ": names no drive"};
  }
  for (std::string_view entry : entries) {
    if (HoldsControlByte(entry)) {
      return Refusal{EntryError(kDrivesVar, entry, "holds a control byte")};
    }
    const size_t colon = entry.find(':');
    const char letter = entry.empty() ? 0 : AsciiUpper(entry[0]);
    // The size test comes first and guards entry[1]. Once this passes, the first two bytes are a
    // letter and "=", so colon is at least 2 and colon - 2 below cannot wrap.
    if (entry.size() < 3 || entry[1] != '=' || letter < 'A' || letter > 'Z' ||
        colon == std::string_view::npos) {
      return Refusal{EntryError(kDrivesVar, entry, "is not L=VOL:[PATH]")};
    }
    if (letter == 'C') {
      return Refusal{EntryError(kDrivesVar, entry, "maps C, the local drive")};
    }
    for (const NetworkDrive& drive : drives) {
      if (drive.letter == letter) {
        return Refusal{EntryError(kDrivesVar, entry,
                                  std::string("repeats drive ") + letter)};
      }
    }
    const std::string_view volume_name = entry.substr(2, colon - 2);
    const Volume* volume = map.FindVolume(volume_name);
    if (volume_name.empty() || volume == nullptr) {
      return Refusal{EntryError(kDrivesVar, entry,
                                "names no volume " + std::string(volume_name))};
    }
    NetworkDrive drive;
    drive.letter = letter;
    // FindVolume returns a pointer into the volumes list, so the difference is the index. An index
    // stays right when the map is moved or copied.
    drive.volume = static_cast<size_t>(volume - map.volumes().data());
    if (Checked<void> resolved = ResolveDrivePath(
            map, entry, drive, volume_name, entry.substr(colon + 1));
        !resolved) {
      return resolved;
    }
    drives.push_back(std::move(drive));
  }
  return {};
}

}  // namespace

Checked<DriveMap> DriveMap::Parse(const char* volumes, const char* drives,
                                  const std::string& working_dir) {
  DriveMap map;
  if (Checked<void> parsed = ParseVolumes(volumes, working_dir, map.volumes_);
      !parsed) {
    return Refusal{parsed.why()};
  }
  if (Checked<void> parsed = ParseDrives(drives, map, map.drives_); !parsed) {
    return Refusal{parsed.why()};
  }
  return map;
}

Checked<DriveMap> DriveMap::FromEnvironment() {
  std::string working_dir(PATH_MAX, '\0');
  // ERANGE means the buffer is too small, so it doubles and tries again. A path beyond PATH_MAX is
  // not refused here, because volumes given by absolute paths do not need it.
  while (getcwd(working_dir.data(), working_dir.size()) == nullptr) {
    if (errno != ERANGE) {
      return Refusal{std::string("the working directory cannot be named: ") +
                     std::strerror(errno)};
    }
    working_dir.resize(working_dir.size() * 2);
  }
  // Cuts the unused NULs, which would otherwise count in size() and end up inside joined paths.
  working_dir.resize(working_dir.find('\0'));
  return Parse(getenv(kVolumesVar), getenv(kDrivesVar), working_dir);
}

// The pointer leads into this map's own list and must not outlive it. Null when no volume has the
// name.
const Volume* DriveMap::FindVolume(std::string_view name) const {
  for (const Volume& volume : volumes_) {
    if (AsciiEqualIgnoringCase(volume.name, name)) return &volume;
  }
  return nullptr;
}

// Only the argument needs raising, since ParseDrives stores letters in upper case.
const NetworkDrive* DriveMap::FindDrive(char letter) const {
  const char upper = AsciiUpper(letter);
  for (const NetworkDrive& drive : drives_) {
    if (drive.letter == upper) return &drive;
  }
  return nullptr;
}

}  // namespace plenzor::platform
