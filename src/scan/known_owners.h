// The owners the file scan has charged, by object ID: the name field the
// server answered for the ID and the owner table's entry of that name. A
// file whose owner's answer is the same 48 bytes as when the entry was
// found is charged to that entry, without trimming the field or searching
// the table again (the table never takes an entry out, and the name is the
// field's, so the entry is the one the search would find).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/id_slots.h"

namespace plenzor::scan {

class KnownOwners {
 public:
  using NameField = std::array<uint8_t, 48>;
  struct Owner {
    NameField field{};
    size_t name_size = 0;  // the name: the field without its trailing NULs
    size_t index = 0;      // in the owner table, 1-based
  };

  // The owner kept for id when its field was this one; else nullptr.
  // (Inline: every file with an owner asks.)
  const Owner* Find(uint32_t id, const NameField& field) const {
    const Owner* kept = slots_.Find(id);
    return kept != nullptr && kept->field == field ? kept : nullptr;
  }
  void Keep(uint32_t id, const NameField& field, size_t name_size,
            size_t index) {
    slots_.Keep(id, Owner{field, name_size, index});
  }

 private:
  IdSlots<Owner> slots_;
};

}  // namespace plenzor::scan
