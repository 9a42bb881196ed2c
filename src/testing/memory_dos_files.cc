// MemoryDos's file services: deleting, renaming, opening, checking,
// writing and closing the files a run writes.
#include <algorithm>
#include <string>

#include "platform/dos_path.h"
#include "testing/memory_dos.h"

namespace plenzor::testing {
namespace {

using platform::DosError;

// Where an append starts, as on DOS: at the first Ctrl-Z among the last
// 256 bytes, else at the end.
size_t AppendPosition(const std::string& contents) {
  constexpr size_t kWindow = 256;
  // The smaller of size and window is taken off, so short contents start at 0 instead of wrapping
  // below it. With 300 bytes the search starts at 44: a Ctrl-Z at 10 is passed over, one at 299
  // gives 299.
  const size_t tail = contents.size() - std::min(contents.size(), kWindow);
  const size_t ctrl_z = contents.find('\x1A', tail);
  return ctrl_z == std::string::npos ? contents.size() : ctrl_z;
}

bool ReadOnly(const MemoryEntry& entry) {
  return (entry.attribute & platform::kAttrReadOnly) != 0;
}

}  // namespace

DosResult MemoryDos::DeleteFile(std::string_view path) {
  if (const auto failure = Record("DeleteFile " + std::string(path))) {
    return *failure;
  }
  LocatedFile located_file;
  if (const DosResult error = LocateFile(path, located_file);
      error != DosError::kNone) {
    return error;
  }
  if (located_file.entry == nullptr) return DosError::kFileNotFound;
  // As the host's: a system entry stands for a device, FIFO or socket.
  if (located_file.entry->IsDirectory() || ReadOnly(*located_file.entry) ||
      (located_file.entry->attribute & platform::kAttrSystem) != 0) {
    return DosError::kAccessDenied;
  }
  // Compares pointers, not names, so a file whose name differs only in case stays. An open handle
  // shares ownership of the entry and can still write to it after it has left the tree.
  std::erase(located_file.dir->children, located_file.entry);
  return DosError::kNone;
}

// All refusals come before the first change to the tree, so a failed rename leaves both names as
// they were.
DosResult MemoryDos::RenameFile(std::string_view from, std::string_view to) {
  if (const auto failure =
          Record("RenameFile " + std::string(from) + " " + std::string(to))) {
    return *failure;
  }
  LocatedFile source;
  LocatedFile target;
  if (const DosResult error = LocateFile(from, source);
      error != DosError::kNone) {
    return error;
  }
  if (const DosResult error = LocateFile(to, target);
      error != DosError::kNone) {
    return error;
  }
  if (source.entry == nullptr) return DosError::kFileNotFound;
  // Compares directories, not drives: a move between two directories of one drive is refused as
  // well.
  if (source.dir != target.dir) return DosError::kNotSameDevice;
  if (source.entry->IsDirectory()) return DosError::kAccessDenied;
  if (target.entry != nullptr) {
    if (target.entry->IsDirectory() || ReadOnly(*target.entry)) {
      return DosError::kAccessDenied;
    }
    // When only the case changes, as from a.txt to A.TXT, both paths may find the same entry. It
    // is then taken out here, the erase below finds nothing, and it goes back in once under the
    // new name; source.entry keeps it alive meanwhile.
    std::erase(target.dir->children, target.entry);
  }
  // Taken out and inserted again rather than renamed in place, because the new name may belong
  // elsewhere in the directory's byte order.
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
  LocatedFile located_file;
  if (const DosResult error = LocateFile(path, located_file);
      error != DosError::kNone) {
    return error;
  }
  if (located_file.entry != nullptr) {
    // Comes before the access checks, so an exclusive open answers kFileExists for directories and
    // read-only files too.
    if (exclusive) return DosError::kFileExists;
    if (located_file.entry->IsDirectory() || ReadOnly(*located_file.entry)) {
      return DosError::kAccessDenied;
    }
    // The entry is emptied in place and keeps its stored name and attribute. Handles already open
    // on it share these contents but keep their own positions.
    located_file.entry->contents.clear();
    located_file.entry->size = 0;
  } else {
    // A new file keeps the name as given.
    located_file.entry = std::make_shared<MemoryEntry>();
    located_file.entry->name = located_file.name;
    Insert(*located_file.dir, located_file.entry);
  }
  // The number only goes up, so a closed handle's number is not given to a later file and using it
  // again answers kInvalidHandle.
  handle = next_handle_++;
  open_files_[handle] = {located_file.entry, 0};
  return DosError::kNone;
}

DosResult MemoryDos::CheckFileTarget(std::string_view path,
                                     platform::ExistingEntry accept,
                                     platform::FileTarget& target) {
  if (const auto failure = Record("CheckFileTarget " + std::string(path))) {
    return *failure;
  }
  LocatedFile located_file;
  if (const DosResult error = LocateFile(path, located_file);
      error != DosError::kNone) {
    return error;
  }
  // With the device fixed at 0, the directory's address alone tells directories apart. The name is
  // the stored spelling when the file exists, so two paths that differ only in case give equal
  // targets.
  target.directory_device = 0;
  target.directory_inode = reinterpret_cast<uintptr_t>(located_file.dir);
  target.name = located_file.entry != nullptr ? located_file.entry->name
                                              : located_file.name;
  target.exists = located_file.entry != nullptr;
  // The target is already filled in, so a refusal below still tells the caller what it found. A
  // missing file passes whatever `accept` says.
  if (located_file.entry == nullptr ||
      accept == platform::ExistingEntry::kAny) {
    return DosError::kNone;
  }
  if (located_file.entry->IsDirectory() || ReadOnly(*located_file.entry) ||
      (located_file.entry->attribute & platform::kAttrSystem) != 0) {
    return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

// Existing contents are kept, and only the position decides where writing begins. A missing file
// is created empty, so it starts at 0.
DosResult MemoryDos::OpenAppend(std::string_view path,
                                platform::FileHandle& handle) {
  if (const auto failure = Record("OpenAppend " + std::string(path))) {
    return *failure;
  }
  LocatedFile located_file;
  if (const DosResult error = LocateFile(path, located_file);
      error != DosError::kNone) {
    return error;
  }
  if (located_file.entry == nullptr) {
    located_file.entry = std::make_shared<MemoryEntry>();
    located_file.entry->name = located_file.name;
    Insert(*located_file.dir, located_file.entry);
  } else if (located_file.entry->IsDirectory() ||
             ReadOnly(*located_file.entry)) {
    return DosError::kAccessDenied;
  }
  handle = next_handle_++;
  open_files_[handle] = {located_file.entry,
                         AppendPosition(located_file.entry->contents)};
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
  // The position can lie past the end when another open has emptied the file. At position 5 of an
  // empty file, 3 bytes grow it to 8, the first 5 being NULs; without this, replace would throw.
  if (contents.size() < file.position + bytes.size()) {
    contents.resize(file.position + bytes.size());
  }
  // Overwrites rather than inserts: an append to "abc", Ctrl-Z, "def" starts at 3, and writing
  // "XY" gives "abcXYef".
  contents.replace(file.position, bytes.size(), bytes);
  file.position += bytes.size();
  // The size is a field of its own, so each write has to bring it back in line with the contents.
  file.entry->size = contents.size();
  return DosError::kNone;
}

DosResult MemoryDos::CloseFile(platform::FileHandle handle) {
  if (const auto failure = Record("CloseFile " + std::to_string(handle))) {
    return *failure;
  }
  // Closing drops the handle's share of the entry, so a file deleted while open goes away with its
  // last handle.
  return open_files_.erase(handle) == 0 ? DosError::kInvalidHandle
                                        : DosError::kNone;
}

}  // namespace plenzor::testing
