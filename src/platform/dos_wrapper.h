// Forwards every DOS service to another Dos. Tests derive from it and
// override the one service they want to fault or script.
#pragma once

#include "platform/dos.h"

namespace plenzor::platform {

class DosWrapper : public Dos {
 public:
  explicit DosWrapper(Dos& inner) : inner_(inner) {}

  std::string CommandTail() override { return inner_.CommandTail(); }
  TimeOfDay GetTime() override { return inner_.GetTime(); }
  CalendarDate GetDate() override { return inner_.GetDate(); }
  DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override {
    return inner_.GetDiskFreeSpace(drive);
  }
  uint16_t ChangeDirectory(std::string_view path) override {
    return inner_.ChangeDirectory(path);
  }
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes,
                     std::string& name) override {
    return inner_.FindFirst(pattern, attributes, name);
  }
  uint16_t FindNext(std::string& name) override { return inner_.FindNext(name); }
  uint8_t EntryAttribute() override { return inner_.EntryAttribute(); }
  uint16_t QueryAttribute(std::string_view path, uint8_t attributes,
                          uint8_t& attribute) override {
    return inner_.QueryAttribute(path, attributes, attribute);
  }
  uint16_t TrueName(std::string_view path, std::string& full) override {
    return inner_.TrueName(path, full);
  }
  uint16_t DeleteFile(std::string_view path) override {
    return inner_.DeleteFile(path);
  }
  uint16_t OpenReplace(std::string_view path, bool exclusive,
                       FileHandle& handle) override {
    return inner_.OpenReplace(path, exclusive, handle);
  }
  uint16_t OpenAppend(std::string_view path, FileHandle& handle) override {
    return inner_.OpenAppend(path, handle);
  }
  uint16_t WriteFile(FileHandle handle, std::string_view bytes) override {
    return inner_.WriteFile(handle, bytes);
  }
  uint16_t CloseFile(FileHandle handle) override {
    return inner_.CloseFile(handle);
  }
  void WriteConsole(std::string_view bytes) override {
    inner_.WriteConsole(bytes);
  }
  void FlushConsole() override { inner_.FlushConsole(); }
  void WriteScreen(std::string_view bytes) override { inner_.WriteScreen(bytes); }
  bool KeyWaiting() override { return inner_.KeyWaiting(); }
  int ReadKey() override { return inner_.ReadKey(); }

 protected:
  Dos& inner_;
};

}  // namespace plenzor::platform
