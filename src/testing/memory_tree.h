// The tree MemoryDos keeps: its entries, and how a DOS name finds one, as
// the host finds it (the exact name first, then without regard to ASCII
// case; a directory reached again through an alias is not entered).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "platform/dos.h"

namespace plenzor::testing {

struct MemoryEntry {
  std::string name;  // a DOS name, as stored
  uint8_t attribute = platform::kAttrArchive;
  uint64_t size = 0;
  std::string contents;  // a file's bytes: what AddTextFile or WriteFile put
  std::vector<std::shared_ptr<MemoryEntry>> children;  // in byte order
  bool IsDirectory() const {
    return (attribute & platform::kAttrDirectory) != 0;
  }
};

// The child a DOS name finds: the exact name, else the first in byte order
// that equals it without regard to ASCII case. A wildcard finds none.
std::shared_ptr<MemoryEntry> Child(const MemoryEntry& dir,
                                   std::string_view name);

// Walks the first `count` components down from root; each must be a
// directory. spelled, when given, gets their names as stored.
platform::DosError Directories(MemoryEntry* root,
                               const std::vector<std::string>& components,
                               size_t count, MemoryEntry*& dir,
                               std::vector<std::string>* spelled);

// Puts `entry` among dir's children, in byte order of the names.
void Insert(MemoryEntry& dir, std::shared_ptr<MemoryEntry> entry);

}  // namespace plenzor::testing
