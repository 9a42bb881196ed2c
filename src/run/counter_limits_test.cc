// A run whose figures reach their largest value says so and ends with exit
// status 1: sizes near 2^63 (sparse files) come in through a shell that
// answers for files of that size.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos_wrapper.h"
#include "platform/shell_records.h"
#include "platform/shell_wrapper.h"
#include "platform/volumes/drive_map.h"
#include "run/host_platform.h"
#include "run/run_driver.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

class QuietDos : public platform::DosWrapper {
 public:
  QuietDos(platform::Dos& inner, std::string tail)
      : DosWrapper(inner), tail_(std::move(tail)) {}
  std::string CommandTail() override { return tail_; }
  void WriteConsole(std::string_view bytes) override { console.append(bytes); }
  void FlushConsole() override {}
  bool KeyWaiting() override { return false; }
  std::string console;

 private:
  std::string tail_;
};

// Every file the scans see is 2^61 bytes long: the high half of the size,
// reply offset 36, high byte first.
class HugeFilesShell : public platform::ShellWrapper {
 public:
  using ShellWrapper::ShellWrapper;
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    const platform::CompletionCode code = inner_.ServerServices(request, reply);
    if (code == platform::CompletionCode::kSuccess && request.size() > 2 &&
        request[2] == 0x0F) {
      reply[36] = 0x20;
      reply[37] = reply[38] = reply[39] = 0;
      reply[20] = reply[21] = reply[22] = reply[23] = 0;
    }
    return code;
  }
};

TEST(CounterLimitsTest, ARunWhoseFiguresSaturateSaysSoAndEndsWithOne) {
  testing::TempDir temp;
  temp.MakeDir("vol/A");
  for (const char* name : {"vol/a", "vol/b", "vol/A/c", "vol/A/d"}) {
    temp.MakeFile(name, "x");
  }
  const std::string volumes = "SYS=" + temp.Path("vol");
  const auto map =
      platform::DriveMap::Parse(volumes.c_str(), "F=SYS:", temp.path());
  ASSERT_TRUE(map) << map.why();
  for (const char* tail : {"f: /o:c:r.dat", "f: /s /o:c:r.dat"}) {
    HostPlatform host(*map, "", platform::Bindery());
    ASSERT_EQ(host.dos().ChangeDirectory("C:" + temp.path()),
              platform::DosError::kNone);
    QuietDos dos(host.dos(), tail);
    HugeFilesShell shell(host.server());
    EXPECT_EQ(RunProgram(dos, shell), Ending::kNormalWithOmissions) << tail;
    EXPECT_NE(dos.console.find("Some figures reached their largest value and "
                               "are shown at that value\r\n"),
              std::string::npos)
        << tail << dos.console;
    // Two files of 2^61 in a block fit; the grand total of four does not,
    // and stops at the largest value (too wide for its mask: "%").
    EXPECT_NE(temp.ReadFile("R.DAT").find("Files: 4  File Size: "
                                          "%9,223,372,036,854,775,807"),
              std::string::npos)
        << temp.ReadFile("R.DAT");
  }
}

// Every file the scans see has 2^61 bytes allocated (reply offset 40, high
// byte first), as a file system that reports such blocks would give them.
class HugeAllocationShell : public platform::ShellWrapper {
 public:
  using ShellWrapper::ShellWrapper;
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    const platform::CompletionCode code = inner_.ServerServices(request, reply);
    if (code == platform::CompletionCode::kSuccess && request.size() > 2 &&
        request[2] == 0x0F) {
      platform::WriteHighFirst64(
          reply.data() + platform::scan_reply::kAllocated, uint64_t{1} << 61);
    }
    return code;
  }
};

TEST(CounterLimitsTest, AllocatedBytesBeyondTheLargestAreHeldAndSaid) {
  // Two files of 2^61 allocated in a block fit; the four of the run do
  // not: the export's total stops at the largest value, and the run says
  // so, however small the files' sizes. Without an export or a history no
  // output has the allocated bytes: nothing is said, the run ends as any.
  testing::TempDir temp;
  temp.MakeDir("vol/A");
  for (const char* name : {"vol/a", "vol/b", "vol/A/c", "vol/A/d"}) {
    temp.MakeFile(name, "x");
  }
  const std::string volumes = "SYS=" + temp.Path("vol");
  const auto map =
      platform::DriveMap::Parse(volumes.c_str(), "F=SYS:", temp.path());
  ASSERT_TRUE(map) << map.why();
  const struct {
    const char* tail;
    bool exported;
  } cases[] = {
      {"f: /s /o:c:r.dat /e:c:u.csv", true},
      {"f: /s /o:c:r.dat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    HostPlatform host(*map, "", platform::Bindery());
    ASSERT_EQ(host.dos().ChangeDirectory("C:" + temp.path()),
              platform::DosError::kNone);
    QuietDos dos(host.dos(), c.tail);
    HugeAllocationShell shell(host.server());
    EXPECT_EQ(RunProgram(dos, shell),
              c.exported ? Ending::kNormalWithOmissions : Ending::kNormal);
    EXPECT_EQ(
        dos.console.find("Some figures reached their largest value and "
                         "are shown at that value\r\n") != std::string::npos,
        c.exported)
        << dos.console;
    if (!c.exported) continue;
    const std::string csv = temp.ReadFile("U.CSV");
    for (const char* row :
         {"\r\nRoot Directory,*,,2,2,8192,4611686018427387904\r\n",
          "\r\nA,*,,2,2,8192,4611686018427387904\r\n",
          "\r\n*,*,,4,4,16384,9223372036854775807\r\n"}) {
      EXPECT_NE(csv.find(row), std::string::npos) << row << csv;
    }
  }
}

}  // namespace
}  // namespace plenzor
