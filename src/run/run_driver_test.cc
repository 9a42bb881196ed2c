// The whole run in-process over the real host layer, with faults injected
// through wrappers around the DOS services and the shell.
#include "run/run_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/listings/directory_listings.h"
#include "platform/server/emulated_server.h"
#include "platform/shell_wrapper.h"
#include "platform/volumes/drive_map.h"
#include "run/endings.h"
#include "testing/bindery_file.h"
#include "testing/report_lines.h"
#include "testing/scripted_dos.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

using testing::ReportLine;
using testing::ScriptedDos;

// Answers one kind of shell request with a fixed completion code.
class FaultyShell : public platform::ShellWrapper {
 public:
  using ShellWrapper::ShellWrapper;
  // The fault is chosen by the third byte of the request. A match returns the code at once, with
  // the reply buffer untouched and the wrapped server never asked; other requests go through to
  // the real emulated server.
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    // The size test comes first because a request of two bytes or fewer has no third byte to read.
    if (request.size() > 2 && request[2] == subfunction &&
        fault_matches(request)) {
      return static_cast<platform::CompletionCode>(code);
    }
    return inner_.ServerServices(request, reply);
  }
  uint8_t subfunction = 0;
  uint8_t code = 0;  // any byte: the shell's AL
  // By default this accepts everything, so a test that sets only subfunction and code fails each
  // such request; a test replaces it to narrow the fault to one path.
  std::function<bool(std::span<const uint8_t>)> fault_matches =
      [](std::span<const uint8_t>) { return true; };
};

// Tests lay out files and owners first, then call Run, which builds the whole stack afresh over
// them and runs the program. The results are then read from the returned Ending, Console and
// Report.
class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.MakeDir("vol");
    temp_.MakeDir("out");
  }

  // Runs the program with the command tail, the report going to G:.
  Ending Run(
      const std::string& tail, ScriptedDos** scripted = nullptr,
      const std::function<void(ScriptedDos&, FaultyShell&)>& setup = {}) {
    // The scanned tree is F: and the report goes to a separate volume, G:, so the report is never
    // among the files being counted.
    const std::string volumes =
        "SYS=" + temp_.Path("vol") + ";OUT=" + temp_.Path("out");
    auto parsed = platform::DriveMap::Parse(volumes.c_str(),
                                            "F=SYS:;G=OUT:", temp_.path());
    // A fatal ASSERT returns without a value, which a function returning Ending cannot do, hence
    // EXPECT.
    EXPECT_TRUE(parsed) << parsed.why();
    if (parsed) drives_ = std::move(*parsed);
    host_ = std::make_unique<platform::HostDos>(*drives_, listings_, "");
    // No owners given: a bindery with no users.
    if (!std::filesystem::exists(temp_.Path("passwd"))) {
      temp_.MakeFile("passwd", "");
    }
    server_ = std::make_unique<platform::EmulatedServer>(
        *drives_, listings_, testing::LoadBindery(temp_.Path("passwd")));
    dos_ = std::make_unique<ScriptedDos>(*host_, tail + " /o:g:\\report.dat");
    shell_ = std::make_unique<FaultyShell>(*server_);
    // Faults are set here, after the wrappers exist and before the program starts, since earlier
    // wrappers are replaced on each call.
    if (setup) setup(*dos_, *shell_);
    // The fixture keeps ownership, so the pointer stays usable after Run returns, until the next
    // Run or the end of the test.
    if (scripted) *scripted = dos_.get();
    return RunProgram(*dos_, *shell_);
  }

  void File(const std::string& path, size_t size) {
    temp_.MakeFile("vol/" + path, std::string(size, 'x'));
  }
  void Dir(const std::string& path) { temp_.MakeDir("vol/" + path); }
  // A report that was never created reads back as "<missing>", which tests of early endings
  // compare against.
  std::string Report() const { return temp_.ReadFile("out/REPORT.DAT"); }
  const std::string& Console() const { return dos_->console; }
  void Owners(const std::string& passwd) { temp_.MakeFile("passwd", passwd); }
  // Files made by the test belong to the process's effective user, so a passwd line with that id
  // makes the name their owner. It must come before Run, which loads the passwd file.
  void OwnMe(const std::string& name) {
    Owners(name + ":x:" + std::to_string(geteuid()) + ":0::/:/bin/sh\n");
  }

  // Declaration order matters: each object is built from ones above it, and members are destroyed
  // in reverse, so the wrappers go before what they wrap.
  testing::TempDir temp_;
  std::optional<platform::DriveMap> drives_;
  platform::DirectoryListings listings_;
  std::unique_ptr<platform::HostDos> host_;
  std::unique_ptr<platform::EmulatedServer> server_;
  std::unique_ptr<ScriptedDos> dos_;
  std::unique_ptr<FaultyShell> shell_;
};

TEST_F(RunDriverTest, OwnerLookupFailureCountsTheFileInNoOwner) {
  OwnMe("joe");
  File("a", 10);
  File("b", 20);
  const Ending ending =
      Run("f:", nullptr, [](ScriptedDos&, FaultyShell& shell) {
        shell.subfunction = 0x36;
        shell.code = 150;
      });
  EXPECT_EQ(ending, Ending::kNormalWithOmissions);
  // Two files give two lines: a failed lookup is tried again for the next file, even with the same
  // owner.
  EXPECT_NE(Console().find("\r\nCCode = 150 \r\nCCode = 150 \r\n"),
            std::string::npos)
      << Console();
  // The 19 characters from column 29 are a 6-wide file count and a 13-wide size. Both files count
  // here, 10 + 20 = 30, though no owner gets them. A missing line is too short for substr, which
  // throws and fails the test.
  EXPECT_EQ(ReportLine(Report(), "Root Directory").substr(29, 19),
            "     2           30");
  EXPECT_EQ(Report().find("joe"), std::string::npos);
  EXPECT_NE(Report().find("Files: 2  File Size: 30"), std::string::npos);
}

TEST_F(RunDriverTest, ScanErrorEndsThatDirectoryOnlyAndShowsWhenSilent) {
  OwnMe("joe");
  Dir("A");
  Dir("B");
  File("A/a", 10);
  File("B/b", 20);
  const Ending ending =
      Run("f: /s", nullptr, [](ScriptedDos&, FaultyShell& shell) {
        shell.subfunction = 0x0F;
        shell.code = 0x9C;
        shell.fault_matches = [](std::span<const uint8_t> request) {
          const std::string path(request.begin() + 8,
                                 request.begin() + 8 + request[7]);
          return path == "SYS:A/*";
        };
      });
  EXPECT_EQ(ending, Ending::kNormalWithOmissions);
  // The banner, then the directory the code is about and the one
  // completion-code line.
  EXPECT_EQ(
      Console().substr(Console().find("\r\n", Console().find("\r\n") + 2) + 2),
      "F:\\A\\\r\nCCode = 156 \r\n");
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     0            0");
  EXPECT_EQ(ReportLine(Report(), "B").substr(29, 19), "     1           20");
}

TEST_F(RunDriverTest, DirectoryThatCannotBeEnteredIsSkipped) {
  OwnMe("joe");
  Dir("A");
  Dir("A/B");
  Dir("A/C");
  File("A/B/b", 10);
  File("A/C/c", 20);
  Dir("D");
  File("D/d", 5);
  const Ending ending =
      Run("f: /s", nullptr, [](ScriptedDos& dos, FaultyShell&) {
        dos.refused_directory = "F:\\A\\B";
      });
  EXPECT_EQ(ending, Ending::kNormalWithOmissions);
  EXPECT_NE(Console().find("Skipped F:\\A\\B\\ (Error 75)\r\n"),
            std::string::npos)
      << Console();
  // Only B's 10 bytes are lost: its sibling C is still walked, giving A 20, and D adds 5 for the
  // total of 25.
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     1           20");
  EXPECT_EQ(ReportLine(Report(), "D").substr(29, 19), "     1            5");
  EXPECT_NE(Report().find("Files: 2  File Size: 25"), std::string::npos);
}

TEST_F(RunDriverTest, RootBlockThatCannotBeEnteredStillGetsItsLine) {
  OwnMe("joe");
  Dir("A");
  File("A/a", 10);
  const Ending ending = Run(
      "f: /s", nullptr,
      [](ScriptedDos& dos, FaultyShell&) { dos.refused_directory = "F:\\A"; });
  EXPECT_EQ(ending, Ending::kNormalWithOmissions);
  EXPECT_NE(Console().find("Skipped F:\\A\\ (Error 75)\r\n"),
            std::string::npos);
  // Unlike a skipped directory deeper down, a skipped block has a report line of its own, filled
  // with zeros.
  EXPECT_EQ(ReportLine(Report(), "A").substr(29, 19), "     0            0");
}

TEST_F(RunDriverTest, AttributeQueryFailureIsCaughtByTheRootListTrap) {
  Dir("A");
  const Ending ending =
      Run("f: /s", nullptr, [](ScriptedDos& dos, FaultyShell&) {
        dos.attribute_failure = platform::DosError::kFileNotFound;
      });
  EXPECT_EQ(ending, Ending::kRootSubDirsTrap);
  EXPECT_NE(
      Console().find("\r\n Error # 53 at ERADR= 200 in GetRootSubDirs\r\n"),
      std::string::npos)
      << Console();
  // The run ends while the root's sub-directories are being listed, before a report file exists.
  EXPECT_EQ(Report(), "<missing>");
}

TEST_F(RunDriverTest, EscDuringTheThirdBlockKeepsTwoBlocksInTheReport) {
  OwnMe("joe");
  File("r", 1);
  for (const char* block : {"A", "B", "C"}) {
    Dir(block);
    File(std::string(block) + "/1", 1);
    File(std::string(block) + "/2", 1);
  }
  // Polls after r, A/1, A/2, B/1, B/2 find no key; C/1 finds Esc.
  const Ending ending = Run("f:", nullptr, [](ScriptedDos& d, FaultyShell&) {
    d.esc_after_polls = 5;
  });
  EXPECT_EQ(ending, Ending::kFarExit);
  // The last block's path line and its one echo line, then the far exit.
  const std::string ending_line = "\r\nF:\\C\\\r\n1" + std::string(19, ' ') +
                                  "1" + std::string(8, ' ') +
                                  "joe\r\n Exit Far Reached\r\n";
  // Without this check a shorter console would make the unsigned subtraction below wrap round.
  ASSERT_GT(Console().size(), ending_line.size());
  EXPECT_EQ(Console().substr(Console().size() - ending_line.size()),
            ending_line);
  const std::string report = Report();
  EXPECT_NE(ReportLine(report, "B"), "");
  // A block's line appears only once the block is finished, so C has none although one of its
  // files was echoed.
  EXPECT_EQ(ReportLine(report, "C"), "");
  EXPECT_EQ(report.find("User/Server"), std::string::npos);
}

TEST_F(RunDriverTest, SilentRunShowsEachBlockByItsNumberAndName) {
  File("r", 1);
  Dir("B");
  File("B/f", 10);
  Dir("C");  // counts nothing, but is a block
  Dir("D");
  File("D/g", 5);
  File("D/h", 2);
  ScriptedDos* scripted = nullptr;
  EXPECT_EQ(Run("f: /s", &scripted), Ending::kNormal);
  // Each entry is block number/number of blocks, name, then running files and bytes. The root is
  // block 0 of 4; D's files take the totals from 2 and 11 to 3 and 16, then 4 and 18. C has no
  // entry but still uses up number 2.
  EXPECT_EQ(scripted->progress,
            (std::vector<std::string>{"0/4 Root Directory 1 1", "1/4 B 2 11",
                                      "3/4 D 3 16", "3/4 D 4 18"}));
}

TEST_F(RunDriverTest, EscIsNotShownWhenSilent) {
  File("r", 1);
  const Ending ending = Run("f: /s", nullptr, [](ScriptedDos& d, FaultyShell&) {
    // With 0 the very first poll finds Esc, inside the root block, so nothing has been reported
    // yet.
    d.esc_after_polls = 0;
  });
  EXPECT_EQ(ending, Ending::kFarExit);
  EXPECT_EQ(Console().find("Exit Far Reached"), std::string::npos);
  EXPECT_EQ(Report(), "<missing>");
}

TEST_F(RunDriverTest, ZeroAllocationUnitFailsAtTheFirstCountedFile) {
  File("a", 10);
  const Ending ending =
      Run("f: /s", nullptr,
          [](ScriptedDos& dos, FaultyShell&) { dos.invalid_disk = true; });
  EXPECT_EQ(ending, Ending::kUntrappedFailure);
  EXPECT_EQ(dos_->screen, "Error 11 at pgm-ctr: 300\n");
}

TEST_F(RunDriverTest, OutOfMemoryWhileTheRunEndsIsSaidAsError7) {
  // The run ends in a failure whose line cannot be made: what escapes the
  // run is out of memory, and the line the program's entry makes of it
  // says 7.
  File("a", 10);
  // This text stays if Run returns normally, so the comparison then fails with a readable reason.
  std::string line = "nothing escaped";
  try {
    Run("f: /s", nullptr, [](ScriptedDos& dos, FaultyShell&) {
      dos.invalid_disk = true;
      dos.screen_out_of_memory = true;
    });
  } catch (...) {
    EscapedFailureBuffer buffer;
    // The function is given only a buffer, so it has to be called inside the handler, while the
    // exception is still the current one.
    line = EscapedFailureLine(buffer);
  }
  EXPECT_EQ(line, "Error 7\n");
}

TEST(EscapedFailureLineTest, OutOfMemoryIs7AnythingElseTheProgramsOwn51) {
  const struct {
    std::function<void()> fail;
    const char* line;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Error 7\n"},
      {[] { throw std::bad_array_new_length(); }, "Error 7\n"},
      {[] { throw std::length_error("too long"); }, "Error 51\n"},
      {[] { throw 3; }, "Error 51\n"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case keeps an earlier result from passing for a later one.
    std::string line;
    try {
      c.fail();
    } catch (...) {
      EscapedFailureBuffer buffer;
      line = EscapedFailureLine(buffer);
    }
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
}  // namespace plenzor
