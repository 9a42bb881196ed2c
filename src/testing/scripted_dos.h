// A DosWrapper with the knobs the report and run-driver tests turn: the
// command tail, the clock, the console and screen captured, a refused
// directory, failing deletes, writes, closes and attribute queries, an invalid
// disk, and an Esc after a number of keyboard polls. Everything else goes
// to the inner Dos.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_wrapper.h"

namespace plenzor::testing {

class ScriptedDos : public platform::DosWrapper {
 public:
  explicit ScriptedDos(platform::Dos& inner, std::string tail = "")
      : DosWrapper(inner), command_tail(std::move(tail)) {}

  std::string CommandTail() override { return command_tail; }
  platform::TimeOfDay GetTime() override { return time; }
  platform::CalendarDate GetDate() override { return date; }
  platform::DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override {
    if (invalid_disk) return platform::DiskFreeSpace{};
    return inner_.GetDiskFreeSpace(drive);
  }

  platform::DosResult ChangeDirectory(std::string_view path) override {
    std::string_view directory = path;
    if (directory.ends_with('\\')) directory.remove_suffix(1);
    if (!refused_directory.empty() && directory == refused_directory) {
      return platform::DosError::kAccessDenied;
    }
    return inner_.ChangeDirectory(path);
  }
  platform::DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                                     uint8_t& attribute) override {
    if (attribute_failure != platform::DosError::kNone) {
      return attribute_failure;
    }
    return inner_.QueryAttribute(path, attributes, attribute);
  }

  platform::DosResult DeleteFile(std::string_view path) override {
    if (delete_failure != platform::DosError::kNone) return delete_failure;
    return inner_.DeleteFile(path);
  }
  platform::DosResult OpenReplace(std::string_view path, bool exclusive,
                                  platform::FileHandle& handle) override {
    replace_exclusive.push_back(exclusive);
    return inner_.OpenReplace(path, exclusive, handle);
  }
  platform::DosResult WriteFile(platform::FileHandle handle,
                                std::string_view bytes) override {
    if (writes_before_failure == 0) {
      return {write_failure, "writing the file: scripted"};
    }
    if (writes_before_failure > 0) --writes_before_failure;
    return inner_.WriteFile(handle, bytes);
  }
  // The handle is closed; then the close answers close_failure, if set,
  // saying "closing the file: scripted".
  platform::DosResult CloseFile(platform::FileHandle handle) override {
    platform::DosResult closed = inner_.CloseFile(handle);
    if (close_failure == platform::DosError::kNone) return closed;
    return {close_failure, "closing the file: scripted"};
  }

  void WriteConsole(std::string_view bytes) override { console.append(bytes); }
  void FlushConsole() override {}
  void WriteScreen(std::string_view bytes) override {
    if (screen_out_of_memory) {
      screen_out_of_memory = false;
      throw std::bad_alloc();
    }
    screen.append(bytes);
  }
  void ShowProgress(const ProgressFigures& figures) override {
    progress.push_back(std::to_string(figures.blocks_done) + "/" +
                       std::to_string(figures.blocks_listed) + " " +
                       std::string(figures.block) + " " +
                       std::to_string(figures.files) + " " +
                       std::to_string(figures.bytes));
    inner_.ShowProgress(figures);
  }

  // Esc once `esc_after_polls` polls have been answered "no key".
  bool KeyWaiting() override {
    if (esc_after_polls < 0) return false;
    if (esc_after_polls == 0) return true;
    --esc_after_polls;
    return false;
  }
  int ReadKey() override {
    esc_after_polls = -1;
    return platform::kEscKey;
  }

  std::string command_tail;
  platform::TimeOfDay time{14, 3, 26, 60};
  platform::CalendarDate date{1997, 5, 21};
  bool invalid_disk = false;      // every drive answers "invalid"
  std::string refused_directory;  // without a trailing backslash
  platform::DosError attribute_failure = platform::DosError::kNone;
  platform::DosError delete_failure = platform::DosError::kNone;
  std::vector<bool> replace_exclusive;  // of every OpenReplace, in order
  // -1: every write goes through; n: the n+1st write fails.
  int writes_before_failure = -1;
  platform::DosError write_failure = platform::DosError::kDiskFull;
  platform::DosError close_failure = platform::DosError::kNone;
  std::string console;
  std::string screen;
  bool screen_out_of_memory = false;  // the next WriteScreen runs out
  // Every progress figure shown: "done/listed block files bytes".
  std::vector<std::string> progress;
  int esc_after_polls = -1;  // -1: no key is ever waiting
};

}  // namespace plenzor::testing
