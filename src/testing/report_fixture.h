// The real host layer over a temporary directory for the report tests:
// drive F: is the volume SYS, whose root is the temporary directory. The
// console is captured, the clock is scripted, and a write can be made to
// fail.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_wrapper.h"
#include "platform/host/drive_map.h"
#include "platform/host/directory_listing.h"
#include "platform/host/host_dos.h"
#include "testing/temp_dir.h"
#include "common/run_time_error.h"

namespace plenzor::report {

class ScriptedDos : public platform::DosWrapper {
 public:
  using DosWrapper::DosWrapper;

  void WriteConsole(std::string_view bytes) override { console.append(bytes); }
  void FlushConsole() override {}
  platform::TimeOfDay GetTime() override { return time; }
  platform::CalendarDate GetDate() override { return date; }
  platform::DosError WriteFile(platform::FileHandle handle,
                     std::string_view bytes) override {
    if (writes_before_failure == 0) return write_failure;
    if (writes_before_failure > 0) --writes_before_failure;
    return inner_.WriteFile(handle, bytes);
  }

  platform::DosError DeleteFile(std::string_view path) override {
    if (delete_failure != platform::DosError::kNone) return delete_failure;
    return inner_.DeleteFile(path);
  }
  platform::DosError OpenReplace(std::string_view path, bool exclusive,
                       platform::FileHandle& handle) override {
    replace_exclusive.push_back(exclusive);
    return inner_.OpenReplace(path, exclusive, handle);
  }

  std::string console;
  std::vector<bool> replace_exclusive;  // of every OpenReplace, in order
  platform::DosError delete_failure = platform::DosError::kNone;
  platform::TimeOfDay time{14, 3, 26, 60};
  platform::CalendarDate date{1997, 5, 21};
  // -1: every write goes through; n: the n+1st write fails.
  int writes_before_failure = -1;
  platform::DosError write_failure = platform::DosError::kDiskFull;
};

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    std::string error;
    std::string volumes = "SYS=" + temp_.path();
    drives_ = platform::DriveMap::Parse(volumes.c_str(), "F=SYS:",
                                        temp_.path(), error);
    if (!drives_) {
      ADD_FAILURE() << error;
      return;
    }
    host_ = std::make_unique<platform::HostDos>(*drives_, listings_, "");
    dos_ = std::make_unique<ScriptedDos>(*host_);
  }

  std::string ReadFile(std::string_view name) const {
    return temp_.ReadFile(name);
  }

  platform::TestTempDir temp_;
  std::optional<platform::DriveMap> drives_;
  platform::DirectoryListings listings_;
  std::unique_ptr<platform::HostDos> host_;
  std::unique_ptr<ScriptedDos> dos_;
};

// Runs `action`, which must raise the run-time error `number` at `place`.
template <typename Action>
void ExpectRunTimeError(ErrorNumber number, FailurePlace place, Action action) {
  try {
    action();
    ADD_FAILURE() << "no run-time error, expected " << NumberOf(number);
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number, number);
    EXPECT_EQ(error.place, place);
  }
}

}  // namespace plenzor::report
