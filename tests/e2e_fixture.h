// A volume and a working directory side by side in one temporary tree: the
// drive F: maps the volume, the run's working directory (drive C:'s current
// directory, where the report file goes) is outside it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testing/report_lines.h"
#include "testing/temp_dir.h"

namespace plenzor::e2e {

using testing::EchoLine;
using testing::ReportLine;

class VolumeRunTest : public ::testing::Test {
 public:
  // Volume-relative helpers.
  void Dir(const std::string& path) { tree_.MakeDir("vol/" + path); }
  void File(const std::string& path, uint64_t size,
            std::optional<uid_t> uid = std::nullopt) {
    tree_.MakeSparseFile("vol/" + path, size, uid);
  }

 protected:
  void SetUp() override {
    tree_.MakeDir("vol");
    tree_.MakeDir("work");
    SetOwners({{CurrentUid(), "SUPERVISOR"}});
  }

  // The user database the emulated server answers owner lookups from.
  void SetOwners(const std::map<uid_t, std::string>& names) {
    std::string passwd;
    for (const auto& [uid, name] : names) {
      passwd += name + ":x:" + std::to_string(uid) + ":100::/:/bin/sh\n";
    }
    tree_.MakeFile("bindery", passwd);
  }

  Environment Env() const {
    return {{"PLENZOR_VOLUMES", "SYS=" + tree_.Path("vol")},
            {"PLENZOR_DRIVES", "F=SYS:"},
            {"PLENZOR_BINDERY", tree_.Path("bindery")}};
  }

  RunResult Run(const std::vector<std::string>& args) const {
    return RunPlenzor(args, Env(), tree_.Path("work"));
  }

  std::string Report() const {
    return ReadFile(tree_.Path("work/PLENZOR.DAT"));
  }

  testing::TempDir tree_;
};

}  // namespace plenzor::e2e
