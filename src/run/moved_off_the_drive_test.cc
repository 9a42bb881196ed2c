// A directory moved out of the volume while the walk is inside it, over
// the real host layer: the wrapper moves it at the walk's change into one
// directory below it, then makes files in it where it now is. Nothing
// there is counted; with one thread the first directory listed after the
// move gets its Skipped line, whatever the depth of the move and of the
// walk, and the run ends saying something was left out.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/dos_wrapper.h"
#include "platform/listings/directory_listings.h"
#include "platform/server/emulated_server.h"
#include "platform/volumes/drive_map.h"
#include "run/run_driver.h"
#include "testing/temp_dir.h"

namespace plenzor {
namespace {

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Moves vol/A/D...D (moved levels of D) to outside/moved when the walk
// changes into `trigger`, then makes a file at each of `canaries` (levels
// below A) in what was moved.
class MovingDos : public platform::DosWrapper {
 public:
  MovingDos(platform::Dos& inner, const testing::TempDir& temp,
            std::string trigger, size_t moved, std::vector<size_t> canaries)
      : DosWrapper(inner),
        temp_(temp),
        trigger_(std::move(trigger)),
        moved_(moved),
        canaries_(std::move(canaries)) {}

  std::string CommandTail() override { return "f: /o:c:r.dat"; }
  void WriteConsole(std::string_view bytes) override { console.append(bytes); }
  void FlushConsole() override {}
  bool KeyWaiting() override { return false; }

  platform::DosResult ChangeDirectory(std::string_view path) override {
    if (path == trigger_) {
      const std::string from = temp_.Path("vol/A" + Repeat("/D", moved_));
      EXPECT_EQ(rename(from.c_str(), temp_.Path("outside/moved").c_str()), 0);
      for (size_t level : canaries_) {
        temp_.MakeFile(
            "outside/moved" + Repeat("/D", level - moved_) + "/CANARY", "x");
      }
    }
    return inner_.ChangeDirectory(path);
  }

  std::string console;

 private:
  const testing::TempDir& temp_;
  std::string trigger_;
  size_t moved_;
  std::vector<size_t> canaries_;
};

TEST(MovedOffTheDriveTest, NothingMovedOutOfTheVolumeIsCounted) {
  constexpr size_t kLevels = 100;
  const struct {
    const char* what;
    size_t moved;    // the level of D moved out
    size_t entered;  // the level the walk enters as it is moved
  } cases[] = {
      {"a shallow directory, the walk shallow", 1, 3},
      {"a shallow directory, the walk deep", 1, 80},
      {"a deep directory, the walk deeper", 70, 80},
  };
  for (const auto& c : cases) {
    for (size_t threads : {1, 8}) {
      testing::TempDir temp;
      temp.MakeDir("vol/A" + Repeat("/D", kLevels));
      temp.MakeDir("outside");
      temp.MakeFile("vol/A/D/FILE", "x");
      const std::string volumes = "SYS=" + temp.Path("vol");
      const auto map =
          platform::DriveMap::Parse(volumes.c_str(), "F=SYS:", temp.path());
      ASSERT_TRUE(map) << map.why();
      platform::DirectoryListings listings(threads);
      platform::HostDos host(*map, listings, "");
      platform::EmulatedServer server(*map, listings);
      ASSERT_EQ(host.ChangeDirectory("C:" + temp.path()),
                platform::DosError::kNone);
      const std::string entered = "F:\\A" + Repeat("\\D", c.entered) + "\\";
      MovingDos dos(host, temp, entered, c.moved,
                    {c.entered, c.entered + 10, kLevels});
      const Ending ending = RunProgram(dos, server);
      const std::string at =
          std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(dos.console.find("CANARY"), std::string::npos)
          << at << dos.console;
      if (threads == 1) {
        EXPECT_EQ(ending, Ending::kNormalWithOmissions) << at;
        EXPECT_NE(
            dos.console.find("\r\nSkipped " + entered + " (Error 76)\r\n"),
            std::string::npos)
            << at << dos.console;
        EXPECT_EQ(dos.console.find("Skipped "), dos.console.rfind("Skipped "))
            << at << dos.console;
      }
    }
  }
}

}  // namespace
}  // namespace plenzor
