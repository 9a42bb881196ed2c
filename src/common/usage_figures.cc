/*
 * Adds and subtracts whole sets of figures, counter by counter; sums saturate, differences may be
 * negative.
 */
#include "common/usage_figures.h"

namespace plenzor {

bool UsageFigures::Add(const UsageFigures& other) {
  bool exact = AddToCounter(files, static_cast<uint64_t>(other.files));
  // Joined with &= rather than &&, so one saturated counter does not keep the later ones from
  // being added.
  exact &= AddToCounter(bytes, static_cast<uint64_t>(other.bytes));
  exact &= AddToCounter(disk_space, static_cast<uint64_t>(other.disk_space));
  exact &= AddToCounter(allocated, static_cast<uint64_t>(other.allocated));
  return exact;
}

UsageFigures UsageFigures::Less(const UsageFigures& before) const {
  return {files - before.files, bytes - before.bytes,
          disk_space - before.disk_space, allocated - before.allocated};
}

}  // namespace plenzor
