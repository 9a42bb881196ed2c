// The index of an owner's entry in a table of owners: the files of a few
// owners interleave, so the index last found for the file's object ID is
// tried first, and taken only when the entry there is that owner's; else the
// table's own search (by name, or by ID and name) finds or adds it, and its
// index is kept for the ID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/id_slots.h"

namespace plenzor::report {

class OwnerIndexById {
 public:
  // is_owner(index): whether the entry at index is the owner's.
  // find_or_add(): the owner's index by the table's search.
  template <typename IsOwner, typename FindOrAdd>
  size_t Find(uint32_t owner_id, IsOwner is_owner, FindOrAdd find_or_add) {
    if (const size_t* kept = index_by_id_.Find(owner_id);
        kept != nullptr && is_owner(*kept)) {
      return *kept;
    }
    const size_t index = find_or_add();
    index_by_id_.Keep(owner_id, index);
    return index;
  }
  void Clear() { index_by_id_.Clear(); }

 private:
  IdSlots<size_t> index_by_id_;
};

}  // namespace plenzor::report
