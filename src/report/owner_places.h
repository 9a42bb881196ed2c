// Where an owner's entry is in a table of owners: the files of a few owners
// interleave, so the place last found for the file's object ID is tried
// first, and taken only when the entry there is that owner's; else the
// table's own search (by name, or by ID and name) finds or adds it, and its
// place is kept for the ID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/id_slots.h"

namespace plenzor::report {

class OwnerPlaces {
 public:
  // is_owner(place): whether the entry at place is the owner's.
  // find_or_add(): the owner's place by the table's search.
  template <typename IsOwner, typename FindOrAdd>
  size_t Find(uint32_t owner_id, IsOwner is_owner, FindOrAdd find_or_add) {
    if (const size_t* kept = places_.Find(owner_id);
        kept != nullptr && is_owner(*kept)) {
      return *kept;
    }
    const size_t place = find_or_add();
    places_.Keep(owner_id, place);
    return place;
  }
  void Clear() { places_.Clear(); }

 private:
  IdSlots<size_t> places_;
};

}  // namespace plenzor::report
