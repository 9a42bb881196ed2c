// The real host layer over a temporary directory for the report tests:
// drive F: is the volume SYS, whose root is the temporary directory, under
// a ScriptedDos (the console captured, the clock scripted, a write or a
// delete made to fail).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_time_error.h"
#include "platform/dos_host/host_dos.h"
#include "platform/listings/directory_listings.h"
#include "platform/volumes/drive_map.h"
#include "testing/scripted_dos.h"
#include "testing/temp_dir.h"

namespace plenzor::report {

using testing::ScriptedDos;

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    std::string volumes = "SYS=" + temp_.path();
    auto parsed =
        platform::DriveMap::Parse(volumes.c_str(), "F=SYS:", temp_.path());
    if (!parsed) {
      ADD_FAILURE() << parsed.why();
      return;
    }
    drives_ = std::move(*parsed);
    host_ = std::make_unique<platform::HostDos>(*drives_, listings_, "");
    dos_ = std::make_unique<ScriptedDos>(*host_);
  }

  std::string ReadFile(std::string_view name) const {
    return temp_.ReadFile(name);
  }

  testing::TempDir temp_;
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
