// A directory's position in the walk, and directories opened ahead of the
// walk at those positions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/file_identity.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

// A directory's position in the walk: the drive root, then the host names down
// to it, each after a NUL. No name holds a NUL, so comparing keys as bytes
// orders directories as the walk visits them (depth first, names in byte
// order), and one comparison is one memcmp however deep the directory.
using WalkKey = std::string;

inline WalkKey ChildKey(const WalkKey& parent, std::string_view name) {
  WalkKey child;
  child.reserve(parent.size() + 1 + name.size());
  child.append(parent).push_back('\0');
  child.append(name);
  return child;
}

// Whether key is the key of a directory below the one at `above`.
inline bool IsBelow(std::string_view key, std::string_view above) {
  return key.size() > above.size() && key.starts_with(above) &&
         key[above.size()] == '\0';
}

// Directories opened ahead of the walk on other threads, each from its
// parent's descriptor without following a link, checked to be the
// directory its parent's listing saw and to be searchable.
class OpenedAhead {
 public:
  virtual ~OpenedAhead() = default;
  // The directory at key (its position in the walk) when it was opened ahead
  // and has this identity; nullptr when the chain must open it itself.
  // searchable becomes true when the directory with this identity was
  // found searchable as it was listed ahead, its descriptor given or not:
  // one the chain opens itself and finds to have that identity needs no
  // check of its own.
  virtual std::shared_ptr<const UniqueFd> Opened(const WalkKey& key,
                                                 const FileIdentity& identity,
                                                 bool& searchable) = 0;
};

}  // namespace plenzor::platform
