#include "platform/server/directory_handles.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_path.h"
#include "platform/linux/host_errors.h"
#include "platform/linux/shared_names.h"
#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

// Keeps a reference to the drive map, which must therefore outlive this object.
DirectoryHandles::DirectoryHandles(const DriveMap& drives) : drives_(drives) {
  for (const Volume& volume : drives.volumes()) {
    // The size before the push is the new volume's index, so bases stand in the order of volumes()
    // and BaseOfPath can index them.
    volume_bases_.push_back(std::make_unique<Base>(
        Base{volume_bases_.size(), DirectoryChain(volume.host_dir)}));
  }
  for (const NetworkDrive& drive : drives.drives()) {
    drive_bases_.emplace(
        drive.letter, std::make_unique<Base>(
                          Base{drive.volume, DirectoryChain(drive.host_dir)}));
  }
}

// Handle 1 is 'A', 6 is 'F' and 26 is 'Z'. A letter with no drive gives nullptr too.
const NetworkDrive* DirectoryHandles::DriveOf(uint8_t handle) const {
  if (handle == 0 || handle > 26) return nullptr;
  return drives_.FindDrive(static_cast<char>('A' + handle - 1));
}

// A drive handle whose letter is not mapped falls through to the temporary handles and is not
// found there, as their numbers start at 27.
DirectoryHandles::Base* DirectoryHandles::BaseOf(uint8_t handle) {
  if (const NetworkDrive* drive = DriveOf(handle)) {
    return drive_bases_.at(drive->letter).get();
  }
  const auto temporary = temporary_.find(handle);
  return temporary == temporary_.end() ? nullptr : temporary->second.get();
}

// With "SYS:A/B" the handle is not looked at, so even handle 0 will do, and path becomes "A/B". On
// failure path is left as it was.
CompletionCode DirectoryHandles::BaseOfPath(uint8_t handle,
                                            std::string_view& path,
                                            Base*& base) {
  const size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    const Volume* volume = drives_.FindVolume(path.substr(0, colon));
    if (volume == nullptr) return CompletionCode::kVolumeDoesNotExist;
    // The volume's distance from the start of volumes() is its index, which holds because
    // FindVolume points into that same array.
    base = volume_bases_[static_cast<size_t>(volume - drives_.volumes().data())]
               .get();
    path.remove_prefix(colon + 1);
  } else {
    base = BaseOf(handle);
    if (base == nullptr) return CompletionCode::kBadDirectoryHandle;
  }
  return CompletionCode::kSuccess;
}

CompletionCode DirectoryHandles::Prepare(uint8_t handle, std::string_view path,
                                         bool with_pattern,
                                         ServerDirectory& target, Base*& base,
                                         std::vector<std::string_view>& names) {
  if (const CompletionCode code = BaseOfPath(handle, path, base);
      code != CompletionCode::kSuccess) {
    return code;
  }
  target.volume = base->volume;

  const std::vector<std::string_view> components = SplitPath(path);
  size_t directories = components.size();
  names.reserve(directories);
  if (with_pattern) {
    if (components.empty() || components.back() == "..") {
      return CompletionCode::kInvalidPath;  // names a directory, not files
    }
    // SplitPath has already dropped ".", so "A/B/." has B as its pattern and A as its directory.
    target.pattern.assign(components.back());
    --directories;
  }
  // The directory names from the base, ".." done (never above the base).
  names.clear();
  for (size_t i = 0; i < directories; ++i) ApplyComponent(names, components[i]);
  return CompletionCode::kSuccess;
}

// On failure target may already hold the new volume and pattern; its directory counts only after
// kSuccess.
CompletionCode DirectoryHandles::Resolve(uint8_t handle, std::string_view path,
                                         bool with_pattern,
                                         ServerDirectory& target) {
  Base* base = nullptr;
  std::vector<std::string_view> names;
  if (const CompletionCode code =
          Prepare(handle, path, with_pattern, target, base, names);
      code != CompletionCode::kSuccess) {
    return code;
  }
  const DosError error = base->chain.Resolve(names, target.directory, nullptr);
  if (error == DosError::kAccessDenied) return CompletionCode::kAccessDenied;
  // Out of descriptors, the directory could not be read: it is not missing.
  if (error == DosError::kTooManyOpenFiles) {
    return CompletionCode::kDirectoryIoError;
  }
  if (error != DosError::kNone) return CompletionCode::kInvalidPath;
  return CompletionCode::kSuccess;
}

const std::string* DirectoryHandles::HostPathOf(uint8_t handle,
                                                std::string_view path,
                                                ServerDirectory& target) {
  Base* base = nullptr;
  std::string_view below = path;
  if (BaseOfPath(handle, below, base) != CompletionCode::kSuccess) {
    return nullptr;
  }
  // The walk's paths are plain names and a pattern ("SYS:A/B/*"): the names
  // the last path shared with this one are taken as they were; any other
  // path is taken apart whole.
  const size_t cut = below.find_last_of("\\/");
  const std::string_view directory =
      cut == std::string_view::npos ? std::string_view() : below.substr(0, cut);
  const std::string_view pattern =
      cut == std::string_view::npos ? below : below.substr(cut + 1);
  LastHostPath& last = last_host_path_;
  if (!IsPlainName(pattern)) return HostPathByNames(handle, path, target);
  if (last.base != base) {
    last.base = base;
    last.text.clear();
    last.text_ends.clear();
    last.host_ends.clear();
  }
  const size_t same =
      SharedNames(directory, last.text, last.text_ends.size(),
                  [&](size_t i) { return last.text_ends[i - 1]; });
  // Only what is new is copied: the rest of both texts stays as it was.
  const size_t kept = same == 0 ? 0 : last.text_ends[same - 1];
  last.text_ends.resize(same);
  last.host_ends.resize(same);
  last.text.resize(kept);
  last.text.append(directory.substr(kept));
  if (same == 0) {
    StartAtRoot(last, *base);
  } else {
    last.host_path.resize(last.host_ends.back());
  }
  size_t start = same == 0 ? 0 : kept + 1;
  std::string host_name;
  while (start <= directory.size() && !directory.empty()) {
    size_t end = start;
    while (end < directory.size() && !IsPathSeparator(directory[end])) ++end;
    const std::string_view piece = directory.substr(start, end - start);
    if (!IsPlainName(piece)) {
      last.base = nullptr;
      return HostPathByNames(handle, path, target);
    }
    host_name = UnescapeName(piece);
    if (!IsEntryName(host_name)) {
      last.base = nullptr;
      return nullptr;
    }
    AppendHostName(last.host_path, host_name);
    last.text_ends.push_back(end);
    last.host_ends.push_back(last.host_path.size());
    start = end + 1;
  }
  target.volume = base->volume;
  target.pattern.assign(pattern);
  return &last.host_path;
}

const std::string* DirectoryHandles::HostPathByNames(uint8_t handle,
                                                     std::string_view path,
                                                     ServerDirectory& target) {
  Base* base = nullptr;
  std::vector<std::string_view> names;
  if (Prepare(handle, path, true, target, base, names) !=
      CompletionCode::kSuccess) {
    return nullptr;
  }
  // Made in the last path's room, which then stands for no path.
  LastHostPath& last = last_host_path_;
  last.base = nullptr;
  StartAtRoot(last, *base);
  std::string host_name;
  for (const std::string_view name : names) {
    host_name = UnescapeName(name);
    if (!IsEntryName(host_name)) return nullptr;
    AppendHostName(last.host_path, host_name);
  }
  return &last.host_path;
}

void DirectoryHandles::StartAtRoot(LastHostPath& last, const Base& base) {
  last.host_path = base.chain.root();
  last.walk_place = base.walk_place;
  last.walk_size = last.host_path.size();
}

UniqueFd DirectoryHandles::ReachedByTheWalk(uint8_t handle,
                                            std::string_view path,
                                            ServerDirectory& target,
                                            ChainPlace& place) {
  place = {};
  Base* base = nullptr;
  std::vector<std::string_view> names;
  if (Prepare(handle, path, false, target, base, names) !=
      CompletionCode::kSuccess) {
    return UniqueFd();
  }
  std::string& host_path = target.directory.host_path;
  host_path = base->chain.root();
  std::string host_name;
  for (const std::string_view name : names) {
    host_name = UnescapeName(name);
    if (!IsEntryName(host_name)) return UniqueFd();
    AppendHostName(host_path, host_name);
  }
  // A walk on a drive below the volume's root, which may be reached
  // through a link (the administrator's path), is no answer: below the
  // volume's root no link is followed.
  return DirectoryChain::ReachedByAWalk(
      drives_.volumes()[target.volume].host_dir, host_path, place);
}

CompletionCode DirectoryHandles::AllocateTemporary(uint8_t source,
                                                   std::string_view path,
                                                   uint8_t& handle) {
  // A walk takes a temporary handle for the directory it is in: that
  // directory as the walk's chain reached it (from the volume's root, one
  // name at a time, each checked against its parent's listing), found by
  // its host path as the file scanner finds the walk's listing of it
  // (FileScanner::Open), not reached again from the source handle, one
  // open a level.
  ServerDirectory target;
  ChainPlace walk_place;
  UniqueFd held = ReachedByTheWalk(source, path, target, walk_place);
  if (!held.valid()) {
    target = ServerDirectory{};
    walk_place = {};
    if (const CompletionCode code = Resolve(source, path, false, target);
        code != CompletionCode::kSuccess) {
      return code;
    }
  }
  unsigned free = kFirstTemporary;
  while (free <= 0xFF && temporary_.count(static_cast<uint8_t>(free)) != 0) {
    ++free;
  }
  if (free > 0xFF) return CompletionCode::kDirectoryHandleTableFull;
  if (!held.valid()) {
    held.Reset(
        openat(target.directory.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!held.valid()) {
    return OutOfDescriptors(errno) ? CompletionCode::kDirectoryIoError
                                   : CompletionCode::kInvalidPath;
  }
  handle = static_cast<uint8_t>(free);
  temporary_.emplace(
      handle, std::make_unique<Base>(Base{
                  target.volume,
                  DirectoryChain(target.directory.host_path, std::move(held)),
                  walk_place}));
  temporary_order_.push_back(handle);
  if (temporary_order_.size() > kTemporariesWithLevels) {
    const uint8_t older =
        temporary_order_[temporary_order_.size() - 1 - kTemporariesWithLevels];
    temporary_.at(older)->chain.KeepOnlyRoot();
  }
  return CompletionCode::kSuccess;
}

CompletionCode DirectoryHandles::Deallocate(uint8_t handle) {
  const auto temporary = temporary_.find(handle);
  if (temporary == temporary_.end()) return CompletionCode::kBadDirectoryHandle;
  // A later handle's base may be made at the same address.
  if (last_host_path_.base == temporary->second.get()) {
    last_host_path_.base = nullptr;
  }
  temporary_.erase(temporary);
  temporary_order_.erase(
      std::find(temporary_order_.rbegin(), temporary_order_.rend(), handle)
          .base() -
      1);
  return CompletionCode::kSuccess;
}

}  // namespace plenzor::platform
