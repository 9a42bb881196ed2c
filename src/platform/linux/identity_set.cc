#include "platform/linux/identity_set.h"

namespace plenzor::platform {

namespace {

constexpr FileIdentity kEmpty{};

bool IsZero(const FileIdentity& identity) { return identity == kEmpty; }

}  // namespace

size_t IdentitySet::SlotOf(const FileIdentity& identity) const {
  // Fibonacci hashing: the top bits of the product, so that inodes given in
  // turn spread over the whole table.
  const uint64_t mixed =
      (identity.inode ^ (identity.device << 32) ^ (identity.device >> 32)) *
      0x9E3779B97F4A7C15u;
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(mixed >> shift_);
  while (!IsZero(slots_[slot]) && slots_[slot] != identity) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

bool IdentitySet::contains(const FileIdentity& identity) const {
  if (IsZero(identity)) return has_zero_;
  return !slots_.empty() && !IsZero(slots_[SlotOf(identity)]);
}

void IdentitySet::insert(const FileIdentity& identity) {
  if (IsZero(identity)) {
    has_zero_ = true;
    return;
  }
  // At most three quarters full: the probes stay short.
  if (4 * (size_ + 1) > 3 * slots_.size()) Grow();
  FileIdentity& slot = slots_[SlotOf(identity)];
  if (!IsZero(slot)) return;
  slot = identity;
  ++size_;
}

void IdentitySet::erase(const FileIdentity& identity) {
  if (IsZero(identity)) {
    has_zero_ = false;
    return;
  }
  if (slots_.empty()) return;
  size_t hole = SlotOf(identity);
  if (IsZero(slots_[hole])) return;
  // Backward shift: each entry after the hole, up to the next empty slot,
  // that could sit in the hole moves into it, so no probe for another one
  // stops short at the hole.
  const size_t mask = slots_.size() - 1;
  slots_[hole] = kEmpty;
  --size_;
  for (size_t next = (hole + 1) & mask; !IsZero(slots_[next]);
       next = (next + 1) & mask) {
    const size_t home = SlotOf(slots_[next]);
    if (home == next) continue;  // nothing between it and its home is empty
    slots_[hole] = slots_[next];
    slots_[next] = kEmpty;
    hole = next;
  }
}

void IdentitySet::Grow() {
  std::vector<FileIdentity> old = std::move(slots_);
  const size_t count = old.empty() ? 64 : 2 * old.size();
  slots_.assign(count, kEmpty);
  shift_ = 64;
  for (size_t bits = count; bits > 1; bits >>= 1) --shift_;
  size_ = 0;
  for (const FileIdentity& identity : old) {
    if (!IsZero(identity)) insert(identity);
  }
}

}  // namespace plenzor::platform
