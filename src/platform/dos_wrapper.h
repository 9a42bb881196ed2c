// Forwards every DOS service to another Dos. Tests derive from it and
// override the one service they want to fault or script.
#pragma once

#include "platform/dos.h"

namespace plenzor::platform {

// The wrapper keeps nothing but the reference, so searches, handles and console state all live in
// the inner Dos and calls reach it in the order they were made. A derived override sees only calls
// that come through the wrapper: when the inner Dos calls one of its own services, that call goes
// straight to its own method.
class DosWrapper : public Dos {
 public:
  // Keeps a reference without owning it, so the inner Dos must outlive the wrapper.
  explicit DosWrapper(Dos& inner) : inner_(inner) {}

  std::string CommandTail() override { return inner_.CommandTail(); }
  TimeOfDay GetTime() override { return inner_.GetTime(); }
  CalendarDate GetDate() override { return inner_.GetDate(); }
  DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override {
    return inner_.GetDiskFreeSpace(drive);
  }
  DosResult ChangeDirectory(std::string_view path) override {
    return inner_.ChangeDirectory(path);
  }
  // FindNext and EntryAttribute take no pattern, so what they answer depends on a search kept in
  // the inner Dos. An override that makes up its own entries here has to override those two as
  // well.
  DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                      std::string& name) override {
    return inner_.FindFirst(pattern, attributes, name);
  }
  DosResult FindNext(std::string& name) override {
    return inner_.FindNext(name);
  }
  uint8_t EntryAttribute() override { return inner_.EntryAttribute(); }
  DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                           uint8_t& attribute) override {
    return inner_.QueryAttribute(path, attributes, attribute);
  }
  DosResult TrueName(std::string_view path, std::string& full) override {
    return inner_.TrueName(path, full);
  }
  DosResult DeleteFile(std::string_view path) override {
    return inner_.DeleteFile(path);
  }
  DosResult RenameFile(std::string_view from, std::string_view to) override {
    return inner_.RenameFile(from, to);
  }
  DosResult OpenTemporary(std::string_view path, FileHandle& handle) override {
    return inner_.OpenTemporary(path, handle);
  }
  DosResult CheckFileTarget(std::string_view path, ExistingEntry accept,
                            FileTarget& target) override {
    return inner_.CheckFileTarget(path, accept, target);
  }
  bool IsDeviceName(std::string_view path) override {
    return inner_.IsDeviceName(path);
  }
  void ShowProgress(const ProgressFigures& figures) override {
    inner_.ShowProgress(figures);
  }
  void EndProgress() override { inner_.EndProgress(); }
  // The handle is the inner Dos's own and passes through unchanged. An override that hands out a
  // handle of its own must also catch it in WriteFile, CloseFile and HandleIsDevice, or the inner
  // Dos is given a number it never issued.
  DosResult OpenReplace(std::string_view path, bool exclusive,
                        FileHandle& handle) override {
    return inner_.OpenReplace(path, exclusive, handle);
  }
  DosResult OpenAppend(std::string_view path, FileHandle& handle) override {
    return inner_.OpenAppend(path, handle);
  }
  DosResult WriteFile(FileHandle handle, std::string_view bytes) override {
    return inner_.WriteFile(handle, bytes);
  }
  DosResult CloseFile(FileHandle handle) override {
    return inner_.CloseFile(handle);
  }
  void WriteConsole(std::string_view bytes) override {
    inner_.WriteConsole(bytes);
  }
  void FlushConsole() override { inner_.FlushConsole(); }
  void WriteScreen(std::string_view bytes) override {
    inner_.WriteScreen(bytes);
  }
  bool HandleIsDevice(FileHandle handle) override {
    return inner_.HandleIsDevice(handle);
  }
  bool KeyWaiting() override { return inner_.KeyWaiting(); }
  int ReadKey() override { return inner_.ReadKey(); }

 protected:
  // Protected, so that an override can fault one call and forward the others itself.
  Dos& inner_;
};

}  // namespace plenzor::platform
