#include "run/depth_bound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/run_time_error.h"
#include "platform/dos_wrapper.h"
#include "platform/shell_records.h"
#include "platform/shell_wrapper.h"
#include "platform/volumes/drive_map.h"
#include "run/endings.h"
#include "run/host_platform.h"
#include "run/run_driver.h"
#include "testing/scripted_shell.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

using testing::ScriptedShell;
using testing::ScriptedVolume;

constexpr uint64_t kBound = kKeptDirectoriesBound;

// Refused or not, by the entries in use, the depth and what the server
// says: a kept directory is 96 bytes and each owner's share in it 40, so
// an entry in use counts max(96, 40 x depth) bytes against 4 GiB.
TEST(DepthBoundTest, ADepthIsRefusedWhereItsEstimatePassesTheBound) {
  const struct {
    uint64_t total;
    uint64_t free;
    int depth;
    bool scripted;  // false: the server knows no such handle (9Bh)
    bool refused;
  } cases[] = {
      {kBound / 120, 0, 3, true, false},  // 4 GiB less 16 bytes
      {kBound / 120 + 1, 0, 3, true, true},
      {kBound / 120 + 1001, 1000, 3, true, true},  // in use, not the total
      {kBound / 120 + 1001, 1001, 3, true, false},
      {kBound / 96, 0, 2, true, false},  // 96 bytes: the directory's own
      {kBound / 96 + 1, 0, 2, true, true},
      {kBound / 640, 0, 16, true, false},
      {kBound / 640 + 1, 0, 16, true, true},
      {uint64_t{1} << 58, 0, 16, true, true},  // x 640 held, never wrapped
      {UINT64_MAX, 0, 1, true, false},         // depth 1 keeps the blocks only
      {0, 0, 8, true, false},                  // a file system that counts none
      {1000, UINT64_MAX, 8, true, false},
      {UINT64_MAX, 0, 8, false, false},  // a server that cannot say
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.free) +
                 " /D:" + std::to_string(c.depth));
    ScriptedShell shell;
    if (c.scripted) shell.SetVolume(6, {"SYS", 8, 0, 0, c.total, c.free});
    netware::ShellGateway gateway(shell);
    try {
      CheckDepthBound(gateway, 6, c.depth);
      EXPECT_FALSE(c.refused) << "accepted";
    } catch (const RunTimeError& error) {
      EXPECT_TRUE(c.refused) << error.detail;
      EXPECT_EQ(error.number, ErrorNumber::kOutOfMemory);
      EXPECT_EQ(error.place, FailurePlace::kDepthMemory);
      EXPECT_TRUE(error.detail.starts_with("/D:" + std::to_string(c.depth) +
                                           " could keep up to "))
          << error.detail;
    }
    if (c.depth == 1) {
      EXPECT_TRUE(shell.requests.empty());
    } else {
      ASSERT_EQ(shell.requests.size(), 1u);
      EXPECT_EQ(shell.requests[0], (std::vector<uint8_t>{2, 0, 0x15, 6}));
    }
  }
}

TEST(DepthBoundTest, TheRefusalSaysTheEstimateTheEntriesAndTheWayOut) {
  ScriptedShell shell;
  shell.SetVolume(6, {"SYS", 8, 0, 0, 60'000'000, 10'000'000});
  netware::ShellGateway gateway(shell);
  try {
    CheckDepthBound(gateway, 6, 3);
    ADD_FAILURE() << "accepted";
  } catch (const RunTimeError& error) {
    // 50,000,000 entries of 120 bytes: 5722.05 MiB, shown rounded up.
    EXPECT_EQ(error.detail,
              "/D:3 could keep up to 5723 MiB of directories here (50000000 "
              "files and directories on the volume), more than 4096 MiB: "
              "give a smaller depth");
  }
}

// The real server underneath, but Get Volume Information answered from a
// ScriptedShell: a volume as large as a test needs.
class LargeVolumeShell : public platform::ShellWrapper {
 public:
  LargeVolumeShell(platform::NetWareShell& inner, uint8_t handle,
                   ScriptedVolume volume)
      : ShellWrapper(inner) {
    counts_.SetVolume(handle, std::move(volume));
  }
  platform::CompletionCode DirectoryServices(
      std::span<const uint8_t> request, std::span<uint8_t> reply) override {
    if (request.size() > 2 &&
        request[2] == platform::subfunction::kGetVolumeInformation) {
      ++volume_requests;
      return counts_.DirectoryServices(request, reply);
    }
    return inner_.DirectoryServices(request, reply);
  }
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    ++scan_requests;
    return inner_.ServerServices(request, reply);
  }
  int volume_requests = 0;
  int scan_requests = 0;

 private:
  ScriptedShell counts_;
};

class QuietDos : public platform::DosWrapper {
 public:
  QuietDos(platform::Dos& inner, std::string tail)
      : DosWrapper(inner), tail_(std::move(tail)) {}
  std::string CommandTail() override { return tail_; }
  void WriteConsole(std::string_view) override {}
  void FlushConsole() override {}
  void WriteScreen(std::string_view bytes) override { screen.append(bytes); }
  bool KeyWaiting() override { return false; }
  std::string screen;

 private:
  std::string tail_;
};

// A run refused for its depth ends before the scan: no file is scanned,
// and no report, export or history is made. The same volume is counted at
// depth 1, or where nothing keeps the directories.
TEST(DepthBoundTest, ARefusedRunEndsBeforeAnythingIsCountedOrWritten) {
  testing::TempDir temp;
  temp.MakeDir("vol/A/B");
  temp.MakeFile("vol/A/B/f", "12345");
  const auto map = platform::DriveMap::Parse(
      ("SYS=" + temp.Path("vol")).c_str(), "F=SYS:", temp.path());
  ASSERT_TRUE(map.ok()) << map.why();
  const struct {
    const char* tail;
    bool asked;
    bool refused;
  } cases[] = {
      {"f: /s /o:c:r.dat /e:c:u.csv /h:c:h.db /d:8", true, true},
      {"f: /s /o:c:r.dat /h:c:h.db /d:2", true, true},
      {"f: /s /o:c:r.dat /e:c:u.csv /d:1", false, false},
      {"f: /s /o:c:r.dat /d:8", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    HostPlatform host(*map, "", platform::Bindery());
    ASSERT_EQ(host.dos().ChangeDirectory("C:" + temp.path()),
              platform::DosError::kNone);
    QuietDos dos(host.dos(), c.tail);
    // F: is handle 6 on the emulated server; 100 million entries in use.
    LargeVolumeShell shell(host.server(), 6,
                           {"SYS", 8, 0, 0, 200'000'000, 100'000'000});
    const Ending ending = RunProgram(dos, shell, &host.history());
    EXPECT_EQ(shell.volume_requests, c.asked ? 1 : 0) << dos.screen;
    if (c.refused) {
      EXPECT_EQ(ending, Ending::kUntrappedFailure);
      EXPECT_TRUE(dos.screen.starts_with("Error 7 at pgm-ctr: 540\n/D:"))
          << dos.screen;
      EXPECT_EQ(shell.scan_requests, 0);
      for (const char* name : {"R.DAT", "U.CSV", "U.CSV.PART", "H.DB"}) {
        EXPECT_EQ(temp.ReadFile(name), "<missing>") << name;
      }
    } else {
      EXPECT_EQ(ending, Ending::kNormal) << dos.screen;
      EXPECT_NE(temp.ReadFile("R.DAT").find("Files: 1  File Size: 5"),
                std::string::npos);
    }
    std::filesystem::remove(temp.Path("R.DAT"));
  }
}

}  // namespace
}  // namespace plenzor
