// Which steps of a chain hold their directory open: at most kMaxHeld
// below the root, the shallowest let go first, each opened again from its
// parent (identity checked) when it is needed, and a parent taken back
// from its child's ".." on the way up.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/directory_chain.h"
#include "platform/linux/host_errors.h"

namespace plenzor::platform {

void DirectoryChain::LetGoOfAllBut(size_t keep) {
  for (size_t i = std::max<size_t>(lowest_held_, 1); i < steps_.size(); ++i) {
    if (i != keep) LetGo(steps_[i]);
  }
}

void DirectoryChain::HoldAgainFromBelow(size_t step) {
  if (step == 0 || Held(steps_[step]) || !Held(steps_[step + 1])) return;
  // The walk going back up: the parent of the directory it leaves is its
  // ".." when that is the very directory resolved, so a walk back up a deep
  // chain opens one directory a level, not the chain from its top.
  UniqueFd parent(OpenWithDescriptors([&] {
    return openat(FdOfHeld(steps_[step + 1]), "..", kDirectoryFlags);
  }));
  if (!parent.valid() ||
      !(IdentityOfFd(parent.get()) == steps_[step].identity)) {
    return;
  }
  steps_[step].fd = std::move(parent);
  lowest_held_ = std::min(lowest_held_, step);
}

DosError DirectoryChain::FdOf(size_t i, int& fd) {
  size_t held = i;
  // The root is always held, and nothing between it and lowest_held_.
  while (held > 0 && !Held(steps_[held])) {
    held = held <= lowest_held_ ? 0 : held - 1;
  }
  lowest_held_ = std::min(lowest_held_, std::max<size_t>(held + 1, 1));
  for (size_t k = held + 1; k <= i; ++k) {
    UniqueFd reopened(OpenChild(k - 1, steps_[k].host_name));
    if (!reopened.valid() ||
        !(IdentityOfFd(reopened.get()) == steps_[k].identity)) {
      // The directory at that name is no longer the one resolved.
      const DosError error = reopened.valid() || errno == ENOENT ||
                                     errno == ENOTDIR || errno == ELOOP
                                 ? DosError::kPathNotFound
                                 : DirectoryError(errno);
      TruncateTo(k);
      return error;
    }
    steps_[k].fd = std::move(reopened);
  }
  LetGoOfShallowest();
  fd = FdOfHeld(steps_[i]);
  return DosError::kNone;
}

void DirectoryChain::LetGoOfShallowest() {
  // Too few steps to hold more than kMaxHeld: none is let go, and
  // lowest_held_ may stay where it is (no step above it is held).
  if (steps_.size() - std::max<size_t>(lowest_held_, 1) <= kMaxHeld) return;
  size_t held = 0;
  size_t shallowest = steps_.size();
  for (size_t i = steps_.size(); i-- > std::max<size_t>(lowest_held_, 1);) {
    if (!Held(steps_[i])) continue;
    if (++held > kMaxHeld) {
      LetGo(steps_[i]);
    } else {
      shallowest = i;
    }
  }
  lowest_held_ = shallowest;
}

}  // namespace plenzor::platform
