#include "scan/server_path.h"

#include <gtest/gtest.h>

namespace plenzor::scan {
namespace {

// The scan path of a directory given by its DOS path (F:\PUBLIC\SUB\ or
// F:\PUBLIC\SUB), as the walk makes it for a block on the drive's handle.
std::string ServerScanPath(std::string_view VolumePath,
                           std::string_view directory_path) {
  return ServerPathBelow(VolumePath, directory_path.substr(3)) + "/*";
}

TEST(ServerPathTest, ScanPathsOfDirectories) {
  struct Case {
    const char* volume_path;
    const char* directory;
    const char* scan_path;
  } const cases[] = {
      {"SYS:", "F:\\PUBLIC\\", "SYS:PUBLIC/*"},
      {"SYS:", "F:\\PUBLIC", "SYS:PUBLIC/*"},
      {"SYS:", "F:\\PUBLIC\\SUB", "SYS:PUBLIC/SUB/*"},
      // A drive mapped below a volume root: a "/" goes before the name.
      {"SYS:USERS/JOE", "H:\\PUBLIC\\", "SYS:USERS/JOE/PUBLIC/*"},
      {"SYS:USERS/JOE", "H:\\PUBLIC\\SUB\\", "SYS:USERS/JOE/PUBLIC/SUB/*"},
      {"SYS:USERS/", "H:\\A", "SYS:USERS/A/*"},
      {"", "F:\\A", "A/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.volume_path) + " " + c.directory);
    EXPECT_EQ(ServerScanPath(c.volume_path, c.directory), c.scan_path);
  }
}

TEST(ServerPathTest, SizeIsTheSizeOfThePath) {
  for (const char* prefix : {"SYS:", "SYS:USERS/JOE", "SYS:USERS/", ""}) {
    for (const char* below :
         {"", "PUBLIC", "PUBLIC\\", "PUBLIC\\SUB\\", "\\"}) {
      for (const char* name : {"", "X", "LONGNAME.EXT"}) {
        EXPECT_EQ(ServerPathSizeBelow(prefix, below, name),
                  ServerPathBelow(prefix, below, name).size())
            << prefix << " " << below << " " << name;
      }
    }
  }
}

TEST(ServerPathTest, RootScanPaths) {
  EXPECT_EQ(RootScanPath("SYS:"), "SYS:/*");
  EXPECT_EQ(RootScanPath("SYS:USERS/JOE"), "SYS:USERS/JOE/*");
  EXPECT_EQ(RootScanPath(""), "/*");
}

}  // namespace
}  // namespace plenzor::scan
