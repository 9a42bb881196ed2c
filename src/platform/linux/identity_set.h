// A set of file identities for DirectoryChain's check of cycles: one
// lookup, one insert and one erase a level of a walk, on a set as large as
// the chain is deep (20,000 on a deep chain). Open addressing in a table
// of a power of two, so a lookup is a multiply, a shift and, mostly, one
// cache line: no node to allocate or chase, and no division by a prime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/file_identity.h"

namespace plenzor::platform {

class IdentitySet {
 public:
  bool contains(const FileIdentity& identity) const;
  // Adds identity unless it is there already.
  void insert(const FileIdentity& identity);
  // Takes identity out if it is there.
  void erase(const FileIdentity& identity);
  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }

 private:
  // The slot where identity is, or else the empty one where it would go.
  size_t SlotOf(const FileIdentity& identity) const;
  void Grow();

  // Linear probing; an empty slot holds the zero identity, which (a failed
  // fstat's) is kept aside in has_zero_.
  std::vector<FileIdentity> slots_;
  size_t size_ = 0;  // slots in use
  int shift_ = 64;   // 64 - log2 of the slots
  bool has_zero_ = false;
};

}  // namespace plenzor::platform
