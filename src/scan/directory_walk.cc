#include "scan/directory_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "netware/directory_handle.h"
#include "report/directory_usage.h"
#include "scan/file_scan.h"
#include "scan/scan_messages.h"
#include "scan/server_path.h"
#include "scan/sub_directories.h"

namespace plenzor::scan {

namespace {

// What the server paths of a sub-tree are relative to: the drive's own
// handle and VolumePath, or a temporary handle taken for a directory deep
// enough that full paths below it would not fit the request. The base's
// DOS path is the first directory_size bytes of the walk's path.
struct ScanBase {
  uint8_t handle = 0;
  size_t directory_size = 0;  // its DOS path, with its backslash
  std::string prefix;         // VolumePath for the drive's handle, else empty
};

// The server path of a directory (DOS path with its backslash) below the
// base, without the final "/*"; with a name, of that sub-directory of it.
std::string PathBelow(const ScanBase& base, std::string_view directory,
                      std::string_view name = {}) {
  return ServerPathBelow(base.prefix, directory.substr(base.directory_size),
                         name);
}

// The scan path of a directory below the base (PathBelow, then "/*"),
// made in out's room: the walk makes one a directory.
void ScanPathBelow(const ScanBase& base, std::string_view directory,
                   std::string& out) {
  out.clear();
  AppendServerPathBelow(out, base.prefix,
                        directory.substr(base.directory_size));
  out += "/*";
}

char DriveLetter(const ScanContext& context) {
  return context.settings.DriveSpec.empty() ? 'F'
                                            : context.settings.DriveSpec[0];
}

bool FitsTheRequest(const std::string& scan_path) {
  return scan_path.size() <= netware::kScanPathField;
}

// Whether the scan path of sub-directory `name` of a directory would fit,
// told by its size alone.
bool SubDirectoryFits(const ScanBase& base, std::string_view directory,
                      std::string_view name) {
  return ServerPathSizeBelow(base.prefix, directory.substr(base.directory_size),
                             name) +
             2 <=  // "/*"
         netware::kScanPathField;
}

// A temporary handle for one directory, given back when its level ends
// (also when Esc or a failure leaves the walk).
class TemporaryHandle {
 public:
  TemporaryHandle(netware::ShellGateway& gateway, const ScanBase& parent,
                  std::string_view directory, char drive_letter)
      : gateway_(gateway) {
    const std::string path = PathBelow(parent, directory);
    if (path.size() > netware::kScanPathField) return;
    uint16_t CCode = 0;
    netware::AllocTempDirHandle(gateway, parent.handle, drive_letter, path,
                                base_.handle, CCode);
    if (CCode == 0) {
      base_.directory_size = directory.size();
      allocated_ = true;
    }
  }
  ~TemporaryHandle() {
    if (!allocated_) return;
    uint16_t CCode = 0;
    netware::DeallocDirHandle(gateway_, base_.handle, CCode);
  }
  TemporaryHandle(const TemporaryHandle&) = delete;
  TemporaryHandle& operator=(const TemporaryHandle&) = delete;

  const ScanBase* base() const { return allocated_ ? &base_ : nullptr; }

 private:
  netware::ShellGateway& gateway_;
  ScanBase base_;
  bool allocated_ = false;
};

// One directory being walked: its sub-directories, and how far the walk
// has gone through them. Its display path is the first path_size bytes of
// the walk's path; nothing per level holds a whole path.
struct Level {
  std::vector<std::string> SubDirNames;
  size_t next = 0;  // the sub-directory to walk next
  size_t path_size = 0;
  const ScanBase* base = nullptr;  // the level's own, from a level above
  // Its server path's size (ScanPaths), and how many scan paths had been
  // made whole when it was made.
  size_t server_size = 0;
  uint64_t server_made = 0;
  // Taken the first time a sub-directory's path would not fit, and kept
  // for the rest of this level's sub-directories.
  std::unique_ptr<TemporaryHandle> own;
};

// Each directory's scan path, made in the room of the last one. A
// sub-directory's is its parent's and its name when the room still begins
// with the parent's: the same base, and no path made whole since (those
// made from a parent's only add to its text); else it is made whole.
class ScanPaths {
 public:
  const std::string& Make(const ScanBase& base, std::string_view directory,
                          std::string_view name, const Level* parent) {
    if (parent != nullptr && parent->base == &base &&
        parent->server_made == made_ &&
        parent->path_size > base.directory_size) {
      text_.resize(parent->server_size);
      const size_t at = text_.size();
      text_ += '/';
      text_ += name;
      std::replace(text_.begin() + static_cast<ptrdiff_t>(at), text_.end(),
                   '\\', '/');
      text_ += "/*";
      return text_;
    }
    ScanPathBelow(base, directory, text_);
    ++made_;
    return text_;
  }

  // The last one's size without its "/*", and how many were made whole.
  size_t server_size() const { return text_.size() - 2; }
  uint64_t made() const { return made_; }

 private:
  std::string text_;
  uint64_t made_ = 0;
};

// The levels from the walk's first directory down to the one being walked,
// on the heap, so any depth fits. They end deepest first, as nested calls
// would end, whether the walk finishes or Esc or a failure leaves it: the
// temporary handles are given back in that order.
class LevelStack {
 public:
  LevelStack() = default;
  LevelStack(const LevelStack&) = delete;
  LevelStack& operator=(const LevelStack&) = delete;
  ~LevelStack() {
    while (!levels_.empty()) levels_.pop_back();
  }

  bool empty() const { return levels_.empty(); }
  Level& top() { return levels_.back(); }
  // names becomes the new level's list.
  Level& Push(std::vector<std::string>& names) {
    Level& level = levels_.emplace_back();
    level.SubDirNames.swap(names);
    return level;
  }
  void Pop() {
    GiveBackNames(levels_.back().SubDirNames);
    levels_.pop_back();
  }

  // A list for a directory's sub-directories: one a level that ended, in
  // the room it had, so that a walk going on to a sibling allocates none.
  void LendNames(std::vector<std::string>& names) {
    if (spare_names_.empty()) return;
    names.swap(spare_names_.back());
    spare_names_.pop_back();
  }
  void GiveBackNames(std::vector<std::string>& names) {
    // A few are enough for the siblings of a bushy walk; a deep chain
    // walked back up keeps no more.
    constexpr size_t kMostSpare = 64;
    if (names.capacity() == 0 || spare_names_.size() >= kMostSpare) return;
    spare_names_.emplace_back().swap(names);
  }

 private:
  // In blocks: a walk 20,000 deep never holds two copies of its levels, as
  // a vector doubling would.
  std::deque<Level> levels_;
  std::vector<std::vector<std::string>> spare_names_;
};

// A directory the walk leaves out, for the figures per directory.
void KeepSkipped(ScanContext& context, std::string_view name,
                 uint16_t error_number) {
  if (context.accounts.by_directory != nullptr) {
    context.accounts.by_directory->Skipped(name, error_number);
  }
}

// Starts the level of the directory `name` whose DOS path `path` holds:
// checks its server path, enters it, lists it, prints its path line and
// counts its files. A directory that cannot be walked gets its "Skipped"
// line and no level. path becomes the display path, with its backslash.
// parent: the level whose sub-directory it is, if any.
void StartLevel(ScanContext& context, std::string& path, std::string_view name,
                const ScanBase& base, netware::ScanInfoRequest& ScanInfoRequest,
                netware::ScanInfoReply& ScanInfoReply, LevelStack& levels,
                const Level* parent, ScanPaths& scan_paths) {
  if (path.empty() || path.back() != '\\') path += '\\';
  const std::string& display_path = path;

  const std::string& server_path =
      scan_paths.Make(base, display_path, name, parent);
  if (!FitsTheRequest(server_path)) {
    PrintSkippedForLength(context, display_path);
    KeepSkipped(context, name, report::DirectoryUsage::kPathTooLong);
    return;
  }

  if (const platform::DosResult error =
          context.dos.ChangeDirectory(display_path);
      error != platform::DosError::kNone) {
    PrintSkippedForError(context, display_path, ErrorNumberFor(error.error()));
    KeepSkipped(context, name, NumberOf(ErrorNumberFor(error.error())));
    return;
  }

  platform::DosError search_failure = platform::DosError::kNone;
  const size_t display_size = path.size();
  path += "*.*";
  std::vector<std::string> SubDirNames;
  levels.LendNames(SubDirNames);
  ListSubDirectories(context.dos, path, SubDirNames, search_failure);
  path.resize(display_size);
  if (search_failure != platform::DosError::kNone) {
    levels.GiveBackNames(SubDirNames);
    // Not listed whole: which sub-directories it holds is not known, so the
    // directory is left out, and said, as one that cannot be entered.
    PrintSkippedForError(context, display_path, ErrorNumberFor(search_failure));
    KeepSkipped(context, name, NumberOf(ErrorNumberFor(search_failure)));
    return;
  }

  if (!context.settings.SilentMode) {
    context.ConsoleChannel.PrintText(display_path);
    context.ConsoleChannel.EndLine();
  }

  if (context.accounts.by_directory != nullptr) {
    context.accounts.by_directory->Enter(name);
  }
  BeginDirectory(context, display_path);
  netware::SetScanHandle(ScanInfoRequest, base.handle);
  netware::PrepareScan(ScanInfoRequest, ScanInfoReply, server_path);
  // The sub-directory variant of the root's scan: the same loop.
  ScanRootFiles(context, ScanInfoRequest, ScanInfoReply);

  Level& level = levels.Push(SubDirNames);
  level.path_size = display_path.size();
  level.base = &base;
  level.server_size = scan_paths.server_size();
  level.server_made = scan_paths.made();
}

// The last name of a DOS path, with or without its trailing backslash.
std::string_view LastName(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

void WalkDirectory(ScanContext& context, std::string_view directory_path,
                   std::string_view VolumePath,
                   netware::ScanInfoRequest& ScanInfoRequest,
                   netware::ScanInfoReply& ScanInfoReply) {
  // The drive's root is the first base: its handle is the one the run
  // driver put in the request.
  ScanBase drive;
  drive.handle = netware::ScanHandle(ScanInfoRequest);
  const size_t colon = directory_path.find(':');
  drive.directory_size = colon == std::string_view::npos ? 0 : colon + 2;
  drive.prefix.assign(VolumePath);
  const char drive_letter = DriveLetter(context);

  // A block whose own path from VolumePath would not fit is named relative
  // to a temporary handle for the drive's root, as any deeper directory is
  // relative to its parent's: only a name too long for a request itself is
  // left out. It is given back after every level below it.
  std::optional<TemporaryHandle> root;
  const ScanBase* base = &drive;
  std::string path(directory_path);
  if (path.empty() || path.back() != '\\') path += '\\';
  if (!FitsTheRequest(PathBelow(drive, path) + "/*")) {
    root.emplace(context.gateway, drive,
                 std::string_view(path).substr(0, drive.directory_size),
                 drive_letter);
    if (root->base() != nullptr) base = root->base();
  }

  // The DOS path of the directory being walked: one name is added on the
  // way down and taken off again on the way back.
  path.assign(directory_path);
  LevelStack levels;
  ScanPaths scan_paths;
  StartLevel(context, path, LastName(directory_path), *base, ScanInfoRequest,
             ScanInfoReply, levels, nullptr, scan_paths);
  while (!levels.empty()) {
    Level& level = levels.top();
    if (level.next == level.SubDirNames.size()) {
      levels.Pop();
      if (context.accounts.by_directory != nullptr) {
        context.accounts.by_directory->Leave();
      }
      continue;
    }
    path.resize(level.path_size);
    const std::string_view display_path = path;
    const std::string& name = level.SubDirNames[level.next++];
    const ScanBase* child_base = level.base;
    if (!SubDirectoryFits(*level.base, display_path, name)) {
      if (level.own == nullptr) {
        level.own = std::make_unique<TemporaryHandle>(
            context.gateway, *level.base, display_path, drive_letter);
      }
      if (level.own->base() != nullptr) child_base = level.own->base();
    }
    path += name;
    StartLevel(context, path, name, *child_base, ScanInfoRequest, ScanInfoReply,
               levels, &level, scan_paths);
  }
}

}  // namespace plenzor::scan
