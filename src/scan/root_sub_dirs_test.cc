#include "scan/root_sub_dirs.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "common/run_time_error.h"
#include "platform/dos_wrapper.h"
#include "report/output_channel.h"
#include "testing/dots_first_dos.h"
#include "testing/memory_dos.h"

namespace plenzor::scan {
namespace {

using platform::DosError;
using Strings = std::vector<std::string>;

// A root with every kind of entry. In byte order: APPS, ARCH (directory and
// archive), B_HID (hidden), C_SYS (system), DATA, FILE, RO (read-only
// directory), Z, apps.
void FillRoot(testing::MemoryDos& dos) {
  dos.AddDirectory("F:\\Z");
  dos.AddDirectory("F:\\apps");
  dos.AddDirectory("F:\\DATA");
  dos.AddDirectory("F:\\APPS");
  dos.AddDirectory("F:\\ARCH", platform::kAttrArchive);
  dos.AddDirectory("F:\\B_HID", platform::kAttrHidden);
  dos.AddDirectory("F:\\C_SYS", platform::kAttrSystem);
  dos.AddDirectory("F:\\RO", platform::kAttrReadOnly);
  dos.AddFile("F:\\FILE", 10);
}

TEST(RootSubDirsTest, OnlyPlainDirectoriesInSearchOrder) {
  testing::MemoryDos dos;
  FillRoot(dos);
  report::Channels channels(dos);
  Strings list;
  GetRootSubDirs(dos, channels.OpenConsole(), list, "F:");
  EXPECT_EQ(list, (Strings{"APPS", "DATA", "Z", "apps"}));
  // Each name the search gives is queried by its own path, "apps" too,
  // though "APPS" exists; hidden and system entries are never found.
  EXPECT_EQ(
      dos.CallsOf("QueryAttribute"),
      (Strings{"QueryAttribute F:\\APPS 37h", "QueryAttribute F:\\ARCH 37h",
               "QueryAttribute F:\\DATA 37h", "QueryAttribute F:\\FILE 37h",
               "QueryAttribute F:\\RO 37h", "QueryAttribute F:\\Z 37h",
               "QueryAttribute F:\\apps 37h"}));
  EXPECT_EQ(dos.console, "");
}

TEST(RootSubDirsTest, SelfAndParentEntriesAreLeftOut) {
  testing::MemoryDos dos;
  dos.AddDirectory("F:\\APPS");
  testing::DotsFirstDos dots(dos);
  report::Channels channels(dos);
  Strings list;
  GetRootSubDirs(dots, channels.OpenConsole(), list, "F:");
  EXPECT_EQ(list, Strings{"APPS"});
  EXPECT_EQ(dos.CallsOf("QueryAttribute"),
            Strings{"QueryAttribute F:\\APPS 37h"});
}

TEST(RootSubDirsTest, AttributeQueryFailureIsTrappedWithItsLine) {
  const struct {
    DosError error;
    std::string line;
  } cases[] = {
      {DosError::kFileNotFound,
       " Error # 53 at ERADR= 200 in GetRootSubDirs\r\n"},
      {DosError::kAccessDenied,
       " Error # 75 at ERADR= 200 in GetRootSubDirs\r\n"},
  };
  for (const auto& c : cases) {
    testing::MemoryDos dos;
    FillRoot(dos);
    dos.FailCall("QueryAttribute F:\\DATA 37h", c.error);
    report::Channels channels(dos);
    Strings list;
    EXPECT_THROW(GetRootSubDirs(dos, channels.OpenConsole(), list, "F:"),
                 RunEndedByTrap);
    EXPECT_EQ(dos.console, c.line);
    // The search stopped at the failure.
    EXPECT_EQ(dos.CallsOf("QueryAttribute").back(),
              "QueryAttribute F:\\DATA 37h");
  }
}

TEST(RootSubDirsTest, UntrappableNumbersPassTheTrap) {
  testing::MemoryDos dos;
  FillRoot(dos);
  // DOS code 7 is run-time error 241, beyond what a trap may catch.
  dos.FailCall("QueryAttribute F:\\APPS 37h", static_cast<DosError>(7));
  report::Channels channels(dos);
  Strings list;
  try {
    GetRootSubDirs(dos, channels.OpenConsole(), list, "F:");
    ADD_FAILURE() << "no run-time error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(NumberOf(error.number), 241);
    EXPECT_EQ(error.place, FailurePlace::kRootSubDirAttribute);
  }
  EXPECT_EQ(dos.console, "");
}

// Runs out of memory at the first attribute query.
class OutOfMemoryDos : public platform::DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  DosResult QueryAttribute(std::string_view, uint8_t, uint8_t&) override {
    throw std::bad_alloc();
  }
};

TEST(RootSubDirsTest, OutOfMemoryIsTrappedAsError7) {
  testing::MemoryDos dos;
  FillRoot(dos);
  OutOfMemoryDos failing(dos);
  report::Channels channels(dos);
  Strings list;
  EXPECT_THROW(GetRootSubDirs(failing, channels.OpenConsole(), list, "F:"),
               RunEndedByTrap);
  EXPECT_EQ(dos.console, " Error # 7 at ERADR= 0 in GetRootSubDirs\r\n");
}

}  // namespace
}  // namespace plenzor::scan
