/*
 * Looks up and places entries in the tree of shared MemoryEntry nodes. Directories goes down one
 * component at a time through Child, and stops at a name that is missing, is a file or is already
 * on the way down. Insert keeps the children sorted by name, and Child's choice between names that
 * differ only in case rests on that order.
 */
#include "testing/memory_tree.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"

namespace plenzor::testing {

using platform::DosError;

std::shared_ptr<MemoryEntry> Child(const MemoryEntry& dir,
                                   std::string_view name) {
  if (platform::HasWildcard(name)) return nullptr;
  // The exact name is sought in the whole list first: with "ABC" and "abc" stored, a search for
  // "abc" must not stop at "ABC", which sorts before it.
  for (const auto& child : dir.children) {
    if (child->name == name) return child;
  }
  for (const auto& child : dir.children) {
    if (platform::AsciiEqualIgnoringCase(child->name, name)) return child;
  }
  return nullptr;
}

DosError Directories(MemoryEntry* root,
                     const std::vector<std::string>& components, size_t count,
                     MemoryEntry*& dir, std::vector<std::string>* spelled) {
  // After an error, dir is the last directory reached and spelled holds the names up to it, so
  // neither is the answer unless kNone is returned.
  dir = root;
  if (spelled != nullptr) spelled->clear();
  std::vector<const MemoryEntry*> above = {root};
  for (size_t i = 0; i < count; ++i) {
    const auto child = Child(*dir, components[i]);
    if (child == nullptr || !child->IsDirectory()) {
      return DosError::kPathNotFound;
    }
    // As on the host: a directory that is one of those above it (reached
    // again through an alias, as a bind mount reaches it) is not entered.
    if (std::find(above.begin(), above.end(), child.get()) != above.end()) {
      return DosError::kPathNotFound;
    }
    above.push_back(child.get());
    dir = child.get();
    if (spelled != nullptr) spelled->push_back(child->name);
  }
  return DosError::kNone;
}

// An equal name is not refused: the new entry goes in before the one already there.
void Insert(MemoryEntry& dir, std::shared_ptr<MemoryEntry> entry) {
  const auto at =
      std::lower_bound(dir.children.begin(), dir.children.end(), entry->name,
                       [](const auto& child, const std::string& name) {
                         return child->name < name;
                       });
  dir.children.insert(at, std::move(entry));
}

}  // namespace plenzor::testing
