// The server's directory handles and how a request's path reaches a host
// directory through one. Handle n (1 to 26) stands for the root of drive
// letter n; temporary handles (Allocate Temporary Directory Handle) stand
// for a directory reached once, and let a request name directories below
// it with a path that fits the request even when the full path would not.
// Every directory is opened from its parent as DirectoryChain does, so no
// symbolic link is ever followed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/directory_chain.h"
#include "platform/linux/unique_fd.h"
#include "platform/netware_shell.h"
#include "platform/volumes/drive_map.h"

namespace plenzor::platform {

// A directory a request's path reached, with the pattern it ended in.
struct ServerDirectory {
  size_t volume = 0;        // index into DriveMap::volumes()
  OpenDirectory directory;  // fd valid until the next Resolve
  std::string pattern;      // the last component, a DOS (escaped) pattern
};

class DirectoryHandles {
 public:
  static constexpr uint8_t kFirstTemporary = 27;

  explicit DirectoryHandles(const DriveMap& drives);

  // The drive a drive handle stands for; nullptr for any other handle.
  const NetworkDrive* DriveOf(uint8_t handle) const;

  // path: "VOL:" followed by names joined by "/" or "\", or the same
  // without "VOL:", below the directory of `handle`. "." is skipped and
  // ".." goes up one level but never above the volume root (or the
  // handle's directory). With a pattern, the last component is the
  // pattern; without, every component is a directory. Returns 0, or
  // kVolumeDoesNotExist, kBadDirectoryHandle, kInvalidPath, or
  // kAccessDenied for a directory on the way that may not be searched.
  CompletionCode Resolve(uint8_t handle, std::string_view path,
                         bool with_pattern, ServerDirectory& target);

  // The host path the path names, by its names alone: nothing is opened.
  // For a listing already made of that very path by a walk that reached it
  // safely; nullptr when the path cannot name a directory that way. The
  // text is the handles' own, valid until the next call; target gets the
  // volume and the pattern, not the directory.
  const std::string* HostPathOf(uint8_t handle, std::string_view path,
                                ServerDirectory& target);
  // Where the host path HostPathOf gave last begins on a walk's chain: the
  // place there of its handle's directory, whose host path its first
  // `size` bytes are (while that chain holds it there); none for a handle
  // not taken for a directory a walk's chain held.
  ChainPlace WalkPlaceOfLast(size_t& size) const {
    size = last_host_path_.walk_size;
    return last_host_path_.walk_place;
  }

  // A temporary handle for the directory path names below `source`:
  // kDirectoryHandleTableFull when every handle is taken.
  CompletionCode AllocateTemporary(uint8_t source, std::string_view path,
                                   uint8_t& handle);
  // Gives a temporary handle back; kBadDirectoryHandle for any other.
  CompletionCode Deallocate(uint8_t handle);

 private:
  struct Base {
    size_t volume = 0;
    DirectoryChain chain;
    // A temporary handle's directory as the walk's chain held it when the
    // handle was taken (ReachedByTheWalk): its root's text is that
    // directory's host path there.
    ChainPlace walk_place = {};
  };
  Base* BaseOf(uint8_t handle);
  // The base a path starts from ("VOL:" taken off the path, or the
  // handle's).
  CompletionCode BaseOfPath(uint8_t handle, std::string_view& path,
                            Base*& base);
  // The directory path names below handle, when it is the one a walk's
  // chain resolved last: a descriptor of its own, and target's volume and
  // host path, and its place on that chain; else an invalid descriptor.
  // Nothing is resolved.
  UniqueFd ReachedByTheWalk(uint8_t handle, std::string_view path,
                            ServerDirectory& target, ChainPlace& place);
  // HostPathOf for any path: taken apart whole.
  const std::string* HostPathByNames(uint8_t handle, std::string_view path,
                                     ServerDirectory& target);
  // The base and the directory names a path gives, pattern taken off.
  CompletionCode Prepare(uint8_t handle, std::string_view path,
                         bool with_pattern, ServerDirectory& target,
                         Base*& base, std::vector<std::string_view>& names);

  // The directory part of the path HostPathOf took apart last below
  // `base`, with the end of each name in it and the host path's size after
  // it: the walk's next directory shares all but its last names with the
  // last one, and only the new ones are taken apart and unescaped.
  struct LastHostPath {
    const Base* base = nullptr;
    std::string text;
    std::vector<size_t> text_ends;
    std::vector<size_t> host_ends;
    std::string host_path;
    // The base's walk_place, and the size of its root's text.
    ChainPlace walk_place;
    size_t walk_size = 0;
  };
  // host_path becomes base's root, and the walk place its.
  static void StartAtRoot(LastHostPath& last, const Base& base);

  const DriveMap& drives_;
  LastHostPath last_host_path_;
  std::vector<std::unique_ptr<Base>> volume_bases_;  // by volume index
  std::map<char, std::unique_ptr<Base>> drive_bases_;
  std::map<uint8_t, std::unique_ptr<Base>> temporary_;
  // The temporary handles, oldest first. A deep walk takes one every few
  // levels and uses only the newest two at a time (the one below which it
  // is, and the one it took that from, for that one's siblings): the older
  // ones keep only their roots, so the levels below a handle are not held
  // by every handle above it too. A handle used again opens them anew.
  static constexpr size_t kTemporariesWithLevels = 2;
  std::vector<uint8_t> temporary_order_;
};

}  // namespace plenzor::platform
