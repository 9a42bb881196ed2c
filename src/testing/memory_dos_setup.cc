// MemoryDos's tree as a test builds it, and what a test scripts and reads
// back: failures, keys, disk space and the record of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "testing/memory_dos.h"

namespace plenzor::testing {

using platform::DosError;

MemoryDos::MemoryDos() { AddDrive('C'); }

// Letters are folded to upper case first, so 'c' and 'C' are one drive. A drive already there
// keeps its tree and disk space, which is why the other methods can call this without asking
// whether the drive exists.
void MemoryDos::AddDrive(char letter) {
  letter = platform::AsciiUpper(letter);
  if (drives_.count(letter) != 0) return;
  Drive drive;
  drive.root = std::make_shared<MemoryEntry>();
  drive.root->attribute = platform::kAttrDirectory;
  drives_[letter] = std::move(drive);
}

void MemoryDos::SetCurrentDrive(char letter) {
  AddDrive(letter);
  current_drive_ = platform::AsciiUpper(letter);
}

// The directory `in` gets a second pointer to the target's entry, not a copy, so a change made
// through one path shows through the other. The alias bears the target's own name. Both paths must
// exist already.
void MemoryDos::AddAlias(std::string_view in, std::string_view target) {
  MemoryEntry* dir = const_cast<MemoryEntry*>(Find(in));
  const MemoryEntry* found = Find(target);
  if (dir == nullptr || found == nullptr) {
    ADD_FAILURE() << "AddAlias: " << in << " or " << target << " is missing";
    return;
  }
  // The same entry, shared: find the pointer that owns it.
  std::shared_ptr<MemoryEntry> shared;
  // A directory `dir` below a root is not entered: an earlier alias in it may lead back to a
  // directory above, and the recursion would then go round without end.
  const auto search = [&](auto&& self, MemoryEntry& at) -> void {
    for (const auto& child : at.children) {
      if (child.get() == found) shared = child;
      if (!shared && child->IsDirectory() && child.get() != dir) {
        self(self, *child);
      }
    }
  };
  for (auto& [letter, drive] : drives_) search(search, *drive.root);
  if (shared) {
    Insert(*dir, shared);
    aliases_.emplace_back(dir, shared.get());
  }
}

// An alias to a directory above makes a ring of shared pointers. With C:\A\B as `in` and C:\A as
// target, A owns B and B owns A, and neither count would reach zero. Cutting the aliased pointers
// before drives_ is destroyed lets the whole tree be freed.
MemoryDos::~MemoryDos() {
  for (const auto& [dir, alias] : aliases_) {
    const MemoryEntry* shared = alias;  // a binding no lambda may capture
    std::erase_if(dir->children, [shared](const auto& child) {
      return child.get() == shared;
    });
  }
}

// Walks from the drive's root, making what is missing on the way, and returns the entry of the
// last component. Names are matched byte for byte here, without the fallback on case that Child
// has. ADD_FAILURE does not end the test, so after a failure an entry is still returned for the
// caller to write to.
MemoryEntry* MemoryDos::Build(std::string_view path, uint8_t attribute) {
  const platform::DosPath parsed = platform::ParseDosPath(path);
  const char letter = parsed.drive != 0 ? parsed.drive : current_drive_;
  AddDrive(letter);
  // The list starts empty, so a path without a leading backslash is also taken from the root, not
  // from a current directory.
  std::vector<std::string> components;
  platform::ApplyComponents(components, parsed.components);
  if (components.empty()) {
    ADD_FAILURE() << "no entry to add in " << path;
    return drives_[letter].root.get();
  }
  MemoryEntry* dir = drives_[letter].root.get();
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    auto found =
        std::find_if(dir->children.begin(), dir->children.end(),
                     [&](const auto& c) { return c->name == components[i]; });
    std::shared_ptr<MemoryEntry> entry;
    if (found != dir->children.end()) {
      entry = *found;
    } else {
      entry = std::make_shared<MemoryEntry>();
      entry->name = components[i];
      // Every new entry starts as a directory. Only the last component then gets the caller's
      // attribute, so for C:\A\B.TXT, A stays a directory and B.TXT becomes a file.
      entry->attribute = platform::kAttrDirectory;
      Insert(*dir, entry);
    }
    if (last) {
      // This also applies to an entry that was there before: its attribute is replaced, its
      // children stay.
      entry->attribute = attribute;
      return entry.get();
    }
    if (!entry->IsDirectory()) {
      ADD_FAILURE() << components[i] << " in " << path << " is a file";
      return entry.get();
    }
    dir = entry.get();
  }
  return dir;
}

void MemoryDos::AddDirectory(std::string_view path, uint8_t attribute) {
  Build(path, static_cast<uint8_t>(attribute | platform::kAttrDirectory));
}

// The size is only a number, with no bytes behind it, so a test can have a file of many gigabytes
// at no cost. Text from an earlier AddTextFile on the same path is dropped.
void MemoryDos::AddFile(std::string_view path, uint64_t size,
                        uint8_t attribute) {
  MemoryEntry* entry = Build(path, attribute);
  entry->size = size;
  entry->contents.clear();
}

void MemoryDos::AddTextFile(std::string_view path, std::string_view contents,
                            uint8_t attribute) {
  MemoryEntry* entry = Build(path, attribute);
  entry->contents.assign(contents);
  entry->size = contents.size();
}

const MemoryEntry* MemoryDos::Find(std::string_view path) const {
  Located located;
  if (Locate(path, located) != DosError::kNone) return nullptr;
  // Must come before the size() - 1 below, which would wrap round on an empty list.
  if (located.components.empty()) return located.root;
  MemoryEntry* dir = nullptr;
  if (Directories(located.root, located.components,
                  located.components.size() - 1, dir,
                  nullptr) != DosError::kNone) {
    return nullptr;
  }
  return Child(*dir, located.components.back()).get();
}

std::string MemoryDos::FileContents(std::string_view path) const {
  const MemoryEntry* entry = Find(path);
  if (entry == nullptr || entry->IsDirectory()) return "<missing>";
  return entry->contents;
}

// The key is the whole text of the call as Record gets it, arguments included. A second failure
// for the same text replaces the first.
void MemoryDos::FailCall(std::string call, DosError error) {
  failures_[std::move(call)] = error;
}

void MemoryDos::QueueKey(int key, int polls_before) {
  keys_.push_back({key, polls_before});
}

void MemoryDos::SetDiskFreeSpace(char letter, platform::DiskFreeSpace space) {
  // Without this, drives_[] would make a drive that has no root entry.
  AddDrive(letter);
  drives_[platform::AsciiUpper(letter)].space = space;
}

std::vector<std::string> MemoryDos::CallsOf(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    // The name is the text up to the first blank. In a call without one, find gives npos and the
    // whole text is compared.
    if (std::string_view(call).substr(0, call.find(' ')) == name) {
      found.push_back(call);
    }
  }
  return found;
}

// A call that is to fail is recorded too. The lookup comes before the move, which leaves `call`
// without its text. The failure is not used up: the same call fails each time. No value means that
// none is scripted.
std::optional<DosError> MemoryDos::Record(std::string call) {
  const auto failure = failures_.find(call);
  calls.push_back(std::move(call));
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

}  // namespace plenzor::testing
