// The DOS services over the Linux host. C: is the local drive (the host's
// "/", the current drive, with the process's working directory as its
// current directory); the network drives come from the DriveMap; every other
// letter is an invalid drive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/linux/host_files.h"
#include "platform/listings/directory_listings.h"
#include "platform/volumes/drive_map.h"

namespace plenzor::platform {

class HostDos : public Dos {
 public:
  // command_tail: the program's arguments joined by single blanks.
  HostDos(const DriveMap& drives, DirectoryListings& listings,
          std::string command_tail);
  ~HostDos() override;  // restores the terminal if the keyboard changed it

  // When standard input is a terminal: non-canonical mode without echo, so
  // keys can be polled. Never called by tests that do not want it.
  void EnableKeyboard();

  // Whether writing standard output failed (a closed pipe, a full disk):
  // the console has said nothing since.
  bool ConsoleFailed() const;

  // Beside the DOS services, for the program's other files on the host
  // (the history): the directory a DOS file path's entry is in, held open
  // as the walk reaches directories (no link followed), and the entry's
  // host name; and the host directory a drive's root is.
  DosResult ResolveFile(std::string_view path, ResolvedFile& resolved);
  DosResult DriveRoot(std::string_view drive, std::string& host_path);

  // Dos (see dos.h).
  std::string CommandTail() override;
  TimeOfDay GetTime() override;
  CalendarDate GetDate() override;
  DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override;
  DosResult ChangeDirectory(std::string_view path) override;
  DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                      std::string& name) override;
  DosResult FindNext(std::string& name) override;
  uint8_t EntryAttribute() override;
  DosResult FindSubDirectories(std::string_view pattern, uint8_t attributes,
                               std::vector<std::string>& names) override;
  DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                           uint8_t& attribute) override;
  DosResult TrueName(std::string_view path, std::string& full) override;
  DosResult DeleteFile(std::string_view path) override;
  DosResult RenameFile(std::string_view from, std::string_view to) override;
  DosResult OpenReplace(std::string_view path, bool exclusive,
                        FileHandle& handle) override;
  DosResult OpenAppend(std::string_view path, FileHandle& handle) override;
  DosResult OpenTemporary(std::string_view path, FileHandle& handle) override;
  DosResult CheckFileTarget(std::string_view path, ExistingEntry accept,
                            FileTarget& target) override;
  DosResult WriteFile(FileHandle handle, std::string_view bytes) override;
  DosResult CloseFile(FileHandle handle) override;
  bool HandleIsDevice(FileHandle handle) override;
  bool IsDeviceName(std::string_view path) override;
  void ShowProgress(const ProgressFigures& figures) override;
  void EndProgress() override;
  void WriteConsole(std::string_view bytes) override;
  void FlushConsole() override;
  void WriteScreen(std::string_view bytes) override;
  bool KeyWaiting() override;
  int ReadKey() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plenzor::platform
