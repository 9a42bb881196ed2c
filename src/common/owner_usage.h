// An owner's figures: an object ID, the name shown for it, and what it uses.
// The export keeps one per owner in each block, directory and run, and the
// history of runs keeps the same (with the name in the export's spelling).
#pragma once

#include <cstdint>
#include <string>

#include "common/usage_figures.h"

namespace plenzor {

struct OwnerUsage {
  uint32_t id = 0;
  std::string name;
  UsageFigures figures;
};

}  // namespace plenzor
