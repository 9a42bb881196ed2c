// The DOS services over the Linux host, each handed to the job that does
// it: the drives' directories and search (host_search), what a path names
// (entry_queries), the run's files (run_files), the clock (host_clock), the
// disk space (host_disk_space), the console, keyboard and progress line.
#include "platform/dos_host/host_dos.h"

#include "platform/dos_host/device_names.h"
#include "platform/dos_host/entry_queries.h"
#include "platform/dos_host/host_clock.h"
#include "platform/dos_host/host_console.h"
#include "platform/dos_host/host_disk_space.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_host/host_keyboard.h"
#include "platform/dos_host/host_search.h"
#include "platform/dos_host/progress_line.h"
#include "platform/dos_host/run_files.h"
#include "platform/linux/host_files.h"

namespace plenzor::platform {

// Everything one HostDos owns. The order of the members matters: C++ builds them as declared and
// destroys them in reverse, and search, disk_space and files are handed references to drives,
// files also one to console, so those two must stand above them. A new member that takes a
// reference to another belongs below it.
struct HostDos::State {
  State(HostDos& dos, const DriveMap& map,
        DirectoryListings& directory_listings, std::string tail)
      : listings(directory_listings),
        command_tail(std::move(tail)),
        drives(map),
        console(1),
        keyboard(0),
        progress(2),
        search(drives, listings),
        disk_space(drives,
                   [&dos](std::string_view line) { dos.WriteScreen(line); }),
        files(drives, listings, console) {
    drives.OpenAheadFrom(&listings);
  }

  // Not owned. The caller's object is handed on to search, files and drives, so it must outlive
  // the HostDos.
  DirectoryListings& listings;
  std::string command_tail;
  HostDrives drives;
  HostConsole console;
  HostKeyboard keyboard;
  ProgressLine progress;
  HostSearch search;
  HostDiskSpace disk_space;
  // Declared last, so gone first: files the program left open are closed
  // while the console is still there.
  RunFiles files;
};

// Hands *this to the State while state_ is still empty. The lambda for disk_space keeps only the
// reference and must not run before this constructor is done, since WriteScreen goes through
// state_. The reference also ties the State to this address, which holds because the unique_ptr
// member and the declared destructor leave a HostDos neither copyable nor movable.
HostDos::HostDos(const DriveMap& drives, DirectoryListings& listings,
                 std::string command_tail)
    : state_(std::make_unique<State>(*this, drives, listings,
                                     std::move(command_tail))) {}

// The console flushes and the keyboard gives the terminal back as the
// state goes.
HostDos::~HostDos() = default;

void HostDos::EnableKeyboard() { state_->keyboard.Enable(); }

bool HostDos::ConsoleFailed() const { return state_->console.failed(); }

std::string HostDos::CommandTail() { return state_->command_tail; }

TimeOfDay HostDos::GetTime() { return HostTimeOfDay(); }

CalendarDate HostDos::GetDate() { return HostDate(); }

// A line that disk_space has to say comes back through WriteScreen, so it erases the progress line
// first. The same HostDiskSpace serves every call; a new one per call would lose the note that the
// line was said.
DiskFreeSpace HostDos::GetDiskFreeSpace(uint8_t drive_number) {
  return state_->disk_space.Of(drive_number);
}

void HostDos::WriteConsole(std::string_view bytes) {
  // Erased before the bytes are handed over, or text written out by the console could run into a
  // progress line on the same terminal.
  state_->progress.Erase();
  state_->console.Write(bytes);
}

void HostDos::FlushConsole() { state_->console.Flush(); }

void HostDos::WriteScreen(std::string_view bytes) {
  state_->progress.Erase();
  // The text below goes straight to descriptor 2, past the console. Flushing first keeps the order
  // of the calls when both end on one terminal: WriteConsole("a"), then WriteScreen("b") shows a
  // before b.
  state_->console.Flush();
  WriteAllToFd(2, bytes);
}

void HostDos::ShowProgress(const ProgressFigures& figures) {
  // With the progress line off this returns before the flush, so the call leaves the console as it
  // was.
  if (!state_->progress.enabled()) return;
  // What the console holds goes out first, so no line is drawn before it.
  state_->console.Flush();
  state_->progress.Show(figures);
}

void HostDos::EndProgress() { state_->progress.Erase(); }

bool HostDos::KeyWaiting() { return state_->keyboard.KeyWaiting(); }

int HostDos::ReadKey() { return state_->keyboard.ReadKey(); }

DosResult HostDos::ChangeDirectory(std::string_view path) {
  return state_->search.ChangeDirectory(path);
}

DosResult HostDos::FindFirst(std::string_view pattern, uint8_t attributes,
                             std::string& name) {
  return state_->search.FindFirst(pattern, attributes, name);
}

DosResult HostDos::FindSubDirectories(std::string_view pattern,
                                      uint8_t attributes,
                                      std::vector<std::string>& names) {
  return state_->search.FindSubDirectories(pattern, attributes, names);
}

// Takes no pattern: it goes on from what FindFirst left in search, so FindFirst has to come before
// it.
DosResult HostDos::FindNext(std::string& name) {
  return state_->search.FindNext(name);
}

uint8_t HostDos::EntryAttribute() { return state_->search.EntryAttribute(); }

// Answered from the drives alone. The place of a running FindFirst and FindNext is kept in search,
// which this call is not given.
DosResult HostDos::QueryAttribute(std::string_view path, uint8_t attributes,
                                  uint8_t& attribute) {
  return QueryEntryAttribute(state_->drives, path, attributes, attribute);
}

DosResult HostDos::TrueName(std::string_view path, std::string& full) {
  return SpellTrueName(state_->drives, path, full);
}

DosResult HostDos::DriveRoot(std::string_view drive, std::string& host_path) {
  return HostRootOfDrive(state_->drives, drive, host_path);
}

DosResult HostDos::ResolveFile(std::string_view path, ResolvedFile& resolved) {
  return state_->files.ResolveFile(path, resolved);
}

DosResult HostDos::DeleteFile(std::string_view path) {
  return state_->files.DeleteFile(path);
}

DosResult HostDos::RenameFile(std::string_view from, std::string_view to) {
  return state_->files.RenameFile(from, to);
}

DosResult HostDos::OpenReplace(std::string_view path, bool exclusive,
                               FileHandle& handle) {
  return state_->files.OpenReplace(path, exclusive, handle);
}

DosResult HostDos::OpenAppend(std::string_view path, FileHandle& handle) {
  return state_->files.OpenAppend(path, handle);
}

DosResult HostDos::OpenTemporary(std::string_view path, FileHandle& handle) {
  return state_->files.OpenTemporary(path, handle);
}

DosResult HostDos::CheckFileTarget(std::string_view path, ExistingEntry accept,
                                   FileTarget& target) {
  return state_->files.CheckFileTarget(path, accept, target);
}

DosResult HostDos::WriteFile(FileHandle handle, std::string_view bytes) {
  return state_->files.WriteFile(handle, bytes);
}

DosResult HostDos::CloseFile(FileHandle handle) {
  return state_->files.CloseFile(handle);
}

// Judged from the path alone, with neither the drives nor the open files passed on; HandleIsDevice
// is the question for a handle already open.
bool HostDos::IsDeviceName(std::string_view path) {
  return DeviceNamed(path) != DeviceName::kNone;
}

bool HostDos::HandleIsDevice(FileHandle handle) {
  return state_->files.HandleIsDevice(handle);
}

}  // namespace plenzor::platform
