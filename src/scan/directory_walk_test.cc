#include "scan/directory_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "testing/dots_first_dos.h"
#include "testing/report_lines.h"
#include "testing/scan_world.h"

namespace plenzor::scan {
namespace {

using platform::DosError;
using testing::EchoLine;
using Strings = std::vector<std::string>;

constexpr uint32_t kJoe = 1000;

// F:\A with files and sub-directories; C comes before b in byte order.
// H (hidden) is not found by the search, R (read-only) and X (archive) are
// found but are not plain directories; none of them is entered.
struct WalkWorld : testing::ScanWorld {
  WalkWorld() {
    shell.SetOwner(kJoe, "JOE");
    dos.AddFile("F:\\A\\x.txt", 10);
    dos.AddDirectory("F:\\A\\b\\D");
    dos.AddDirectory("F:\\A\\C\\E");
    dos.AddDirectory("F:\\A\\C\\F");
    dos.AddDirectory("F:\\A\\H", platform::kAttrHidden);
    dos.AddDirectory("F:\\A\\R", platform::kAttrReadOnly);
    dos.AddDirectory("F:\\A\\X", platform::kAttrArchive);
    shell.SetFiles("SYS:A/*", {{"x.txt", 10, kJoe}});
    shell.SetFiles("SYS:A/C/*", {{"z", 30, kJoe}});
    shell.SetFiles("SYS:A/C/E/*", {{"e", 40, kJoe}});
    shell.SetFiles("SYS:A/C/F/*", {});
    shell.SetFiles("SYS:A/b/*", {{"y", 20, kJoe}});
    shell.SetFiles("SYS:A/b/D/*", {});
  }
  void Walk(std::string_view directory = "F:\\A") {
    WalkDirectory(context, directory, "SYS:", request, reply);
  }
  // The directories the walk entered, in order.
  Strings Entered() const {
    Strings entered;
    for (const std::string& call : dos.CallsOf("ChangeDirectory")) {
      entered.push_back(call.substr(call.find(' ') + 1));
    }
    return entered;
  }
};

std::string Echo(const std::string& name, uint64_t size) {
  return EchoLine(name, size, "JOE") + "\r\n";
}

TEST(DirectoryWalkTest, DepthFirstPreOrderInSearchOrder) {
  WalkWorld w;
  w.Walk();
  EXPECT_EQ(w.Entered(),
            (Strings{"F:\\A\\", "F:\\A\\C\\", "F:\\A\\C\\E\\", "F:\\A\\C\\F\\",
                     "F:\\A\\b\\", "F:\\A\\b\\D\\"}));
  // Each directory's path line and files come before anything below it.
  EXPECT_EQ(w.dos.console, "F:\\A\\\r\n" + Echo("x.txt", 10) +
                               "F:\\A\\C\\\r\n" + Echo("z", 30) +
                               "F:\\A\\C\\E\\\r\n" + Echo("e", 40) +
                               "F:\\A\\C\\F\\\r\n" + "F:\\A\\b\\\r\n" +
                               Echo("y", 20) + "F:\\A\\b\\D\\\r\n");
  EXPECT_EQ(w.accounts.block.files, 4);
  EXPECT_EQ(w.accounts.block.bytes, 100);
  EXPECT_FALSE(w.omissions.Any());
}

TEST(DirectoryWalkTest, SilentWalkPrintsNothingAndCountsAll) {
  WalkWorld w;
  w.settings.SilentMode = true;
  w.Walk("F:\\A\\");  // a trailing backslash names the same directory
  EXPECT_EQ(w.dos.console, "");
  EXPECT_EQ(w.Entered().size(), 6u);
  EXPECT_EQ(w.accounts.block.files, 4);
}

TEST(DirectoryWalkTest, SelfAndParentEntriesAreNotWalked) {
  testing::ScanWorld w;
  w.dos.AddDirectory("F:\\A\\B");
  w.shell.SetFiles("SYS:A/*", {});
  w.shell.SetFiles("SYS:A/B/*", {});
  testing::DotsFirstDos dots(w.dos);
  ScanContext context{dots,       w.gateway,  w.console,
                      w.settings, w.accounts, w.omissions};
  WalkDirectory(context, "F:\\A", "SYS:", w.request, w.reply);
  EXPECT_EQ(w.dos.CallsOf("ChangeDirectory"),
            (Strings{"ChangeDirectory F:\\A\\", "ChangeDirectory F:\\A\\B\\"}));
  EXPECT_EQ(w.shell.ScanPaths(), (Strings{"SYS:A/*", "SYS:A/B/*"}));
}

TEST(DirectoryWalkTest, DirectoryThatCannotBeEnteredIsSkippedAndTheWalkGoesOn) {
  const struct {
    DosError error;
    bool silent;
    std::string console;
  } cases[] = {
      {DosError::kAccessDenied, false,
       "F:\\A\\\r\n" + Echo("x.txt", 10) + "F:\\A\\C\\\r\n" + Echo("z", 30) +
           "Skipped F:\\A\\C\\E\\ (Error 75)\r\n" + "F:\\A\\C\\F\\\r\n" +
           "F:\\A\\b\\\r\n" + Echo("y", 20) + "F:\\A\\b\\D\\\r\n"},
      // The line shows when silent, too.
      {DosError::kPathNotFound, true, "Skipped F:\\A\\C\\E\\ (Error 76)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    WalkWorld w;
    w.settings.SilentMode = c.silent;
    w.dos.FailCall("ChangeDirectory F:\\A\\C\\E\\", c.error);
    w.Walk();
    EXPECT_EQ(w.dos.console, c.console);
    EXPECT_EQ(
        w.shell.ScanPaths(),
        (Strings{"SYS:A/*", "SYS:A/*", "SYS:A/C/*", "SYS:A/C/*", "SYS:A/C/F/*",
                 "SYS:A/b/*", "SYS:A/b/*", "SYS:A/b/D/*"}));
    EXPECT_EQ(w.accounts.block.files, 3);
    EXPECT_EQ(w.omissions.skipped_directories, 1);
  }
}

TEST(DirectoryWalkTest, ADirectoryThatRepeatsAnAncestorIsNotEntered) {
  // F:\A\C\A is A itself once more (as a bind mount of A into C makes
  // it): a cycle, left out with its line, and the walk ends.
  for (const bool silent : {false, true}) {
    WalkWorld w;
    w.settings.SilentMode = silent;
    w.dos.AddAlias("F:\\A\\C", "F:\\A");
    w.Walk();
    EXPECT_NE(w.dos.console.find("Skipped F:\\A\\C\\A\\ (Error 76)\r\n"),
              std::string::npos)
        << w.dos.console;
    EXPECT_EQ(w.Entered().size(), 7u);     // the six, and the one refused
    EXPECT_EQ(w.accounts.block.files, 4);  // nothing counted twice
    EXPECT_EQ(w.omissions.skipped_directories, 1);
  }
}

TEST(DirectoryWalkTest, ServerPathOver255BytesIsSkippedBeforeEnteringIt) {
  // "SYS:A/" + name + "/*": 255 bytes with a name of 247, 256 with 248.
  const std::string fits(247, 'm');
  const std::string too_long(248, 'n');
  testing::ScanWorld w;
  w.dos.AddDirectory("F:\\A\\" + fits);
  w.dos.AddDirectory("F:\\A\\" + too_long);
  w.shell.SetFiles("SYS:A/*", {});
  w.shell.SetFiles("SYS:A/" + fits + "/*", {});
  w.shell.SetFiles("SYS:A/" + too_long + "/*", {});
  WalkDirectory(w.context, "F:\\A", "SYS:", w.request, w.reply);
  EXPECT_EQ(w.dos.console, "F:\\A\\\r\nF:\\A\\" + fits +
                               "\\\r\nSkipped F:\\A\\" + too_long +
                               "\\ (server path over 255 bytes)\r\n");
  EXPECT_EQ(w.dos.CallsOf("ChangeDirectory"),
            (Strings{"ChangeDirectory F:\\A\\",
                     "ChangeDirectory F:\\A\\" + fits + "\\"}));
  EXPECT_EQ(w.shell.ScanPaths().back(), "SYS:A/" + fits + "/*");
  EXPECT_EQ(w.omissions.skipped_directories, 1);
}

TEST(DirectoryWalkTest, FromTheDriveRootEachPathIsFromTheVolume) {
  // Each sub-directory's scan path is made from its parent's; the drive's
  // root has none of its own to add to ("SYS:" and a name, no "/").
  testing::ScanWorld w;
  w.shell.SetOwner(kJoe, "JOE");
  w.dos.AddDirectory("F:\\A\\B");
  w.shell.SetFiles("SYS:/*", {});
  w.shell.SetFiles("SYS:A/*", {{"a", 1, kJoe}});
  w.shell.SetFiles("SYS:A/B/*", {{"b", 2, kJoe}});
  WalkDirectory(w.context, "F:\\", "SYS:", w.request, w.reply);
  EXPECT_EQ(w.shell.ScanPaths().back(), "SYS:A/B/*");
  EXPECT_EQ(w.accounts.block.files, 2);
  EXPECT_EQ(w.accounts.block.bytes, 3);
}

TEST(DirectoryWalkTest, EscDeepInTheWalkEndsEveryLevel) {
  WalkWorld w;
  // Polls after x.txt and z find no key; the one after e finds Esc. F is
  // left at the level of C, and b at the level of A.
  w.dos.QueueKey(platform::kEscKey, 2);
  EXPECT_THROW(w.Walk(), FarExit);
  EXPECT_EQ(w.dos.console, "F:\\A\\\r\n" + Echo("x.txt", 10) +
                               "F:\\A\\C\\\r\n" + Echo("z", 30) +
                               "F:\\A\\C\\E\\\r\n" + Echo("e", 40));
  EXPECT_EQ(w.Entered().back(), "F:\\A\\C\\E\\");
  EXPECT_EQ(w.shell.ScanPaths().back(), "SYS:A/C/E/*");
}

}  // namespace
}  // namespace plenzor::scan
