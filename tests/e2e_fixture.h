// A volume and a working directory side by side in one temporary tree: the
// drive F: maps the volume, the run's working directory (drive C:'s current
// directory, where the report file goes) is outside it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testing/report_lines.h"
#include "testing/temp_dir.h"

namespace plenzor::e2e {

using testing::EchoLine;
using testing::ReportLine;

// The export with its one time (the run's start) masked.
inline std::string MaskedExport(const std::string& path) {
  std::string text = ReadFile(path);
  if (!path.ends_with(".JSON") || text.empty()) return text;
  nlohmann::json json = nlohmann::json::parse(text);
  json["started"] = "masked";
  return json.dump(1);
}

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

  // Everything a run shows, times masked: its status, console (echoed
  // with a CSV export, or silent with a JSON one), report and export; and
  // its standard error apart. run makes the run from its arguments.
  struct Shown {
    std::string outputs;
    std::string err;
  };
  template <typename Run>
  Shown RunAndShow(bool csv, Run run) {
    const std::string export_file =
        tree_.Path(csv ? "work/USAGE.CSV" : "work/USAGE.JSON");
    std::filesystem::remove(tree_.Path("work/PLENZOR.DAT"));
    std::filesystem::remove(export_file);
    const std::vector<std::string> args =
        csv ? std::vector<std::string>{"F:", "/e:usage.csv"}
            : std::vector<std::string>{"F:", "/s", "/e:usage.json"};
    const RunResult result = run(args);
    return {"status " + std::to_string(result.status) + "\n" +
                MaskTimes(result.out) + "--report--\n" + MaskTimes(Report()) +
                "--export--\n" + MaskedExport(export_file),
            result.err};
  }
};

// A tree with what a walk done in pieces could get wrong.
class EdgeTreeTest : public VolumeRunTest {
 protected:
  // Blocks of several levels, files spread over them, a link, a special
  // entry, names in mixed case.
  void BuildTree() {
    File("root.txt", 10);
    for (const char* block : {"ALPHA", "beta", "Gamma"}) {
      for (int i = 0; i < 4; ++i) {
        const std::string dir = std::string(block) + "/d" + std::to_string(i);
        Dir(dir + "/deep/deeper");
        for (int f = 0; f < 15; ++f) {
          File(dir + "/f" + std::to_string(f), 100 * f + i);
        }
        File(dir + "/deep/deeper/last", 7);
      }
    }
    tree_.MakeSymlink("ALPHA", "vol/beta/link");
  }

  // BuildTree and what a walk ahead could get wrong: hard links across
  // blocks (counted at the first name the walk meets), an owner first met
  // in a later block and one no user has (with root to give owners), a
  // directory that cannot be entered, and a directory wide enough to have
  // its stats shared among threads.
  void BuildEdgeTree() {
    BuildTree();
    for (const char* name : {"Gamma/d1/hard", "beta/d2/deep/hard"}) {
      ASSERT_EQ(::link(tree_.Path("vol/ALPHA/d3/f9").c_str(),
                       tree_.Path("vol/" + std::string(name)).c_str()),
                0);
    }
    if (RunningAsRoot()) {
      SetOwners({{CurrentUid(), "SUPERVISOR"}, {4001, "JOE"}, {4002, "ANN"}});
      File("Gamma/d0/joe", 5000, 4001);
      File("Gamma/d2/deep/ann", 700, 4002);
      File("beta/d3/ann", 300, 4002);
      File("beta/d0/gone", 40, 4999);
    }
    Dir("beta/d1/SECRET");
    File("beta/d1/SECRET/hidden", 1000);
    ASSERT_EQ(::chmod(tree_.Path("vol/beta/d1/SECRET").c_str(), 0), 0);
    Dir("WIDE");
    for (int i = 0; i < 4200; ++i) File("WIDE/w" + std::to_string(i), i % 7);
  }
};

}  // namespace plenzor::e2e
