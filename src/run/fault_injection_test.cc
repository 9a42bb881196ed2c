// One fixed run over the real host layer, failed at each DOS service call
// and each shell request in turn, one at a time: every such run must end
// with a documented ending, leave a report file of whole lines, an export
// that is whole or absent and no temporary file, and (under the sanitizers)
// no report.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos_wrapper.h"
#include "platform/shell_wrapper.h"
#include "platform/volumes/drive_map.h"
#include "run/host_platform.h"
#include "run/run_driver.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

// Counts the calls that can fail and fails the one numbered fail_at.
class FaultyDos : public platform::DosWrapper {
 public:
  FaultyDos(platform::Dos& inner, int fail_at)
      : DosWrapper(inner), fail_at_(fail_at) {}

  // This fixed command line is not counted as a call that can fail. The report and the export are
  // named without a directory, so both land in C:'s current directory, which Run sets.
  std::string CommandTail() override {
    return "f: /o:c:report.dat /e:c:usage.csv";
  }
  void WriteConsole(std::string_view bytes) override { console.append(bytes); }
  void FlushConsole() override {}
  void WriteScreen(std::string_view bytes) override { screen.append(bytes); }
  bool KeyWaiting() override { return false; }

  // The answer has no error code to carry, so the failing call gives a default-made DiskFreeSpace
  // instead.
  platform::DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override {
    if (Fails()) return platform::DiskFreeSpace{};
    return inner_.GetDiskFreeSpace(drive);
  }
  // Fails() is asked first, so the failing call never reaches the host and the current directory
  // stays as it was. The DosError turns into a DosResult, the type of the other arm.
  platform::DosResult ChangeDirectory(std::string_view path) override {
    return Fails() ? platform::DosError::kPathNotFound
                   : inner_.ChangeDirectory(path);
  }
  // On the failing call `name` is left untouched, so the caller has to go by the result alone.
  platform::DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                                std::string& name) override {
    return Fails() ? platform::DosError::kAccessDenied
                   : inner_.FindFirst(pattern, attributes, name);
  }
  platform::DosResult FindNext(std::string& name) override {
    return Fails() ? platform::DosError::kGeneralFailure
                   : inner_.FindNext(name);
  }
  platform::DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                                     uint8_t& attribute) override {
    return Fails() ? platform::DosError::kFileNotFound
                   : inner_.QueryAttribute(path, attributes, attribute);
  }
  // A failure here need not end the run: for the report file, FixReportFileFullPath in the run
  // driver falls back to the name as it was given.
  platform::DosResult TrueName(std::string_view path,
                               std::string& full) override {
    return Fails() ? platform::DosError::kInvalidDrive
                   : inner_.TrueName(path, full);
  }
  platform::DosResult DeleteFile(std::string_view path) override {
    return Fails() ? platform::DosError::kAccessDenied
                   : inner_.DeleteFile(path);
  }
  // On the failing call nothing is opened or replaced and `handle` is not set, so there is nothing
  // for the caller to close.
  platform::DosResult OpenReplace(std::string_view path, bool exclusive,
                                  platform::FileHandle& handle) override {
    return Fails() ? platform::DosError::kTooManyOpenFiles
                   : inner_.OpenReplace(path, exclusive, handle);
  }
  platform::DosResult OpenTemporary(std::string_view path,
                                    platform::FileHandle& handle) override {
    return Fails() ? platform::DosError::kDiskFull
                   : inner_.OpenTemporary(path, handle);
  }
  platform::DosResult CheckFileTarget(std::string_view path,
                                      platform::ExistingEntry accept,
                                      platform::FileTarget& target) override {
    return Fails() ? platform::DosError::kAccessDenied
                   : inner_.CheckFileTarget(path, accept, target);
  }
  // The failing call renames nothing, so a file waiting under `from` stays there until the run
  // removes it.
  platform::DosResult RenameFile(std::string_view from,
                                 std::string_view to) override {
    return Fails() ? platform::DosError::kAccessDenied
                   : inner_.RenameFile(from, to);
  }
  platform::DosResult OpenAppend(std::string_view path,
                                 platform::FileHandle& handle) override {
    return Fails() ? platform::DosError::kPathNotFound
                   : inner_.OpenAppend(path, handle);
  }
  // The failing call writes no byte at all: it is a write lost whole, not one cut short. Later
  // writes go through again.
  platform::DosResult WriteFile(platform::FileHandle handle,
                                std::string_view bytes) override {
    return Fails() ? platform::DosError::kDiskFull
                   : inner_.WriteFile(handle, bytes);
  }
  platform::DosResult CloseFile(platform::FileHandle handle) override {
    // The handle is given back whatever the answer says.
    const platform::DosResult closed = inner_.CloseFile(handle);
    // The call is counted after the real close, so at the chosen number a close that worked is
    // still told as a full disk. At other numbers the host's own answer is passed on.
    return Fails() ? platform::DosError::kDiskFull : closed;
  }

  int calls() const { return calls_; }
  std::string console;
  std::string screen;

 private:
  // The count moves on at a failure too, so exactly one call fails. With fail_at_ 2, calls 0 and 1
  // pass, the third call fails and call 3 passes again. With -1 nothing fails, as the count starts
  // at 0 and only grows.
  bool Fails() { return calls_++ == fail_at_; }
  int fail_at_;
  int calls_ = 0;
};

// The same scheme for the file server. Its count is separate from that of FaultyDos, and both
// kinds of request share it, so fail_at numbers the requests in the order the run makes them. On a
// failing request `reply` is left as the caller made it.
class FaultyShell : public platform::ShellWrapper {
 public:
  FaultyShell(platform::NetWareShell& inner, int fail_at)
      : ShellWrapper(inner), fail_at_(fail_at) {}
  platform::CompletionCode DirectoryServices(
      std::span<const uint8_t> request, std::span<uint8_t> reply) override {
    return Fails() ? platform::CompletionCode::kInvalidPath
                   : inner_.DirectoryServices(request, reply);
  }
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    return Fails() ? platform::CompletionCode::kDirectoryIoError
                   : inner_.ServerServices(request, reply);
  }
  int calls() const { return calls_; }

 private:
  bool Fails() { return calls_++ == fail_at_; }
  int fail_at_;
  int calls_ = 0;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  // Four files of 4, 5, 1 and 2 bytes, 12 in all, in three blocks: the root's own file, A with SUB
  // below it, and B. That gives the run a root scan, a nested walk and a step from one block to
  // the next.
  void SetUp() override {
    temp_.MakeDir("vol/A/SUB");
    temp_.MakeDir("vol/B");
    temp_.MakeFile("vol/root.txt", "root");
    temp_.MakeFile("vol/A/a1", "12345");
    temp_.MakeFile("vol/A/SUB/s1", "1");
    temp_.MakeFile("vol/B/b1", "22");
    const std::string volumes = "SYS=" + temp_.Path("vol");
    auto parsed =
        platform::DriveMap::Parse(volumes.c_str(), "F=SYS:", temp_.path());
    ASSERT_TRUE(parsed) << parsed.why();
    map_ = std::move(*parsed);
  }

  // One run with the DOS call dos_fault (or the shell request shell_fault)
  // failing; -1 fails none. Gives the ending; counts go to the out-params.
  Ending Run(int dos_fault, int shell_fault, int* dos_calls = nullptr,
             int* shell_calls = nullptr) {
    // Files of the run before must go first, or the checks after this run could pass on old
    // output. Removing a file that is not there is no error.
    std::filesystem::remove(temp_.Path("REPORT.DAT"));
    std::filesystem::remove(temp_.Path("USAGE.CSV"));
    // A new host for each run has its own DirectoryListings, so no listing of an earlier run is
    // reused and call numbers can be compared between runs.
    HostPlatform host(*map_, "", platform::Bindery());
    // Only calls made through the wrappers are numbered. The ChangeDirectory below goes straight
    // to the host, so it can neither fail by injection nor shift the numbers.
    FaultyDos dos(host.dos(), dos_fault);
    FaultyShell shell(host.server(), shell_fault);
    // The report goes to C:'s current directory: the temporary directory.
    EXPECT_EQ(host.dos().ChangeDirectory("C:" + temp_.path()),
              platform::DosError::kNone);
    const Ending ending = RunProgram(dos, shell);
    if (dos_calls != nullptr) *dos_calls = dos.calls();
    if (shell_calls != nullptr) *shell_calls = shell.calls();
    return ending;
  }

  // The export is whole or not there, and its temporary file never is.
  void ExpectWholeExport(const std::string& what) {
    // Run does not remove this file beforehand, so one left behind by an earlier run would be seen
    // here too.
    EXPECT_EQ(temp_.ReadFile("USAGE.CSV.PART"), "<missing>") << what;
    const std::string csv = temp_.ReadFile("USAGE.CSV");
    if (csv == "<missing>") return;
    // The row that starts with "*,*," is taken as the mark of a whole export. The line end before
    // it makes sure that it starts a row and is not text inside one.
    EXPECT_NE(csv.find("\r\n*,*,"), std::string::npos) << what << ": " << csv;
  }

  // A missing or empty report passes, since a run may fail before its first line is written.
  // Otherwise the last bytes must be a line end.
  void ExpectWholeLines(const std::string& what) {
    const std::string report = temp_.ReadFile("REPORT.DAT");
    if (report == "<missing>") return;
    EXPECT_TRUE(report.empty() || report.ends_with("\r\n"))
        << what << ": " << report;
  }

  testing::TempDir temp_;
  // Optional because the map exists only once SetUp has parsed it. Run dereferences it without
  // asking: googletest skips the test body when an ASSERT in SetUp fails.
  std::optional<platform::DriveMap> map_;
};

TEST_F(FaultInjectionTest, EveryFailureEndsTheRunCleanly) {
  int dos_calls = 0;
  int shell_calls = 0;
  // The run without a fault comes first: its counts are the bounds of both loops below.
  ASSERT_EQ(Run(-1, -1, &dos_calls, &shell_calls), Ending::kNormal);
  // ExpectWholeExport accepts an absent export, so this shows that the command line does produce
  // one when nothing fails.
  ASSERT_NE(temp_.ReadFile("USAGE.CSV"), "<missing>");
  // Guards against loops that would pass because there was next to nothing to fail.
  ASSERT_GT(dos_calls, 10);
  ASSERT_GT(shell_calls, 10);
  // kUsage and kFarExit are left out, so a fault that leads to either fails the test.
  const auto documented = [](Ending ending) {
    return ending == Ending::kNormal ||
           ending == Ending::kNormalWithOmissions ||
           ending == Ending::kVolumePathFailure ||
           ending == Ending::kRootSubDirsTrap ||
           ending == Ending::kUntrappedFailure;
  };
  // kNormal is allowed here, unlike for shell requests below: the run may get over a failed DOS
  // call with nothing left out.
  for (int k = 0; k < dos_calls; ++k) {
    const Ending ending = Run(k, -1);
    EXPECT_TRUE(documented(ending)) << "DOS call " << k;
    ExpectWholeLines("DOS call " + std::to_string(k));
    ExpectWholeExport("DOS call " + std::to_string(k));
  }
  for (int k = 0; k < shell_calls; ++k) {
    const Ending ending = Run(-1, k);
    EXPECT_TRUE(documented(ending)) << "shell request " << k;
    // A failed request is a "CCode =" line or a volume path failure: never
    // an untrapped failure, and never a normal end that says all is well.
    EXPECT_NE(ending, Ending::kNormal) << "shell request " << k;
    EXPECT_NE(ending, Ending::kUntrappedFailure) << "shell request " << k;
    ExpectWholeLines("shell request " + std::to_string(k));
  }
}

}  // namespace
}  // namespace plenzor
