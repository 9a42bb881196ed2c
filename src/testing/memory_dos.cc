/*
 * Answers DOS calls from a tree in memory and from scripted values, and logs each call through
 * Record, whose scripted failure ends a service that can report one. Paths go through Locate,
 * which picks the drive and applies that drive's own current directory; LocateSearch and
 * LocateFile build on it for patterns and for files. FindFirst copies its matches into search_,
 * and FindNext and EntryAttribute read on from there, so they only make sense after it. KeyWaiting
 * and ReadKey share one queue of keys.
 */
#include "testing/memory_dos.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "platform/dos_path.h"

namespace plenzor::testing {
namespace {

using platform::DosError;

// Two upper-case digits and an h, so 16 becomes "10h": three characters and the terminator, which
// just fill the buffer.
std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", byte);
  return text;
}

}  // namespace

// On an unknown drive the letter is set but root stays null, so callers have to stop at the error.
// The root is a plain pointer; the drive keeps owning the entry.
DosError MemoryDos::Locate(std::string_view path, Located& located) const {
  const platform::DosPath parsed = platform::ParseDosPath(path);
  located.letter = parsed.drive != 0 ? parsed.drive : current_drive_;
  const auto drive = drives_.find(located.letter);
  if (drive == drives_.end()) return DosError::kInvalidDrive;
  located.root = drive->second.root.get();
  platform::ResolveOnDrive(parsed, drive->second.current, located);
  return DosError::kNone;
}

DosResult MemoryDos::LocateFile(std::string_view path, LocatedFile& file) {
  Located located;
  if (const DosError error = Locate(path, located); error != DosError::kNone) {
    return error;
  }
  // The steps below take off the last component, so a path that cannot name a file has to be
  // turned away first.
  if (const DosError refused = platform::WhyNotAFile(path, located).error;
      refused != DosError::kNone) {
    return refused;
  }
  if (const DosError error =
          Directories(located.root, located.components,
                      located.components.size() - 1, file.dir, nullptr);
      error != DosError::kNone) {
    return error;
  }
  file.name = located.components.back();
  // A missing file is no error here: entry is null, and each service decides whether to create the
  // file or answer kFileNotFound.
  file.entry = Child(*file.dir, file.name);
  return DosError::kNone;
}

std::string MemoryDos::CommandTail() {
  // This service has no error to return, so a failure scripted for it is dropped.
  Record("CommandTail");
  return command_tail;
}

platform::TimeOfDay MemoryDos::GetTime() {
  Record("GetTime");
  return time;
}

platform::CalendarDate MemoryDos::GetDate() {
  Record("GetDate");
  return date;
}

platform::DiskFreeSpace MemoryDos::GetDiskFreeSpace(uint8_t drive) {
  Record("GetDiskFreeSpace " + std::to_string(drive));
  // Drive 0 is the current one and 1 to 26 are A: to Z:, so 3 gives 'A' + 2, which is C:. Higher
  // numbers and letters without a drive get a value-initialised answer.
  if (drive > 26) return {};
  const char letter =
      drive == 0 ? current_drive_ : static_cast<char>('A' + drive - 1);
  const auto found = drives_.find(letter);
  return found == drives_.end() ? platform::DiskFreeSpace{}
                                : found->second.space;
}

DosResult MemoryDos::ChangeDirectory(std::string_view path) {
  if (const auto failure = Record("ChangeDirectory " + std::string(path))) {
    return *failure;
  }
  if (path.empty() || platform::HasWildcard(path)) {
    return DosError::kPathNotFound;
  }
  Located located;
  if (const DosError error = Locate(path, located); error != DosError::kNone) {
    return error;
  }
  MemoryEntry* dir = nullptr;
  std::vector<std::string> spelled;
  if (const DosError error =
          Directories(located.root, located.components,
                      located.components.size(), dir, &spelled);
      error != DosError::kNone) {
    return error;
  }
  // Assigned only once the whole path is resolved, so a failed change keeps the old directory.
  // This sets the directory of the drive the path names; the current drive stays the same.
  drives_[located.letter].current = std::move(spelled);
  return DosError::kNone;
}

DosResult MemoryDos::LocateSearch(std::string_view path, Located& located,
                                  MemoryEntry*& dir) const {
  if (const DosError error = Locate(path, located); error != DosError::kNone) {
    return error;
  }
  if (!located.ends_with_name) return DosError::kPathNotFound;
  return Directories(located.root, located.components,
                     located.components.size() - 1, dir, nullptr);
}

DosResult MemoryDos::FindFirst(std::string_view pattern, uint8_t attributes,
                               std::string& name) {
  // Cleared even before the call is recorded, so that after any failure FindNext finds no matches
  // left over from an earlier search.
  search_.clear();
  search_next_ = 0;
  if (const auto failure =
          Record("FindFirst " + std::string(pattern) + " " + Hex(attributes))) {
    return *failure;
  }
  Located located;
  MemoryEntry* dir = nullptr;
  if (const DosResult error = LocateSearch(pattern, located, dir);
      error != DosError::kNone) {
    return error;
  }
  const std::string& last = located.components.back();
  if (!platform::HasWildcard(last)) {
    if (const auto entry = Child(*dir, last)) {
      // Name and attribute are copied, so deleting or renaming a file in the middle of a search
      // does not change what FindNext gives.
      search_.push_back({entry->name, entry->attribute});
    }
  } else {
    for (const auto& child : dir->children) {
      if (platform::MatchesPattern(last, child->name)) {
        search_.push_back({child->name, child->attribute});
      }
    }
  }
  // Applies to exact names too: an entry that exists but is not selected ends in kNoMoreFiles, the
  // same answer as a missing one.
  std::erase_if(search_, [&](const Match& match) {
    return !platform::AttributeSelected(match.attribute, attributes);
  });
  if (search_.empty()) return DosError::kNoMoreFiles;
  name = search_[0].name;
  last_attribute_ = search_[0].attribute;
  search_next_ = 1;
  return DosError::kNone;
}

DosResult MemoryDos::FindNext(std::string& name) {
  if (const auto failure = Record("FindNext")) return *failure;
  // The end is lasting: further calls get kNoMoreFiles again until a new FindFirst. The caller's
  // name and the last attribute stay as they were.
  if (search_next_ >= search_.size()) {
    search_.clear();
    search_next_ = 0;
    return DosError::kNoMoreFiles;
  }
  name = search_[search_next_].name;
  last_attribute_ = search_[search_next_].attribute;
  ++search_next_;
  return DosError::kNone;
}

uint8_t MemoryDos::EntryAttribute() {
  Record("EntryAttribute");
  return last_attribute_;
}

DosResult MemoryDos::QueryAttribute(std::string_view path, uint8_t attributes,
                                    uint8_t& attribute) {
  if (const auto failure = Record("QueryAttribute " + std::string(path) + " " +
                                  Hex(attributes))) {
    return *failure;
  }
  Located located;
  MemoryEntry* dir = nullptr;
  if (const DosResult error = LocateSearch(path, located, dir);
      error != DosError::kNone) {
    return error;
  }
  // Its own transfer area: the program's search is left as it is.
  const std::string& last = located.components.back();
  // A pattern answers with the first selected match in the directory's order, and with
  // kNoMoreFiles when there is none.
  if (platform::HasWildcard(last)) {
    for (const auto& child : dir->children) {
      if (platform::MatchesPattern(last, child->name) &&
          platform::AttributeSelected(child->attribute, attributes)) {
        attribute = child->attribute;
        return DosError::kNone;
      }
    }
    return DosError::kNoMoreFiles;
  }
  const auto entry = Child(*dir, last);
  // Unlike FindFirst, this tells a missing name (kFileNotFound) from one that exists but is not
  // selected (kNoMoreFiles).
  if (entry == nullptr) return DosError::kFileNotFound;
  if (!platform::AttributeSelected(entry->attribute, attributes)) {
    return DosError::kNoMoreFiles;
  }
  attribute = entry->attribute;
  return DosError::kNone;
}

DosResult MemoryDos::TrueName(std::string_view path, std::string& full) {
  if (const auto failure = Record("TrueName " + std::string(path))) {
    return *failure;
  }
  Located located;
  if (const DosError error = Locate(path, located); error != DosError::kNone) {
    return error;
  }
  const MemoryEntry* at = located.root;
  // Each success moves `at` one level down, so the components have to be asked for in order from
  // the first. A missing one leaves `at` and the spelling untouched.
  const auto spell = [&](size_t i, std::string& spelled) {
    const auto child = Child(*at, located.components[i]);
    if (child == nullptr) return false;
    spelled += child->name;
    at = child.get();
    return true;
  };
  platform::SpellFullName(located.letter, located, spell, full);
  return DosError::kNone;
}

void MemoryDos::WriteConsole(std::string_view bytes) {
  Record("WriteConsole " + std::string(bytes));
  console.append(bytes);
}

void MemoryDos::FlushConsole() { Record("FlushConsole"); }

void MemoryDos::WriteScreen(std::string_view bytes) {
  Record("WriteScreen " + std::string(bytes));
  screen.append(bytes);
}

bool MemoryDos::KeyWaiting() {
  Record("KeyWaiting");
  if (keys_.empty()) return false;
  // Each poll uses up one "no key": a key queued with polls_before 2 answers false, false, then
  // true, and stays in the queue until ReadKey takes it.
  if (keys_.front().polls_before > 0) {
    --keys_.front().polls_before;
    return false;
  }
  return true;
}

int MemoryDos::ReadKey() {
  Record("ReadKey");
  if (keys_.empty()) {
    // ADD_FAILURE marks the test as failed without stopping it, so the caller still needs a value
    // and gets 0.
    ADD_FAILURE() << "ReadKey with no key queued";
    return 0;
  }
  const int key = keys_.front().key;
  keys_.pop_front();
  return key;
}

}  // namespace plenzor::testing
