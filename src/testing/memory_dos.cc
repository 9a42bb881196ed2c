#include "testing/memory_dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"

namespace plenzor::testing {

namespace {

using platform::DosError;

std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", byte);
  return text;
}

// The child a DOS name finds: the exact name, else the first in byte order
// that equals it without regard to ASCII case. A wildcard finds none.
std::shared_ptr<MemoryEntry> Child(const MemoryEntry& dir,
                                   std::string_view name) {
  if (platform::HasWildcard(name)) return nullptr;
  for (const auto& child : dir.children) {
    if (child->name == name) return child;
  }
  for (const auto& child : dir.children) {
    if (platform::AsciiEqualIgnoringCase(child->name, name)) return child;
  }
  return nullptr;
}

// Walks the first `count` components down from root; each must be a
// directory. spelled, when given, gets their names as stored.
DosError Directories(MemoryEntry* root,
                     const std::vector<std::string>& components, size_t count,
                     MemoryEntry*& dir, std::vector<std::string>* spelled) {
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

void Insert(MemoryEntry& dir, std::shared_ptr<MemoryEntry> entry) {
  const auto at =
      std::lower_bound(dir.children.begin(), dir.children.end(), entry->name,
                       [](const auto& child, const std::string& name) {
                         return child->name < name;
                       });
  dir.children.insert(at, std::move(entry));
}

// Where an append starts, as on DOS: at the first Ctrl-Z among the last
// 256 bytes, else at the end.
size_t AppendPosition(const std::string& contents) {
  constexpr size_t kWindow = 256;
  const size_t tail = contents.size() - std::min(contents.size(), kWindow);
  const size_t ctrl_z = contents.find('\x1A', tail);
  return ctrl_z == std::string::npos ? contents.size() : ctrl_z;
}

bool ReadOnly(const MemoryEntry& entry) {
  return (entry.attribute & platform::kAttrReadOnly) != 0;
}

}  // namespace

MemoryDos::MemoryDos() { AddDrive('C'); }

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

void MemoryDos::AddAlias(std::string_view in, std::string_view target) {
  MemoryEntry* dir = const_cast<MemoryEntry*>(Find(in));
  const MemoryEntry* found = Find(target);
  if (dir == nullptr || found == nullptr) {
    ADD_FAILURE() << "AddAlias: " << in << " or " << target << " is missing";
    return;
  }
  // The same entry, shared: find the pointer that owns it.
  std::shared_ptr<MemoryEntry> shared;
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

MemoryDos::~MemoryDos() {
  for (const auto& [dir, alias] : aliases_) {
    const MemoryEntry* shared = alias;  // a binding no lambda may capture
    std::erase_if(dir->children, [shared](const auto& child) {
      return child.get() == shared;
    });
  }
}

MemoryEntry* MemoryDos::Build(std::string_view path, uint8_t attribute) {
  const platform::DosPath parsed = platform::ParseDosPath(path);
  const char letter = parsed.drive != 0 ? parsed.drive : current_drive_;
  AddDrive(letter);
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
      entry->attribute = platform::kAttrDirectory;
      Insert(*dir, entry);
    }
    if (last) {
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

void MemoryDos::FailCall(std::string call, DosError error) {
  failures_[std::move(call)] = error;
}

void MemoryDos::QueueKey(int key, int polls_before) {
  keys_.push_back({key, polls_before});
}

void MemoryDos::SetDiskFreeSpace(char letter, platform::DiskFreeSpace space) {
  AddDrive(letter);
  drives_[platform::AsciiUpper(letter)].space = space;
}

std::vector<std::string> MemoryDos::CallsOf(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (std::string_view(call).substr(0, call.find(' ')) == name) {
      found.push_back(call);
    }
  }
  return found;
}

std::optional<DosError> MemoryDos::Record(std::string call) {
  const auto failure = failures_.find(call);
  calls.push_back(std::move(call));
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

DosError MemoryDos::Locate(std::string_view path, Located& located) const {
  const platform::DosPath parsed = platform::ParseDosPath(path);
  located.letter = parsed.drive != 0 ? parsed.drive : current_drive_;
  const auto drive = drives_.find(located.letter);
  if (drive == drives_.end()) return DosError::kInvalidDrive;
  located.root = drive->second.root.get();
  platform::ResolveOnDrive(parsed, drive->second.current, located);
  return DosError::kNone;
}

DosResult MemoryDos::LocateFile(std::string_view path, FilePlace& place) {
  Located located;
  if (const DosError error = Locate(path, located); error != DosError::kNone) {
    return error;
  }
  if (const DosError refused = platform::WhyNotAFile(path, located).error;
      refused != DosError::kNone) {
    return refused;
  }
  if (const DosError error =
          Directories(located.root, located.components,
                      located.components.size() - 1, place.dir, nullptr);
      error != DosError::kNone) {
    return error;
  }
  place.name = located.components.back();
  place.entry = Child(*place.dir, place.name);
  return DosError::kNone;
}

std::string MemoryDos::CommandTail() {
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
      search_.push_back({entry->name, entry->attribute});
    }
  } else {
    for (const auto& child : dir->children) {
      if (platform::MatchesPattern(last, child->name)) {
        search_.push_back({child->name, child->attribute});
      }
    }
  }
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

DosResult MemoryDos::DeleteFile(std::string_view path) {
  if (const auto failure = Record("DeleteFile " + std::string(path))) {
    return *failure;
  }
  FilePlace place;
  if (const DosResult error = LocateFile(path, place);
      error != DosError::kNone) {
    return error;
  }
  if (place.entry == nullptr) return DosError::kFileNotFound;
  // As the host's: a system entry stands for a device, FIFO or socket.
  if (place.entry->IsDirectory() || ReadOnly(*place.entry) ||
      (place.entry->attribute & platform::kAttrSystem) != 0) {
    return DosError::kAccessDenied;
  }
  std::erase(place.dir->children, place.entry);
  return DosError::kNone;
}

DosResult MemoryDos::RenameFile(std::string_view from, std::string_view to) {
  if (const auto failure =
          Record("RenameFile " + std::string(from) + " " + std::string(to))) {
    return *failure;
  }
  FilePlace source;
  FilePlace target;
  if (const DosResult error = LocateFile(from, source);
      error != DosError::kNone) {
    return error;
  }
  if (const DosResult error = LocateFile(to, target);
      error != DosError::kNone) {
    return error;
  }
  if (source.entry == nullptr) return DosError::kFileNotFound;
  if (source.dir != target.dir) return DosError::kNotSameDevice;
  if (source.entry->IsDirectory()) return DosError::kAccessDenied;
  if (target.entry != nullptr) {
    if (target.entry->IsDirectory() || ReadOnly(*target.entry)) {
      return DosError::kAccessDenied;
    }
    std::erase(target.dir->children, target.entry);
  }
  std::erase(source.dir->children, source.entry);
  source.entry->name = target.name;
  Insert(*source.dir, source.entry);
  return DosError::kNone;
}

DosResult MemoryDos::OpenReplace(std::string_view path, bool exclusive,
                                 platform::FileHandle& handle) {
  if (const auto failure = Record("OpenReplace " + std::string(path) +
                                  (exclusive ? " exclusive" : ""))) {
    return *failure;
  }
  FilePlace place;
  if (const DosResult error = LocateFile(path, place);
      error != DosError::kNone) {
    return error;
  }
  if (place.entry != nullptr) {
    if (exclusive) return DosError::kFileExists;
    if (place.entry->IsDirectory() || ReadOnly(*place.entry)) {
      return DosError::kAccessDenied;
    }
    place.entry->contents.clear();
    place.entry->size = 0;
  } else {
    // A new file keeps the name as given.
    place.entry = std::make_shared<MemoryEntry>();
    place.entry->name = place.name;
    Insert(*place.dir, place.entry);
  }
  handle = next_handle_++;
  open_files_[handle] = {place.entry, 0};
  return DosError::kNone;
}

DosResult MemoryDos::CheckFileTarget(std::string_view path,
                                     platform::ExistingEntry accept,
                                     platform::FileTarget& target) {
  if (const auto failure = Record("CheckFileTarget " + std::string(path))) {
    return *failure;
  }
  FilePlace place;
  if (const DosResult error = LocateFile(path, place);
      error != DosError::kNone) {
    return error;
  }
  target.directory_device = 0;
  target.directory_inode = reinterpret_cast<uintptr_t>(place.dir);
  target.name = place.entry != nullptr ? place.entry->name : place.name;
  target.exists = place.entry != nullptr;
  if (place.entry == nullptr || accept == platform::ExistingEntry::kAny) {
    return DosError::kNone;
  }
  if (place.entry->IsDirectory() || ReadOnly(*place.entry) ||
      (place.entry->attribute & platform::kAttrSystem) != 0) {
    return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosResult MemoryDos::OpenAppend(std::string_view path,
                                platform::FileHandle& handle) {
  if (const auto failure = Record("OpenAppend " + std::string(path))) {
    return *failure;
  }
  FilePlace place;
  if (const DosResult error = LocateFile(path, place);
      error != DosError::kNone) {
    return error;
  }
  if (place.entry == nullptr) {
    place.entry = std::make_shared<MemoryEntry>();
    place.entry->name = place.name;
    Insert(*place.dir, place.entry);
  } else if (place.entry->IsDirectory() || ReadOnly(*place.entry)) {
    return DosError::kAccessDenied;
  }
  handle = next_handle_++;
  open_files_[handle] = {place.entry, AppendPosition(place.entry->contents)};
  return DosError::kNone;
}

DosResult MemoryDos::WriteFile(platform::FileHandle handle,
                               std::string_view bytes) {
  if (const auto failure = Record("WriteFile " + std::to_string(handle))) {
    return *failure;
  }
  const auto found = open_files_.find(handle);
  if (found == open_files_.end()) return DosError::kInvalidHandle;
  OpenFile& file = found->second;
  std::string& contents = file.entry->contents;
  if (contents.size() < file.position + bytes.size()) {
    contents.resize(file.position + bytes.size());
  }
  contents.replace(file.position, bytes.size(), bytes);
  file.position += bytes.size();
  file.entry->size = contents.size();
  return DosError::kNone;
}

DosResult MemoryDos::CloseFile(platform::FileHandle handle) {
  if (const auto failure = Record("CloseFile " + std::to_string(handle))) {
    return *failure;
  }
  return open_files_.erase(handle) == 0 ? DosError::kInvalidHandle
                                        : DosError::kNone;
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
  if (keys_.front().polls_before > 0) {
    --keys_.front().polls_before;
    return false;
  }
  return true;
}

int MemoryDos::ReadKey() {
  Record("ReadKey");
  if (keys_.empty()) {
    ADD_FAILURE() << "ReadKey with no key queued";
    return 0;
  }
  const int key = keys_.front().key;
  keys_.pop_front();
  return key;
}

}  // namespace plenzor::testing
