// Requests to stop (SIGTERM, SIGINT, SIGHUP) that come while the export is
// written or renamed, over the real host layer and its signal handlers: the
// run ends with the request's status, the old export stays and no temporary
// file is left. The wrapper raises the signals at one call of the export's
// write, so nothing depends on timing; each run is a child process, since a
// pending request cannot be taken back and a second one ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dos_host/interrupt.h"
#include "platform/dos_wrapper.h"
#include "platform/volumes/drive_map.h"
#include "run/host_platform.h"
#include "run/run_driver.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

// Raises `signals` just before the export's `call` (WriteFile of the
// temporary file, or RenameFile) goes to the host.
class SignallingDos : public platform::DosWrapper {
 public:
  SignallingDos(platform::Dos& inner, std::string call,
                std::vector<int> signals)
      : DosWrapper(inner), call_(std::move(call)), signals_(signals) {}

  std::string CommandTail() override {
    return "f: /s /o:c:report.dat /e:c:usage.csv";
  }
  void WriteConsole(std::string_view) override {}
  void FlushConsole() override {}
  void WriteScreen(std::string_view) override {}
  bool KeyWaiting() override { return false; }

  platform::DosResult OpenTemporary(std::string_view path,
                                    platform::FileHandle& handle) override {
    const platform::DosResult error = inner_.OpenTemporary(path, handle);
    if (error == platform::DosError::kNone) temporary_ = handle;
    return error;
  }
  platform::DosResult WriteFile(platform::FileHandle handle,
                                std::string_view bytes) override {
    if (call_ == "WriteFile" && temporary_ == handle) Raise();
    return inner_.WriteFile(handle, bytes);
  }
  platform::DosResult RenameFile(std::string_view from,
                                 std::string_view to) override {
    if (call_ == "RenameFile") Raise();
    return inner_.RenameFile(from, to);
  }

 private:
  void Raise() {
    for (int signo : signals_) raise(signo);
  }
  std::string call_;
  std::vector<int> signals_;
  std::optional<platform::FileHandle> temporary_;
};

TEST(ExportInterruptDeathTest, ARequestDuringTheWriteOrRenameEndsTheRun) {
  const struct {
    const char* call;
    std::vector<int> signals;
    int status;
  } cases[] = {
      {"WriteFile", {SIGTERM}, 128 + SIGTERM},
      {"WriteFile", {SIGHUP, SIGINT}, 128 + SIGINT},  // the second at once
      {"RenameFile", {SIGINT}, 128 + SIGINT},
      {"RenameFile", {SIGTERM, SIGTERM}, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    temp.MakeDir("vol/A");
    temp.MakeFile("vol/A/a1", "12345");
    temp.MakeFile("USAGE.CSV", "old");
    const auto map = platform::DriveMap::Parse(
        ("SYS=" + temp.Path("vol")).c_str(), "F=SYS:", temp.path());
    ASSERT_TRUE(map) << map.why();
    EXPECT_EXIT(
        {
          platform::InstallInterruptHandlers();
          HostPlatform host(*map, "", platform::Bindery());
          if (host.dos().ChangeDirectory("C:" + temp.path()) !=
              platform::DosError::kNone) {
            _exit(1);
          }
          SignallingDos dos(host.dos(), c.call, c.signals);
          // As the program's entry ends a run.
          try {
            RunProgram(dos, host.server());
            platform::CheckInterrupt();
            _exit(0);
          } catch (const platform::Interrupted& interrupted) {
            _exit(128 + interrupted.signal_number);
          }
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.call << " " << c.signals.size();
    EXPECT_EQ(temp.ReadFile("USAGE.CSV"), "old") << c.call;
    EXPECT_EQ(temp.ReadFile("USAGE.CSV.PART"), "<missing>") << c.call;
    EXPECT_NE(temp.ReadFile("REPORT.DAT"), "<missing>") << c.call;
  }
}

}  // namespace
}  // namespace plenzor
